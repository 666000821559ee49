/*
 * Turns the facts of one result file into titled sections of translated label/value rows, and
 * sections into plain text. resultDetailSections builds the full list in display order, calling
 * resultQualitySection for the metrics, flattenAlignSettings for the alignment settings and the
 * small formatters for numbers, sizes, dates and durations. resultQualityText and
 * resultDetailsText write sections out as lines, each with its own rule for notes. Texts are
 * translated when they are built, so a list made earlier keeps its language. validateResultName
 * stands apart: it checks a new file name, in the end against the disk.
 */
#include "results/result_details.h"

#include "core/translations.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace zorv {

namespace {

// Makes a settings key readable: "max_num_features" becomes "Max num features". A key of
// underscores alone trims to nothing, so it is returned as it came, which also keeps text[0] from
// indexing an empty string.
QString humanise(const QString &key)
{
    QString text = QString(key).replace(u'_', u' ').trimmed();
    if (text.isEmpty())
        return key;
    text[0] = text[0].toUpper();
    return text;
}

QString valueText(const Json &value)
{
    if (value.is_string())
        return toQt(value.get<std::string>());
    return QString::fromUtf8(dumpJson(value, -1));
}

} // namespace

QString presetDisplayName(const QString &stored)
{
    // The lookup uses the lower-cased name, so "Quick" asks for "render_option_quick". A name
    // without such a translation comes back in its own spelling.
    const QString key = QStringLiteral("render_option_") + stored.toLower();
    if (stored.isEmpty() || !Translations::instance().hasKey(key))
        return stored;
    return t(key);
}

QString groupedCount(qint64 value)
{
    // Commas go in from the right, so an insertion never shifts a position still to come:
    // "1234567" gets one at 4, then at 1, and the loop ends at -2. The sign is added last so that
    // it isn't counted as a digit: -1234 gives "-1,234".
    QString digits = QString::number(qAbs(value));
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return value < 0 ? u'-' + digits : digits;
}

