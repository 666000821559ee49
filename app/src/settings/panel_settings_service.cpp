/*
 * Holds a record of pane sizes, signals its changes and writes it to a JSON file. Each setter
 * copies the record, changes the copy and hands it to update(), which drops an equal record, emits
 * the signal and restarts a single-shot timer. When the timer fires, saveSettings() queues the
 * whole record on the write chain; flush() does this early if a save is pending, then waits.
 * init() goes the other way, from file to record.
 */
#include "settings/panel_settings_service.h"

#include "core/logging.h"
#include "core/platform_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace zorv {

namespace {

constexpr int kSaveDelayMs = 400;

// Only an absent key gives `missing`. A key that holds null or a text throws, and init() then
// drops the whole record, not just this value.
double realOr(const Json &json, const char *key, double missing)
{
    const auto it = json.find(key);
    if (it == json.end())
        return missing;
    // The studio's own older writer stored whole numbers (300), so any number is a real here.
    if (!it->is_number())
        throw std::invalid_argument(std::string(key) + " is not a number");
    return it->get<double>();
}

bool boolOr(const Json &json, const char *key, bool missing)
{
    const auto it = json.find(key);
    if (it == json.end())
        return missing;
    if (!it->is_boolean())
        throw std::invalid_argument(std::string(key) + " is not true or false");
    return it->get<bool>();
}

} // namespace

PanelSettings PanelSettings::fromJson(const Json &json)
{
    if (!json.is_object())
        throw std::invalid_argument("panel settings must be an object");
    const PanelSettings defaults;
    PanelSettings s;
    // Not the struct's own 300: a file without this key gives 250, while having no file at all
    // leaves 300.
    s.leftPanelWidth = realOr(json, "leftPanelWidth", 250.0);
    s.rightPanelWidth = realOr(json, "rightPanelWidth", defaults.rightPanelWidth);
    s.previewHeight = realOr(json, "previewHeight", defaults.previewHeight);
    s.framesHeight = realOr(json, "framesHeight", defaults.framesHeight);
    s.logHeight = realOr(json, "logHeight", defaults.logHeight);
    s.leftPanelDirectoryRatio = realOr(json, "leftPanelDirectoryRatio", defaults.leftPanelDirectoryRatio);
    s.leftPanelVideoRatio = realOr(json, "leftPanelVideoRatio", defaults.leftPanelVideoRatio);
    s.infoPanelVisible = boolOr(json, "infoPanelVisible", defaults.infoPanelVisible);
    return s;
}

Json PanelSettings::toJson() const
{
    Json json = Json::object();
    json["leftPanelWidth"] = leftPanelWidth;
    json["rightPanelWidth"] = rightPanelWidth;
    json["previewHeight"] = previewHeight;
    json["framesHeight"] = framesHeight;
    json["logHeight"] = logHeight;
    json["leftPanelDirectoryRatio"] = leftPanelDirectoryRatio;
    json["leftPanelVideoRatio"] = leftPanelVideoRatio;
    json["infoPanelVisible"] = infoPanelVisible;
    return json;
}

// `_path` must stay declared before `_writes`: members are built in declaration order, and the
// chain takes the resolved path.
PanelSettingsService::PanelSettingsService(QString path, QObject *parent)
    : QObject(parent)
    , _path(path.isEmpty() ? defaultPath() : std::move(path))
    , _writes(std::make_unique<FileWriteChain>(_path))
{
    _saveTimer.setSingleShot(true);
    _saveTimer.setInterval(kSaveDelayMs);
    connect(&_saveTimer, &QTimer::timeout, this, &PanelSettingsService::saveSettings);
}

PanelSettingsService::~PanelSettingsService()
{
    flush();
}

QString PanelSettingsService::defaultPath()
{
    const QString folder = QDir(PlatformPaths::applicationSupport()).filePath(QStringLiteral("zorv_studio"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("panel_settings.json"));
}

void PanelSettingsService::init()
{
    PanelSettings loaded;
    if (QFileInfo::exists(_path)) {
        QFile file(_path);
        const std::optional<Json> json = file.open(QIODevice::ReadOnly) ? parseJson(file.readAll()) : std::nullopt;
        try {
            if (!json)
                throw std::invalid_argument("unreadable or not JSON");
            loaded = PanelSettings::fromJson(*json);
        } catch (const std::exception &error) {
            qCWarning(lcCore) << "panel settings ignored:" << error.what();
            copyAside(_path);
            loaded = PanelSettings();
        }
    }
    if (!(loaded == _settings)) {
        // Set directly and not through update(), so reading the file starts no save of the values
        // just read.
        _settings = loaded;
        emit settingsChanged();
    }
}

void PanelSettingsService::update(const PanelSettings &next)
{
    if (next == _settings)
        return;
    _settings = next;
    emit settingsChanged();
    // Starting a running timer begins the delay again: changes at 0, 100 and 200 ms give one
    // write, at about 600 ms.
    _saveTimer.start();
}

void PanelSettingsService::updateLeftPanelWidth(double width)
{
    PanelSettings next = _settings;
    next.leftPanelWidth = width;
    update(next);
}

void PanelSettingsService::updateRightPanelWidth(double width)
{
    PanelSettings next = _settings;
    next.rightPanelWidth = width;
    update(next);
}

// One update() for all three heights, so listeners get a single signal and never see a
// half-changed set.
void PanelSettingsService::updatePanelHeights(double preview, double frames, double log)
{
    PanelSettings next = _settings;
    next.previewHeight = preview;
    next.framesHeight = frames;
    next.logHeight = log;
    update(next);
}

void PanelSettingsService::updateLeftPanelRatios(double directory, double video)
{
    PanelSettings next = _settings;
    next.leftPanelDirectoryRatio = directory;
    next.leftPanelVideoRatio = video;
    update(next);
}

void PanelSettingsService::updateInfoPanelVisible(bool visible)
{
    PanelSettings next = _settings;
    next.infoPanelVisible = visible;
    update(next);
}

void PanelSettingsService::saveSettings()
{
    // A direct call can come while a save is pending; without the stop, the timer would write the
    // record a second time.
    _saveTimer.stop();
    _writes->write(dumpJson(_settings.toJson(), -1));
}

void PanelSettingsService::flush()
{
    // With no timer running, no update waits to be queued, so only writes already in the chain are
    // left to wait for.
    if (_saveTimer.isActive())
        saveSettings();
    _writes->waitForIdle();
}

} // namespace zorv
