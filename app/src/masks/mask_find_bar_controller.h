#pragma once

#include "core/job_state.h"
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

class ChoiceDialogService;
class MaskEditorHost;
class MaskFrameHost;

// The mask editor's find bar: the detector is asked for the typed names (or a preset's) on the
// current frame and every hit becomes a named object with its box as the prompt, predicted at
// once; the scan switch that keeps finding the same names while masks are generated; the preset
// chips with their menu and manage button; and the offer to download the detector the first time
// it is needed. A find and the detector's download are long jobs of their own: `findJob` (one
// finished() per find, failed with the status line's text when the detector failed) and
// `detectorJob` (progress received / total while downloading with a known total, -1 otherwise;
// one finished() per download, also after a cancel: not ok, no message). UI thread only.
class MaskFindBarController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the mask editor")
    Q_PROPERTY(QString mode READ mode NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(zorv::JobState *findJob READ findJob CONSTANT FINAL)
    Q_PROPERTY(bool findEnabled READ findEnabled NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool scanChecked READ scanChecked NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool scanEnabled READ scanEnabled NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString scanTooltip READ scanTooltip NOTIFY stateChanged FINAL)
    Q_PROPERTY(zorv::JobState *detectorJob READ detectorJob CONSTANT FINAL)
    Q_PROPERTY(QString installText READ installText NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool installCancellable READ installCancellable NOTIFY stateChanged FINAL)
    Q_PROPERTY(qreal presetRowWidth READ presetRowWidth WRITE setPresetRowWidth NOTIFY stateChanged FINAL)
    // Told only when the chips or the menu change, so that the chips are not made anew on every
    // change of the bar.
    Q_PROPERTY(QVariantList chips READ chips NOTIFY chipsChanged FINAL)
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY chipsChanged FINAL)
    Q_PROPERTY(QString menuTitle READ menuTitle NOTIFY chipsChanged FINAL)
    // The chips' row: each chip's "x" and "width" are in its entry; this is the whole row's width.
    Q_PROPERTY(qreal chipsWidth READ chipsWidth NOTIFY chipsChanged FINAL)
    Q_PROPERTY(bool manageEnabled READ manageEnabled NOTIFY stateChanged FINAL)

public:
    // The detector package's size in MiB, as the download offer names it.
    static constexpr int kDetectorPackageMiB = 448;
    static constexpr qreal kChipMaxWidth = 140;

    using Installer = std::function<QCoro::Task<void>(std::shared_ptr<SamInstallCancel>, SamInstallProgressCallback)>;
    // Opens the preset store; null with `error` set when it cannot be opened at all.
    using StoreOpener = std::function<std::unique_ptr<MaskFindPresetStore>(QString *error)>;

    // `editor` and `frame` are the open editor and its current frame. `generation` is the editor's
    // mask generation: no find starts while it runs. All three must outlive the bar. `install`
    // null: the detector package from the download store; `openStore` null: the application's
    // presets file; `dialogs`: where the presets dialog asks its questions (null: nothing is asked,
    // the answer is no).
    MaskFindBarController(MaskEditorHost *editor, MaskFrameHost *frame, const JobState *generation, Installer install = {},
                          StoreOpener openStore = {}, ChoiceDialogService *dialogs = nullptr, QObject *parent = nullptr);
    ~MaskFindBarController() override;

    // "unavailable" (the server cannot detect), "prompt" (the download offer), "installing" or
    // "field".
    [[nodiscard]] QString mode() const;
    [[nodiscard]] QString text() const { return _text; }
    void setText(const QString &text);
    [[nodiscard]] JobState *findJob() { return &_findJob; }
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

    [[nodiscard]] JobState *detectorJob() { return &_detectorJob; }
    [[nodiscard]] QString installText() const;
    [[nodiscard]] bool installCancellable() const;

    [[nodiscard]] qreal presetRowWidth() const { return _rowWidth; }
    void setPresetRowWidth(qreal width);
    // [{label, text, x, width}] of the presets shown as chips, and [{label, text}] of those in the
    // menu.
    [[nodiscard]] QVariantList chips() const { return _chips; }
    [[nodiscard]] QVariantList menuItems() const { return _menuItems; }
    [[nodiscard]] QString menuTitle() const { return _menuTitle; }
    [[nodiscard]] qreal chipsWidth() const { return _chipsWidth; }
    [[nodiscard]] bool manageEnabled() const;
    [[nodiscard]] MaskFindPresetStore *store() const { return _store.get(); }
    // The presets on show: the store's, or the two defaults while it is not open.
    [[nodiscard]] QList<MaskFindPreset> presets() const;

    // How many chips fit in `width` when the labels are `labelWidths` wide (in store order).
    [[nodiscard]] static int chipsThatFit(const QList<qreal> &labelWidths, qreal width);
    // The laid-out width of a chip label in the chips' text style, capped at the chip's maximum.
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
    void chipsChanged();

private:
    QCoro::Task<void> manage(QQuickItem *context);
    [[nodiscard]] int chipCount() const;
    // Recomputes the chips and the menu; tells only when they changed.
    void updateChips();
    void setStatus(std::optional<QString> status);

    MaskEditorHost *_editor;
    MaskFrameHost *_frame;
    QPointer<ChoiceDialogService> _dialogs;
    const JobState *_generation;
    Installer _install;
    StoreOpener _openStore;
    QString _text;
    JobState _findJob;
    JobState _detectorJob;
    std::optional<QString> _status;
    bool _detectorNeeded = false;
    std::optional<QString> _pending;
    std::optional<SamInstallProgress> _installProgress;
    std::shared_ptr<SamInstallCancel> _installCancel;
    std::unique_ptr<MaskFindPresetStore> _store;
    qreal _rowWidth = 0;
    QVariantList _chips;
    QVariantList _menuItems;
    QString _menuTitle;
    qreal _chipsWidth = 0;
    bool _closed = false;
    std::shared_ptr<bool> _alive;
};

} // namespace zorv