QString formatResultSize(qint64 bytes)
{
    // Units step by 1024. 1572864 bytes is past the 1048576 limit and gives "1.5 MB"; exactly
    // 1073741824 already gives "1.00 GB".
    if (bytes >= 1073741824)
        return QString::number(double(bytes) / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 0) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

QString formatResultDate(const QDateTime &moment)
{
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString formatElapsedSeconds(qint64 seconds)
{
    // 3725 seconds gives 1, 62 % 60 = 2 and 5, so "01:02:05". The width of 2 is a minimum: 360000
    // seconds reads "100:00:00".
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

ResultDetailSection resultQualitySection(const ResultMetrics &metrics)
{
    // A missing LPIPS drops its row and adds a sentence to the note instead. The note is therefore
    // two or three sentences, with the evaluation date last.
    ResultDetailSection section{t("result_details_section_quality"), {}, {}};
    section.rows.append({t("result_details_psnr"), QString::number(metrics.psnr, 'f', 2) + QStringLiteral(" dB")});
    section.rows.append({t("result_details_ssim"), QString::number(metrics.ssim, 'f', 4)});
    if (metrics.lpips)
        section.rows.append({t("result_details_lpips"), QString::number(*metrics.lpips, 'f', 4)});
    section.rows.append({t("result_details_gaussians"), groupedCount(metrics.gaussians)});
    QStringList note;
    note << (metrics.evaluatedImages
                 ? t("result_details_quality_measured_count", {{QStringLiteral("count"), *metrics.evaluatedImages}})
                 : t("result_details_quality_measured_every8"));
    if (!metrics.lpips)
        note << t("result_details_quality_macos_note");
    note << t("result_details_quality_evaluated", {{QStringLiteral("date"), formatResultDate(metrics.evaluatedAt)}});
    section.note = note.join(u' ');
    return section;
}

QString resultQualityText(const Json &metrics)
{
    ResultDetailSection section;
    // A full record goes through resultQualitySection and brings its note. When fromJson gives
    // none, each figure is looked up by itself, so an object with only "psnr": 27.314 still yields
    // the title and a "27.31 dB" row, without a note.
    if (const std::optional<ResultMetrics> full = ResultMetrics::fromJson(metrics)) {
        section = resultQualitySection(*full);
    } else if (metrics.is_object()) {
        section.title = t("result_details_section_quality");
        const auto number = [&metrics](const char *key) -> std::optional<double> {
            // get<double>() throws on a string or null, so a figure of the wrong type is treated
            // as missing.
            const auto it = metrics.find(key);
            return it != metrics.end() && it->is_number() ? std::optional<double>(it->get<double>()) : std::nullopt;
        };
        if (const auto psnr = number("psnr"))
            section.rows.append({t("result_details_psnr"), QString::number(*psnr, 'f', 2) + QStringLiteral(" dB")});
        if (const auto ssim = number("ssim"))
            section.rows.append({t("result_details_ssim"), QString::number(*ssim, 'f', 4)});
        if (const auto lpips = number("lpips"))
            section.rows.append({t("result_details_lpips"), QString::number(*lpips, 'f', 4)});
        // The count was read as a double, so it is rounded back to a whole number before grouping.
        if (const auto gaussians = number("gaussians"))
            section.rows.append({t("result_details_gaussians"), groupedCount(qint64(std::llround(*gaussians)))});
    }
    if (section.rows.isEmpty())
        return {};
    QStringList lines{section.title};
    for (const auto &[label, value] : section.rows)
        lines << label + QStringLiteral(": ") + value;
    if (section.note)
        lines << *section.note;
    return lines.join(u'\n');
}

QList<std::pair<QString, QString>> flattenAlignSettings(const Json &align)
{
    QList<std::pair<QString, QString>> rows;
    if (!align.is_object())
        return rows;
    // A nested object becomes one row per inner value: under "sift_options", the key
    // "Sift.max_features" keeps only the part after its last dot and reads "Sift options · max
    // features". Objects nested deeper stay JSON text in their row, and an empty object adds no
    // row.
    for (const auto &[key, value] : align.items()) {
        const QString outer = humanise(toQt(key));
        if (!value.is_object()) {
            rows.append({outer, valueText(value)});
            continue;
        }
        for (const auto &[innerKey, innerValue] : value.items()) {
            const QString last = toQt(innerKey).split(u'.').last();
            rows.append({outer + QStringLiteral(" · ") + humanise(last).toLower(), valueText(innerValue)});
        }
    }
    return rows;
}

QList<ResultDetailSection> resultDetailSections(const QString &fileName, const std::optional<PlyHeaderInfo> &header,
                                                bool isQwil, const QDateTime &modified,
                                                const std::optional<ResultRecord> &record, qint64 size)
{
    QList<ResultDetailSection> sections;
    ResultDetailSection file{t("result_details_section_file"), {}, {}};
    file.rows.append({t("result_details_name"), fileName});
    file.rows.append({t("result_details_size"), formatResultSize(size)});
    file.rows.append({t("result_details_modified"), formatResultDate(modified)});
    if (header) {
        file.rows.append({t("result_details_gaussians"), groupedCount(header->vertexCount)});
        if (header->shDegree)
            file.rows.append({t("result_details_sh_degree"), QString::number(*header->shDegree)});
    }
    if (isQwil)
        file.rows.append({t("result_details_format"), t("result_details_format_protected")});
    sections.append(file);
    if (record && record->metrics)
        sections.append(resultQualitySection(*record->metrics));
    // A record that names neither a preset nor a source file counts as no training record: the
    // list ends here with a note, even if other fields are set.
    if (!record || (!record->preset && !record->editedFrom)) {
        sections.append({t("result_details_section_training"), {}, t("result_details_no_training_record")});
        return sections;
    }
    const ResultRecord &r = *record;
    if (r.editedFrom) {
        ResultDetailSection edited{t("result_details_section_edited"), {}, {}};
        edited.rows.append({t("result_details_edited_from"), *r.editedFrom});
        if (r.editedAt)
            edited.rows.append({t("result_details_edited_at"), formatResultDate(*r.editedAt)});
        // An edited file can still carry the training facts of its original; the note tells
        // whether they follow below.
        edited.note = r.preset ? t("result_details_edited_original_below") : t("result_details_edited_no_record");
        sections.append(edited);
    }
    if (r.preset || r.model) {
        ResultDetailSection training{t("result_details_section_training"), {}, {}};
        if (r.preset)
            training.rows.append({t("result_details_preset"), presetDisplayName(*r.preset)});
        if (r.model == QStringLiteral("default"))
            training.rows.append({t("result_details_strategy"), t("result_details_strategy_default")});
        else if (r.model == QStringLiteral("mcmc"))
            training.rows.append({t("result_details_strategy"), QStringLiteral("MCMC")});
        if (r.steps) {
            // 7000 of 30000 planned steps reads as stopped early. Without a planned count, or once
            // it was reached, the steps stand alone.
            const QString steps = r.plannedSteps && *r.steps < *r.plannedSteps
                                      ? t("result_details_steps_stopped_early",
                                          {{QStringLiteral("steps"), groupedCount(*r.steps)},
                                           {QStringLiteral("planned"), groupedCount(*r.plannedSteps)}})
                                      : groupedCount(*r.steps);
            training.rows.append({t("result_details_steps"), steps});
        }
        // Without a separate modeling time only the total is shown, under the plain time label.
        // With one, the time is split into alignment, modeling and total, and a reused alignment
        // says so instead of giving a duration.
        if (!r.modelingSeconds) {
            if (r.elapsed)
                training.rows.append({t("result_details_time"), *r.elapsed});
        } else {
            if (r.alignMode == QStringLiteral("reuse"))
                training.rows.append({t("result_details_alignment_time"), t("result_details_alignment_reused")});
            else if (r.alignmentSeconds)
                training.rows.append({t("result_details_alignment_time"), formatElapsedSeconds(*r.alignmentSeconds)});
            training.rows.append({t("result_details_modeling_time"), formatElapsedSeconds(*r.modelingSeconds)});
            if (r.elapsed)
                training.rows.append({t("result_details_total_time"), *r.elapsed});
        }
        training.rows.append({t("result_details_created"), formatResultDate(r.createdAt)});
        sections.append(training);
    }
    // These blocks need a preset, so a record that only has editedFrom skips them.
    if (r.preset) {
        ResultDetailSection images{t("result_details_section_images"), {}, {}};
        if (r.inputImages)
            images.rows.append({t("result_details_input_images"), QString::number(*r.inputImages)});
        if (r.registeredImages)
            images.rows.append({t("result_details_aligned_images"), QString::number(*r.registeredImages)});
        sections.append(images);
        ResultDetailSection masks{t("result_details_section_masks"), {}, {}};
        masks.rows.append({t("result_details_mask_alignment"), r.alignMasks ? t("result_details_used") : t("result_details_not_used")});
        const QVariantMap count{{QStringLiteral("count"), QString::number(r.maskCount)}};
        masks.rows.append({t("result_details_mask_training"),
                           r.maskPurpose == QStringLiteral("keep")     ? t("result_details_mask_keep", count)
                           : r.maskPurpose == QStringLiteral("remove") ? t("result_details_mask_remove", count)
                                                                       : t("result_details_not_used")});
        sections.append(masks);
        sections.append({t("result_details_section_align_settings"), flattenAlignSettings(r.align),
                         t("result_details_align_settings_note")});
        ResultDetailSection params{t("result_details_section_training_params"), {}, {}};
        for (const auto &[key, value] : r.changedModeling.items())
            params.rows.append({toQt(key), valueText(value)});
        params.note = r.model == QStringLiteral("kelvra") ? t("result_details_params_note_kelvra") : t("result_details_params_note");
        sections.append(params);
    }
    if (r.appVersion) {
        ResultDetailSection environment{t("result_details_section_environment"), {}, {}};
        if (r.platform)
            environment.rows.append({t("result_details_platform"), *r.platform});
        environment.rows.append({t("result_details_app"), *r.appVersion});
        sections.append(environment);
    }
    return sections;
}

QString resultDetailsText(const QList<ResultDetailSection> &sections)
{
    QString text;
    for (const ResultDetailSection &section : sections) {
        text += u'[' + section.title + QStringLiteral("]\n");
        for (const auto &[label, value] : section.rows)
            text += label + QStringLiteral(": ") + value + u'\n';
        if (section.rows.isEmpty() && section.note)
            text += *section.note + u'\n';
        text += u'\n';
    }
    // Each section ends with a blank line as separator; this removes the one after the last
    // section.
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

std::optional<QString> validateResultName(const QString &text, const QString &extension, const QString &folder,
                                          const QString &currentName)
{
    // The first check that fails gives the message. Outer spaces are dropped as in
    // RenameResultDialogController::submit, so "  scan " with ".ply" is checked as "scan.ply".
    const QString name = text.trimmed();
    if (name.isEmpty())
        return t("result_rename_error_empty");
    // Slashes would lead to another folder; the other characters are refused by Windows in file
    // names.
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (const QChar c : name)
        if (forbidden.contains(c))
            return t("result_rename_error_invalid_chars");
    if (name.startsWith(u'.'))
        return t("result_rename_error_dot");
    // The current name passes although its file exists, so an unchanged name is no error;
    // showRenameResultDialog then leaves the file alone.
    const QString candidate = name + extension;
    // QFileInfo::exists follows the file system's own case rule, so a case-only change on a
    // case-blind file system finds the current file and is refused.
    if (candidate != currentName && QFileInfo::exists(QDir(folder).filePath(candidate)))
        return t("result_rename_error_exists");
    return std::nullopt;
}

} // namespace zorv
