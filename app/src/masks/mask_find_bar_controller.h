#pragma once

#include "masks/mask_find_presets.h"
#include "masks/sam_install_service.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQuickItem;

namespace zorv {

class MaskEditorHost;

// The mask editor's find bar: the detector is asked for the typed names (or a preset's) on the
// current frame and every hit becomes a named object with its box as the prompt, predicted at
// once; the scan switch that keeps finding the same names while masks are generated; the preset
// chips with their menu and manage button; and the offer to download the detector the first time
// it is needed. UI thread only.
class MaskFindBarController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the mask editor")
    Q_PROPERTY(QString mode READ mode NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(bool finding READ finding NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool findEnabled READ findEnabled NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool scanChecked READ scanChecked NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool scanEnabled READ scanEnabled NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString scanTooltip READ scanTooltip NOTIFY stateChanged FINAL)
    Q_PROPERTY(double installFraction READ installFraction NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString installText READ installText NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool installCancellable READ installCancellable NOTIFY stateChanged FINAL)
    Q_PROPERTY(qreal presetRowWidth READ presetRowWidth WRITE setPresetRowWidth NOTIFY stateChanged FINAL)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY stateChanged FINAL)
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString menuTitle READ menuTitle NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool manageEnabled READ manageEnabled NOTIFY stateChanged FINAL)

public:
    // The detector package's size in MiB, as the download offer names it.
    static constexpr int kDetectorPackageMiB = 448;
    static constexpr qreal kChipMaxWidth = 140;

    using Installer = std::function<QCoro::Task<void>(std::shared_ptr<SamInstallCancel>, SamInstallProgressCallback)>;
    // Opens the preset store; null with `error` set when it cannot be opened at all.
    using StoreOpener = std::function<std::unique_ptr<MaskFindPresetStore>(QString *error)>;

    // `install` null: the detector package from the download store; `openStore` null: the
    // application's presets file.
    explicit MaskFindBarController(MaskEditorHost *host, Installer install = {}, StoreOpener openStore = {},
                         QObject *parent = nullptr);
    ~MaskFindBarController() override;

    // "unavailable" (the server cannot detect), "prompt" (the download offer), "installing" or
    // "field".
    [[nodiscard]] QString mode() const;
    [[nodiscard]] QString text() const { return _text; }
    void setText(const QString &text);
    [[nodiscard]] bool finding() const { return _finding; }
    // The server can detect, the frame is ready, no generation and no other find runs.
    [[nodiscard]] bool findEnabled() const;
    // The last find's or install's message; the hint when there is none.
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] const std::optional<QString> &findStatus() const { return _status; }
    [[nodiscard]] bool detectorNeeded() const { return _detectorNeeded; }
    [[nodiscard]] const std::optional<QString> &pendingText() const { return _pending; }
    // The normalized text of the field, "person" when that is empty.
    [[nodiscard]] QString lastFindText() const;

    [[nodiscard]] bool scanChecked() const;
    [[nodiscard]] bool scanEnabled() const;
    [[nodiscard]] QString scanTooltip() const;

    // -1 while the bar runs indeterminate.
    [[nodiscard]] double installFraction() const;
    [[nodiscard]] QString installText() const;
    [[nodiscard]] bool installCancellable() const;
    [[nodiscard]] bool installing() const { return _installCancel != nullptr; }

    [[nodiscard]] qreal presetRowWidth() const { return _rowWidth; }
    void setPresetRowWidth(qreal width);
    // [{label, text}] of the presets shown as chips, and of those in the menu.
    [[nodiscard]] QVariantList chips() const;
    [[nodiscard]] QVariantList menuItems() const;
    [[nodiscard]] QString menuTitle() const;
    [[nodiscard]] bool manageEnabled() const;
    [[nodiscard]] MaskFindPresetStore *store() const { return _store.get(); }
    // The presets on show: the store's, or the two defaults while it is not open.
    [[nodiscard]] QList<MaskFindPreset> presets() const;

    // How many chips fit in `width` when the labels are `labelWidths` wide (in store order).
    [[nodiscard]] static int chipsThatFit(const QList<qreal> &labelWidths, qreal width);
    // The laid-out width of a chip label in the body text style, capped at the chip's maximum.
    [[nodiscard]] static qreal labelWidth(const QString &label);

    // Looks for `text` on the current frame; hits become objects and are predicted one by one.
    QCoro::Task<void> find(QString text);
    // Installs the detector from the download offer; a pending find then runs.
    QCoro::Task<void> installDetector();
    // Opens the preset store (started when the editor opens, not awaited).
    QCoro::Task<void> loadPresets();
    // Shows the download offer; `pending` runs once the detector is installed.
    void showDetectorPrompt(std::optional<QString> pending = std::nullopt);

    Q_INVOKABLE void findNow(const QString &text);
    Q_INVOKABLE void setScan(bool on);
    Q_INVOKABLE void download();
    Q_INVOKABLE void notNow();
    Q_INVOKABLE void cancelInstall();
    Q_INVOKABLE void managePresets(QQuickItem *context);
    // The editor's state changed (frame ready, generation started or ended, server features).
    Q_INVOKABLE void refresh() { emit stateChanged(); }
    // Closing the editor cancels a detector install started here.
    void close();

signals:
    void stateChanged();
    void textChanged();

private:
    QCoro::Task<void> manage(QQuickItem *context);
    [[nodiscard]] int chipCount() const;
    void setStatus(std::optional<QString> status);

    MaskEditorHost *_host;
    Installer _install;
    StoreOpener _openStore;
    QString _text;
    bool _finding = false;
    std::optional<QString> _status;
    bool _detectorNeeded = false;
    std::optional<QString> _pending;
    std::optional<SamInstallProgress> _installProgress;
    std::shared_ptr<SamInstallCancel> _installCancel;
    std::unique_ptr<MaskFindPresetStore> _store;
    qreal _rowWidth = 0;
    bool _closed = false;
    std::shared_ptr<bool> _alive;
};

} // namespace zorv
