#pragma once

#include "core/qml_service.h"
#include "core/file_util.h"
#include "core/json.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QTimer>

#include <memory>

namespace zorv {

// The project workspace's pane layout, stored under keys equal to the field names.
struct PanelSettings {
    double leftPanelWidth = 300.0;   // logical pixels
    double rightPanelWidth = 300.0;  // logical pixels
    double previewHeight = 0.5;      // height shares of the three right-hand panes
    double framesHeight = 0.25;
    double logHeight = 0.25;
    double leftPanelDirectoryRatio = 0.5;  // shares of the left panel
    double leftPanelVideoRatio = 0.5;
    bool infoPanelVisible = true;

    // Keys that are missing take their missing-key value (leftPanelWidth: 250, the rest their
    // defaults). Any number is accepted where a real is expected; a value of another type throws
    // std::invalid_argument.
    [[nodiscard]] static PanelSettings fromJson(const Json &json);
    // The eight keys in field order; reals keep their decimal point (300.0).
    [[nodiscard]] Json toJson() const;

    bool operator==(const PanelSettings &) const = default;
};

// Remembers the workspace's pane layout between runs in
// "<application support>/zorv_studio/panel_settings.json". Values are stored as given (the
// workspace keeps them in bounds). Updates are saved after a short quiet period, so a splitter
// drag writes once; saves go through one write chain and replace the file atomically. QML reaches
// it as the singleton `PanelSettingsService`.
class PanelSettingsService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    ZORV_QML_SERVICE(PanelSettingsService)
    Q_PROPERTY(double leftPanelWidth READ leftPanelWidth NOTIFY settingsChanged FINAL)
    Q_PROPERTY(double rightPanelWidth READ rightPanelWidth NOTIFY settingsChanged FINAL)
    Q_PROPERTY(double previewHeight READ previewHeight NOTIFY settingsChanged FINAL)
    Q_PROPERTY(double framesHeight READ framesHeight NOTIFY settingsChanged FINAL)
    Q_PROPERTY(double logHeight READ logHeight NOTIFY settingsChanged FINAL)
    Q_PROPERTY(double leftPanelDirectoryRatio READ leftPanelDirectoryRatio NOTIFY settingsChanged FINAL)
    Q_PROPERTY(double leftPanelVideoRatio READ leftPanelVideoRatio NOTIFY settingsChanged FINAL)
    Q_PROPERTY(bool infoPanelVisible READ infoPanelVisible NOTIFY settingsChanged FINAL)

public:
    // `path` defaults to the file in the application-support folder.
    explicit PanelSettingsService(QString path = {}, QObject *parent = nullptr);
    ~PanelSettingsService() override;  // writes a pending save

    [[nodiscard]] static QString defaultPath();

    // Reads the file: missing → defaults; unreadable, not JSON or mistyped → defaults (the
    // damaged file is copied aside before the next save replaces it).
    void init();

    [[nodiscard]] const PanelSettings &settings() const { return _settings; }
    [[nodiscard]] double leftPanelWidth() const { return _settings.leftPanelWidth; }
    [[nodiscard]] double rightPanelWidth() const { return _settings.rightPanelWidth; }
    [[nodiscard]] double previewHeight() const { return _settings.previewHeight; }
    [[nodiscard]] double framesHeight() const { return _settings.framesHeight; }
    [[nodiscard]] double logHeight() const { return _settings.logHeight; }
    [[nodiscard]] double leftPanelDirectoryRatio() const { return _settings.leftPanelDirectoryRatio; }
    [[nodiscard]] double leftPanelVideoRatio() const { return _settings.leftPanelVideoRatio; }
    [[nodiscard]] bool infoPanelVisible() const { return _settings.infoPanelVisible; }

    Q_INVOKABLE void updateLeftPanelWidth(double width);
    Q_INVOKABLE void updateRightPanelWidth(double width);
    Q_INVOKABLE void updatePanelHeights(double preview, double frames, double log);
    Q_INVOKABLE void updateLeftPanelRatios(double directory, double video);
    Q_INVOKABLE void updateInfoPanelVisible(bool visible);

    // Queues the write of the current record at once (the debounced saves end here).
    void saveSettings();
    // Writes a pending save and blocks until the file holds it (shutdown, tests).
    void flush();

    [[nodiscard]] QString path() const { return _path; }

signals:
    void settingsChanged();

private:
    void update(const PanelSettings &next);

    QString _path;
    PanelSettings _settings;
    QTimer _saveTimer;
    std::unique_ptr<FileWriteChain> _writes;
};

} // namespace zorv
