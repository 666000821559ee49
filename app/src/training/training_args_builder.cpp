/*
 * Builds the two argument lists of a training job: the alignment options for COLMAP and the
 * engine's command line. plan() sanitizes the settings once and gives the result to colmap() and
 * modeling(), so both lists rest on the same values. modeling() works in layers: fixed arguments,
 * then those that depend on the model, then the stored option values, and a later layer replaces
 * an earlier one's tokens under the same key. A Kelvra run needs finishKelvra() afterwards,
 * because its step count and result file name depend on the number of images.
 */
#include "training/training_args_builder.h"

#include "alignment/colmap_align_options.h"
#include "training/training_preset.h"
#include "core/file_util.h"
#include "core/log_manager.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// Gives one line of JSON with non-ASCII text left unescaped. With the replace handler, invalid
// UTF-8 becomes a substitute character; by default dump() would throw.
QString compactJson(const Json &value)
{
    return toQt(value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace));
}

// Not the opposite of isFalse(): a missing key or a value that is no boolean, such as the text
// "true", makes both return false. So "use_gpu", tested with isFalse(), is on when unset, and the
// switches tested with isTrue() are off.
bool isTrue(const Json &align, const char *key)
{
    const auto it = align.find(key);
    return it != align.end() && it->is_boolean() && it->get<bool>();
}

bool isFalse(const Json &align, const char *key)
{
    const auto it = align.find(key);
    return it != align.end() && it->is_boolean() && !it->get<bool>();
}

QString textOr(const Json &align, const char *key, const QString &fallback)
{
    const auto it = align.find(key);
    return it == align.end() ? fallback : jsonValueText(*it);
}

// The option map of one engine command line: key -> the tokens it contributes, in the order keys
// were first stored. Storing under a present key replaces its tokens in place.
class OrderedArgs
{
public:
    void set(const QString &key, const QStringList &values) { store(key, QStringList{key} + values); }
    // The key only names the slot and is not put out. Storing "--no-load-exposure" under
    // "--load-exposure" lets a later value for that option take its place instead of adding a
    // second, conflicting flag.
    void flag(const QString &key, const QString &token) { store(key, {token}); }

    [[nodiscard]] QStringList toList() const
    {
        QStringList out;
        for (const auto &[key, tokens] : _entries)
            out += tokens;
        return out;
    }

private:
    void store(const QString &key, QStringList tokens)
    {
        for (auto &entry : _entries) {
            if (entry.first == key) {
                entry.second = std::move(tokens);
                return;
            }
        }
        _entries.append({key, std::move(tokens)});
    }

    QList<std::pair<QString, QStringList>> _entries;
};

// A value that starts with "--" is a whole flag token and stands alone; any other value follows
// its key. A refused flag leaves the tokens stored earlier under the key as they were.
void put(OrderedArgs &args, const GsplatOptions &table, const QString &key, const QString &value)
{
    if (!value.startsWith(u"--"_s)) {
        args.set(key, {value});
        return;
    }
    // A "--" value the option does not declare would inject an option of its own; never pass it.
    if (!TrainingSettingsSchema::isDeclaredFlag(table.getOptionByKey(key), key, value)) {
        LogManager::instance().warning(u"training arguments: left out an undeclared flag value for "_s + key);
        return;
    }
    args.flag(key, value);
}

void putOption(OrderedArgs &args, const GsplatOptions &table, const QString &key, const QString &value)
{
    // An empty value counts as unset, so tokens an earlier layer stored for this key stay.
    if (value.isEmpty())
        return;
    const GsplatOption *option = table.getOptionByKey(key);
    if (option != nullptr && (option->isArray() || option->isFixedArray())) {
        QStringList pieces = TrainingSettingsSchema::splitList(value);
        // Arrays are sorted ascending by number: 30000, 7000 becomes 7000, 30000. A fixed array
        // keeps its given order. Pieces that are no number compare as 0, and the stable sort
        // leaves equal ones as they stood.
        if (option->isArray()) {
            std::stable_sort(pieces.begin(), pieces.end(), [](const QString &a, const QString &b) {
                return readNumber(a).value_or(0.0) < readNumber(b).value_or(0.0);
            });
        }
        args.set(key, pieces);
        return;
    }
    put(args, table, key, value);
}

void replaceOrAdd(QStringList &args, const QString &key, const QString &value)
{
    const qsizetype at = args.indexOf(key);
    if (at >= 0 && at + 1 < args.size()) {
        args[at + 1] = value;
        return;
    }
    args << key << value;
}

} // namespace

