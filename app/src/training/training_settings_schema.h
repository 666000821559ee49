#pragma once

#include "training/gsplat_options.h"
#include "training/training_settings.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zorv {

// Texts read as numbers, strictly: optional sign, digits, optional fraction and exponent. No NaN,
// no infinity, no hexadecimal, no surrounding blanks.
[[nodiscard]] std::optional<qint64> readWholeNumber(const QString &text);
[[nodiscard]] std::optional<double> readNumber(const QString &text);
// Shortest text that reads back as the same number, always with a fraction part ("1.0", "3.33").
[[nodiscard]] QString realText(double value);
[[nodiscard]] bool hasControlCharacters(const QString &text);

// An ordered text -> text map (engine options keep the order in which they were given).
using OrderedTextMap = QList<std::pair<QString, QString>>;
[[nodiscard]] std::optional<QString> lookup(const OrderedTextMap &map, const QString &key);
void putOver(OrderedTextMap &map, const QString &key, const QString &value);  // replace in place or append

// The fixed parameter set of the kelvra mode (it runs on the mcmc strategy).
struct KelvraParams {
    [[nodiscard]] static const OrderedTextMap &all();
    // image count / 300, at least 1.0, rounded half away from zero to two decimals.
    [[nodiscard]] static double stepsScaler(int imageCount);
    // scaler x 30000, rounded half away from zero.
    [[nodiscard]] static qint64 totalSteps(double scaler);
};

struct SanitizeResult {
    TrainingSettings settings;
    QStringList messages;  // English, one line per rejected, replaced or converted entry
};

// The rule book for training settings on this platform: offered models, storable option keys,
// defaults, the kelvra set, and the checks of alignment switches and COLMAP options. Immutable;
// shared read-only by every holder.
class TrainingSettingsSchema
{
public:
    using TablePtr = std::shared_ptr<const GsplatOptions>;

    // Reads ":/assets/option_gsplat_windows.json" and ":/assets/option_gsplat_mcmc_windows.json".
    // nullopt (with `error`) when an asset is missing or does not read.
    [[nodiscard]] static std::optional<TrainingSettingsSchema> loadWindows(QString *error = nullptr);
    // "default" -> the default table; "mcmc" and "kelvra" -> the same mcmc table.
    [[nodiscard]] static TrainingSettingsSchema windows(GsplatOptions defaultTable, GsplatOptions mcmcTable);

    [[nodiscard]] const QString &platform() const { return _platform; }
    [[nodiscard]] QStringList models() const;
    [[nodiscard]] const GsplatOptions *modelingOptions(const QString &model) const;
    [[nodiscard]] TablePtr modelingTable(const QString &model) const;

    [[nodiscard]] static const QStringList &projectSpecificModelingKeys();
    [[nodiscard]] static const QStringList &unsupportedModelingKeys();
    [[nodiscard]] static const QStringList &appControlledModelingKeys();
    [[nodiscard]] static const QStringList &maskModelingKeys();
    [[nodiscard]] QStringList storableModelingKeys(const QString &model) const;

    [[nodiscard]] OrderedTextMap modelingDefaults(const QString &model) const;
    [[nodiscard]] OrderedTextMap kelvraParams() const;

    [[nodiscard]] SanitizeResult sanitize(const TrainingSettings &settings, bool keepProjectPaths = false) const;

    [[nodiscard]] bool sameModelingValue(const QString &model, const QString &key, const QString &a, const QString &b) const;
    // Translated error text for a value being typed, or nullopt when it is acceptable.
    [[nodiscard]] std::optional<QString> modelingValueError(const QString &model, const QString &key, const QString &value) const;
    [[nodiscard]] static std::optional<QString> alignValueError(const QString &command, const QString &key, const QString &value);
    // The option that sets the step count; nullopt for kelvra (its steps follow the image count).
    [[nodiscard]] static std::optional<QString> stepsKey(const QString &model);

    // Split at commas, pieces trimmed, empty pieces dropped.
    [[nodiscard]] static QStringList splitList(const QString &text);

    // A "--" value stands alone on the command line only when the option declares it: it is one of
    // the option's choices, or the option's own key.
    [[nodiscard]] static bool isDeclaredFlag(const GsplatOption *option, const QString &key, const QString &value);

    [[nodiscard]] static const QStringList &offeredCameraModels();
    static constexpr const char *defaultCameraModel = "OPENCV";
    static constexpr const char *defaultMaxNumFeatures = "8192";

private:
    TrainingSettingsSchema() = default;

    [[nodiscard]] Json sanitizeAlign(const Json &align, bool keepProjectPaths, QStringList &messages) const;
    [[nodiscard]] Json sanitizeModeling(const QString &model, const Json &modeling, QStringList &messages) const;

    QString _platform;
    QList<std::pair<QString, TablePtr>> _optionsByModel;
};

} // namespace zorv
