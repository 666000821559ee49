/*
 * Checks the pure text-building functions of the results code: the sections of a details view, the
 * quality summary, file sizes and the check of a new file name. The section tests build a record
 * in memory, pass it through resultDetailSections and look rows up by their translated label.
 * Expected labels and messages come from the same translation lookup as the real ones, so the
 * tests pin which key is used, not its wording. Numbers, units and times are compared as literal
 * text. Only the name check touches the disk, in a temporary folder made for each row.
 */
#include "test_profile.h"

#include "core/translations.h"
#include "results/result_details.h"

#include <QTemporaryDir>
#include <QTest>

using namespace zorv;
using zorv::test::writeFile;

namespace {

QString tx(const char *key, const QVariantMap &args = {})
{
    return Translations::text(QString::fromLatin1(key), args);
}

QStringList titles(const QList<ResultDetailSection> &sections)
{
    QStringList out;
    for (const ResultDetailSection &s : sections)
        out << s.title;
    return out;
}

// Returns the value of the first row with this label, or an empty string if there is none. A
// missing row and a row with an empty value therefore look the same to the caller.
QString rowValue(const ResultDetailSection &section, const QString &label)
{
    for (const auto &[l, v] : section.rows)
        if (l == label)
            return v;
    return {};
}

// A record with just a name, a fingerprint and a date. Each case adds the fields it needs, and
// those additions decide which sections appear.
ResultRecord baseRecord()
{
    return ResultRecord::bare(QStringLiteral("r_7000.ply"), {1, 2, QStringLiteral("h")},
                              QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
}

ResultMetrics someMetrics()
{
    // The third value, LPIPS, is left unset so that its row can be checked as absent. The others
    // have more digits than are shown: 25.456 becomes "25.46 dB" and 0.81234 becomes "0.8123".
    return {25.456, 0.81234, std::nullopt, 1234567, QDateTime(QDate(2026, 12, 2), QTime(9, 5, 3)), std::nullopt};
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TstResultDetails : public QObject
{
    Q_OBJECT

private slots:
    void sectionsByRecord()
    {
        const QDateTime modified(QDate(2026, 12, 3), QTime(8, 0));
        const PlyHeaderInfo header{5000, 3};

        // No record: the file, then a training section that only says so.
        auto sections = resultDetailSections(QStringLiteral("a.ply"), header, false, modified, std::nullopt, 100);
        QCOMPARE(titles(sections), (QStringList{tx("result_details_section_file"), tx("result_details_section_training")}));
        QCOMPARE(rowValue(sections[0], tx("result_details_gaussians")), QStringLiteral("5,000"));
        QCOMPARE(rowValue(sections[0], tx("result_details_modified")), QStringLiteral("2026-12-03 08:00:00"));
        // A section without rows puts its note into the copied text, directly under the bracketed
        // title. This is the counterpart of the check at the end of this test, where a section
        // with rows keeps its note out.
        QVERIFY(resultDetailsText(sections).endsWith(u'[' + tx("result_details_section_training") + QStringLiteral("]\n")
                                                     + tx("result_details_no_training_record")));

        // Metrics alone: file, quality, no-record note.
        ResultRecord measured = baseRecord();
        measured.metrics = someMetrics();
        // No header is passed here, so the Gaussian count checked below comes from the metrics, in
        // the quality section instead of the file section.
        sections = resultDetailSections(QStringLiteral("a.ply"), std::nullopt, false, modified, measured, 100);
        QCOMPARE(titles(sections), (QStringList{tx("result_details_section_file"), tx("result_details_section_quality"),
                                                tx("result_details_section_training")}));
        QCOMPARE(rowValue(sections[1], tx("result_details_psnr")), QStringLiteral("25.46 dB"));
        QCOMPARE(rowValue(sections[1], tx("result_details_ssim")), QStringLiteral("0.8123"));
        QCOMPARE(rowValue(sections[1], tx("result_details_gaussians")), QStringLiteral("1,234,567"));
        QVERIFY(rowValue(sections[1], tx("result_details_lpips")).isEmpty());
        QVERIFY(sections[1].note->contains(tx("result_details_quality_macos_note")));

        // An edit whose source had no record.
        ResultRecord edited = baseRecord();
        edited.editedFrom = QStringLiteral("first.ply");
        sections = resultDetailSections(QStringLiteral("e.ply"), std::nullopt, true, modified, edited, 100);
        QCOMPARE(titles(sections), (QStringList{tx("result_details_section_file"), tx("result_details_section_edited")}));
        QCOMPARE(sections[1].note, std::optional<QString>(tx("result_details_edited_no_record")));
        // The format row follows the third argument, passed as true in this case alone.
        QCOMPARE(rowValue(sections[0], tx("result_details_format")), tx("result_details_format_protected"));

        // A stopped training run with its full record.
        ResultRecord stopped = baseRecord();
        stopped.preset = QStringLiteral("Normal");
        stopped.model = QStringLiteral("mcmc");
        // Fewer steps than planned selects the "stopped early" wording, with both numbers grouped
        // by thousands.
        stopped.steps = 3000;
        stopped.plannedSteps = 7000;
        // 3725 seconds is 1 hour, 2 minutes and 5 seconds, shown as "01:02:05". The elapsed text
        // below is already formatted and appears unchanged.
        stopped.modelingSeconds = 3725;
        stopped.alignMode = QStringLiteral("reuse");
        stopped.elapsed = QStringLiteral("01:02:10");
        stopped.maskPurpose = QStringLiteral("keep");
        stopped.maskCount = 12;
        // One nested and one plain setting. The label of the nested one joins its group and its
        // own name, dropping the part before the point and turning underscores into spaces:
        // "Feature extractor · max num features".
        stopped.align = Json::parse(R"({"feature_extractor": {"SiftExtraction.max_num_features": 8192}, "use_gpu": false})");
        stopped.changedModeling = Json::parse(R"({"--mask-mode": "segment"})");
        stopped.appVersion = QStringLiteral("1.6.1");
        stopped.platform = QStringLiteral("linux");
        sections = resultDetailSections(QStringLiteral("r_3000_stopped.ply"), header, false, modified, stopped, 2048);
        // A failed QCOMPARE leaves the function, so this count also guards the fixed indexes 1, 3
        // and 4 used below. Adding or reordering sections means updating them.
        QCOMPARE(titles(sections).size(), 7);
        const ResultDetailSection &training = sections[1];
        QCOMPARE(rowValue(training, tx("result_details_strategy")), QStringLiteral("MCMC"));
        QCOMPARE(rowValue(training, tx("result_details_steps")),
                 tx("result_details_steps_stopped_early", {{QStringLiteral("steps"), QStringLiteral("3,000")},
                                                           {QStringLiteral("planned"), QStringLiteral("7,000")}}));
        QCOMPARE(rowValue(training, tx("result_details_alignment_time")), tx("result_details_alignment_reused"));
        QCOMPARE(rowValue(training, tx("result_details_modeling_time")), QStringLiteral("01:02:05"));
        QCOMPARE(rowValue(training, tx("result_details_total_time")), QStringLiteral("01:02:10"));
        QCOMPARE(rowValue(sections[3], tx("result_details_mask_training")),
                 tx("result_details_mask_keep", {{QStringLiteral("count"), QStringLiteral("12")}}));
        QCOMPARE(sections[4].rows.value(0).first, QStringLiteral("Feature extractor · max num features"));
        QCOMPARE(sections[4].rows.value(0).second, QStringLiteral("8192"));
        QCOMPARE(sections[4].rows.value(1), (std::pair{QStringLiteral("Use gpu"), QStringLiteral("false")}));
        // Notes of sections with rows stay out of the copied text.
        QVERIFY(!resultDetailsText(sections).contains(tx("result_details_align_settings_note")));
        QVERIFY(resultDetailsText(sections).contains(tx("result_details_app") + QStringLiteral(": 1.6.1")));
    }

    // What a finished run's notice shows of its figures: the quality section's words and rounded
    // numbers, never the stored JSON.
    void qualityTextForNotices_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("lines");
        const QString title = tx("result_details_section_quality");
        const QString psnr = tx("result_details_psnr") + QStringLiteral(": ");
        const QString ssim = tx("result_details_ssim") + QStringLiteral(": ");
        const QString lpips = tx("result_details_lpips") + QStringLiteral(": ");
        const QString gaussians = tx("result_details_gaussians") + QStringLiteral(": ");
        QTest::addRow("a full record: rows and the note")
            << QByteArray(R"({"psnr": 14.594560885701053, "ssim": 0.512345678, "lpips": 0.30001, "gaussians": 1234567,)"
                          R"( "evaluatedAt": "2026-12-02T09:05:03.000", "evaluatedImages": 5})")
            << QStringList{title, psnr + QStringLiteral("14.59 dB"), ssim + QStringLiteral("0.5123"), lpips + QStringLiteral("0.3000"),
                           gaussians + QStringLiteral("1,234,567")};
        QTest::addRow("figures without an evaluation date")
            << QByteArray(R"({"psnr": 14.594560885701053, "ssim": 0.5, "gaussians": 812})")
            << QStringList{title, psnr + QStringLiteral("14.59 dB"), ssim + QStringLiteral("0.5000"), gaussians + QStringLiteral("812")};
        // Valid JSON without any known figure, or that is not an object at all, must give empty
        // text, not a title standing alone.
        QTest::addRow("no figures") << QByteArray(R"({"note": "x"})") << QStringList{};
        QTest::addRow("not an object") << QByteArray("[1, 2]") << QStringList{};
    }

    void qualityTextForNotices()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, lines);
        const QString text = resultQualityText(Json::parse(json.toStdString()));
        // The digits are the tail of the stored PSNR 14.594560885701053, so an unrounded number is
        // caught as surely as a brace or quote from the JSON.
        QVERIFY2(!text.contains(u'{') && !text.contains(u'"') && !text.contains(QLatin1String("885701053")), qPrintable(text));
        // Must come before the split: splitting an empty string gives a list with one empty entry,
        // which would fail the size check at the end.
        if (lines.isEmpty()) {
            QCOMPARE(text, QString());
            return;
        }
        const QStringList shown = text.split(u'\n');
        QCOMPARE(shown.mid(0, lines.size()), lines);
        // A full record also says what the figures were measured on.
        if (json.contains("evaluatedAt"))
            QCOMPARE(shown.size(), lines.size() + 1);
        else
            QCOMPARE(shown.size(), lines.size());
    }