TrainingArgsBuilder::TrainingArgsBuilder(TrainingSettingsSchema schema)
    : _schema(std::move(schema))
{
}

bool TrainingArgsBuilder::isKelvra(const TrainingSettings &settings)
{
    return settings.model() == u"kelvra"_s;
}

TrainingLaunchPlan TrainingArgsBuilder::plan(bool isCustom, const QDateTime &now,
                                             const std::optional<QString> &presetId, const QString &projectFolder,
                                             const TrainingSettings &settings) const
{
    // Project paths survive this pass, because colmap() tests each one against the project folder
    // itself.
    SanitizeResult clean = _schema.sanitize(settings, /*keepProjectPaths=*/true);
    TrainingLaunchPlan plan;
    // Custom settings, a missing preset id and a user preset's id all give -1 and the label
    // "custom"; "built-in:quick" gives 0 and the label "quick".
    plan.builtInIndex = isCustom || !presetId ? -1 : BuiltInPresets::indexOf(*presetId);
    plan.colmapArgs = colmap(clean.settings, projectFolder, &clean.messages);
    const QString label = plan.builtInIndex < 0 ? u"custom"_s
                                                : BuiltInPresets::forPlatform().at(plan.builtInIndex).name().toLower();
    plan.modelingArgs = modeling(clean.settings, now, projectFolder, label);
    plan.isKelvra = isKelvra(clean.settings);
    // Moved last: the calls above still read clean.settings, and colmap() has by now added its own
    // lines to clean.messages.
    plan.settings = std::move(clean.settings);
    plan.messages = std::move(clean.messages);
    return plan;
}

QStringList TrainingArgsBuilder::colmap(const TrainingSettings &settings, const QString &projectFolder,
                                        QStringList *messages) const
{
    const Json &align = settings.align();
    QStringList args{u"-s"_s, projectFolder + u"/colmap"_s, u"--camera_model"_s,
                     textOr(align, "camera_model", QLatin1String(TrainingSettingsSchema::defaultCameraModel))};
    if (!isFalse(align, "use_gpu"))
        args << u"--use_gpu"_s;
    if (isTrue(align, "skip_matching"))
        args << u"--skip_matching"_s;
    if (isTrue(align, "resize"))
        args << u"--resize"_s;
    args << u"--matcher"_s << textOr(align, "matcher", u"sequential"_s);
    args << u"--aligner"_s << textOr(align, "aligner", u"orientation"_s);
    if (isTrue(align, "use_global_mapper"))
        args << u"--global_mapper"_s;
    if (isTrue(align, "per_source_camera")) {
        const auto models = align.find("camera_models");
        if (models != align.end() && models->is_object() && !models->empty())
            args << u"--camera_models"_s << compactJson(*models);
    }

    // Path values come from files that may arrive from elsewhere (project metadata, the queue, a
    // preset); only folders of this project may reach COLMAP.
    const auto commandMap = [&](const QString &command) -> std::optional<Json> {
        const auto it = align.find(toStd(command));
        if (it == align.end() || !it->is_object())
            return std::nullopt;
        Json options = Json::object();
        for (auto opt = it->begin(); opt != it->end(); ++opt) {
            const QString key = toQt(opt.key());
            if (TrainingSettings::projectPathKeys().contains(key)) {
                // absoluteFilePath() joins a relative entry to the project folder and leaves an
                // absolute one alone, so one test serves both. An entry that fails is dropped by
                // itself; the command's other options still go through.
                const QString path = QDir(projectFolder).absoluteFilePath(jsonValueText(opt.value()));
                if (!isInsideFolder(projectFolder, path)) {
                    if (messages)
                        messages->append(u"Align: \"%1.%2\" points outside the project and was skipped."_s.arg(command, key));
                    continue;
                }
            }
            options[opt.key()] = opt.value();
        }
        return options;
    };

    Json advanced = Json::object();
    Json extractor = Json::object();
    // The default goes in first so that a stored value under the same key overwrites it. The
    // extractor entry is therefore present even when the settings hold nothing for it.
    extractor["SiftExtraction.max_num_features"] = TrainingSettingsSchema::defaultMaxNumFeatures;
    if (const auto own = commandMap(u"feature_extractor"_s)) {
        for (auto it = own->begin(); it != own->end(); ++it)
            extractor[it.key()] = it.value();
    }
    advanced["feature_extractor"] = std::move(extractor);
    for (const auto &[command, options] : ColmapAlignOptions::commands()) {
        // Already merged above; taking it again would replace the merged map, lose the default and
        // report a skipped path twice.
        if (command == u"feature_extractor"_s)
            continue;
        if (auto own = commandMap(command))
            advanced[toStd(command)] = std::move(*own);
    }
    args << u"--advanced_options"_s << compactJson(advanced);
    return args;
}

QStringList TrainingArgsBuilder::modeling(const TrainingSettings &settings, const QDateTime &now,
                                          const QString &projectFolder, const QString &label) const
{
    const GsplatOptions *table = _schema.modelingOptions(settings.model());
    if (table == nullptr)
        throw TrainingArgsError(u"Model %1 is not supported here"_s.arg(settings.model()).toStdString());

    OrderedArgs args;
    args.set(u"--data-dir"_s, {projectFolder + u"/colmap"_s});
    args.set(u"--data-factor"_s, {u"1"_s});
    args.set(u"--result-dir"_s, {projectFolder + u"/output"_s});
    args.flag(u"--save-ply"_s, u"--save-ply"_s);
    args.flag(u"--disable-viewer"_s, u"--disable-viewer"_s);
    args.flag(u"--disable-video"_s, u"--disable-video"_s);
    args.flag(u"--normalize-world-space"_s, u"--no-normalize-world-space"_s);
    args.flag(u"--load-exposure"_s, u"--no-load-exposure"_s);

    if (isKelvra(settings)) {
        // No result name is built in this branch; finishKelvra() sets it once the image count is
        // known.
        for (const auto &[key, value] : _schema.kelvraParams())
            put(args, *table, key, value);
    } else {
        std::optional<QString> steps = settings.modelingValue(u"--max-steps"_s);
        // An empty step count is treated like a missing one and falls back to the option table's
        // default. Without that default the file name could not carry a number, so the call
        // throws.
        if (!steps || steps->isEmpty()) {
            const GsplatOption *option = table->getOptionByKey(u"--max-steps"_s);
            if (option == nullptr || !option->defaultValue)
                throw TrainingArgsError("the option table gives \"--max-steps\" no default");
            steps = jsonValueText(*option->defaultValue);
        }
        QString name = trainingResultFileName(label, now);
        // With the label "normal" and 7000 steps the name ends in "_normal_7000.ply".
        name.replace(u"{iter}"_s, *steps);
        args.set(u"--result-ply-name"_s, {name});
        args.set(u"--max-steps"_s, {*steps});
    }

    const Json &modeling = settings.modeling();
    for (auto it = modeling.begin(); it != modeling.end(); ++it)
        putOption(args, *table, toQt(it.key()), jsonValueText(it.value()));

    // Each model other than "default" runs under "mcmc", Kelvra included.
    const QString token = settings.model() == u"default"_s ? u"default"_s : u"mcmc"_s;
    return QStringList{token} + args.toList();
}

// Completes a list such as modeling() returns. The scale in the arguments and the step count in
// the file name come from the same scaler, so they agree. A second call overwrites both pairs
// instead of adding more.
KelvraInjection TrainingArgsBuilder::finishKelvra(QStringList &args, const QDateTime &now, int imageCount)
{
    const double scaler = KelvraParams::stepsScaler(imageCount);
    const qint64 steps = KelvraParams::totalSteps(scaler);
    QString name = trainingResultFileName(u"kelvra"_s, now);
    name.replace(u"{iter}"_s, QString::number(steps));
    replaceOrAdd(args, u"--steps-scaler"_s, realText(scaler));
    replaceOrAdd(args, u"--result-ply-name"_s, name);
    return {steps};
}

// Reads a finished argument list back. The last readable value of either key wins, an unreadable
// one leaves the earlier value, and with neither key the result is 100. Steps of 7000 with a scale
// of 1.5 give 10500; halves round away from zero.
qint64 TrainingArgsBuilder::totalSteps(const QStringList &args, const QString &stepsKey)
{
    qint64 steps = 100;
    double scale = 1.0;
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == stepsKey) {
            if (const auto n = readWholeNumber(args[i + 1]))
                steps = *n;
        } else if (args[i] == u"--steps-scaler"_s) {
            if (const auto s = readNumber(args[i + 1]))
                scale = *s;
        }
    }
    return static_cast<qint64>(std::llround(static_cast<double>(steps) * scale));
}

QString TrainingArgsBuilder::trainingResultFileName(const QString &label, const QDateTime &moment)
{
    return moment.toString(u"yyyyMMdd_HHmmss"_s) + u'_' + label + u"_{iter}.ply"_s;
}

} // namespace zorv