    void formats_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // The cast matters, as Qt Test requires the value's type to match the column's. The plain
        // literal after it is stored as a QString.
        QTest::addRow("empty") << qint64(0) << "0 KB";
        // The unit is chosen from the byte count before rounding. 1048575 is one byte short of
        // 1024 * 1024, so it stays in KB and rounds up to 1024. KB has no decimals, MB one and GB
        // two.
        QTest::addRow("just under a MB") << qint64(1048575) << "1024 KB";
        QTest::addRow("one MB") << qint64(1048576) << "1.0 MB";
        QTest::addRow("one GB") << qint64(1073741824) << "1.00 GB";
    }

    void formats()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatResultSize(bytes), text);
    }

    void validateNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");  // empty: accepted
        QTest::addRow("spaces around") << "  new name  " << "";
        // The file being renamed is a.ply, so its own name is accepted although that file exists;
        // "b" below is refused because b.ply is another file.
        QTest::addRow("unchanged") << "a" << "";
        // Surrounding spaces do not count, so a name made only of them is treated as empty.
        QTest::addRow("blank") << "   " << "result_rename_error_empty";
        QTest::addRow("slash") << "x/y" << "result_rename_error_invalid_chars";
        QTest::addRow("pipe") << "x|y" << "result_rename_error_invalid_chars";
        QTest::addRow("leading point") << ".hidden" << "result_rename_error_dot";
        QTest::addRow("taken") << "b" << "result_rename_error_exists";
    }

    void validateNames()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a.ply")), "a"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("b.ply")), "b"));
        const std::optional<QString> got = validateResultName(text, QStringLiteral(".ply"), dir.path(), QStringLiteral("a.ply"));
        // No value means the name was accepted, and is compared as an empty string. Otherwise the
        // result is the translated message, so the key from the table is translated before
        // comparing.
        QCOMPARE(got.value_or(QString()), error.isEmpty() ? QString() : tx(error.toLatin1().constData()));
    }
};

// Runs without a GUI application, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstResultDetails)
#include "tst_result_details.moc"
