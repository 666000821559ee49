/*
 * Runs the find bar of the mask editor: a text becomes detector hits on the current frame, and
 * those become objects in the session. find() checks the query first; when the detector is not
 * installed it keeps the query and shows an offer, download() starts installDetector(), and a
 * finished install runs the kept query through find(). The coroutines hold their own copy of the
 * _alive flag and test it after waiting, before they touch a member, since the controller may be
 * destroyed meanwhile. A bar that is closed but not destroyed still ends its jobs, yet drops their
 * results. Preset chips are a separate path: whatever changes labels or room leads to
 * updateChips().
 */
#include "masks/mask_find_bar_controller.h"

#include "core/log_manager.h"
#include "core/translations.h"
#include "masks/mask_editor_operations.h"
#include "masks/mask_editor_session.h"
#include "masks/mask_find_presets_dialog.h"
#include "masks/sam_client.h"
#include "ui/app_typography.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// Added to a label's width both when chips are counted and when they are laid out, so the two
// agree on a chip's size.
constexpr qreal kChipPadding = 30;
// Kept free for the menu as long as more presets follow the chip being placed.
constexpr qreal kMenuRoom = 64;
constexpr qreal kBytesPerMiB = 1048576.0;

// Rounds to the nearest whole MiB: 1572864 bytes are 1.5 MiB and give "2".
QString mibText(qint64 bytes)
{
    return QString::number(std::llround(double(bytes) / kBytesPerMiB));
}

} // namespace

// The editor and the generation job are used at once and must not be null. The editor's session
// must exist by now for its changes to reach the bar. An empty installer or store opener is
// replaced by the real service.
MaskFindBarController::MaskFindBarController(MaskEditorHost *editor, MaskFrameHost *frame, const JobState *generation,
                                             Installer install, StoreOpener openStore, ChoiceDialogService *dialogs,
                                             QObject *parent)
    : QObject(parent)
    , _editor(editor)
    , _frame(frame)
    , _dialogs(dialogs)
    , _generation(generation)
    , _install(std::move(install))
    , _openStore(std::move(openStore))
    , _alive(std::make_shared<bool>(true))
{
    if (!_install)
        _install = [](std::shared_ptr<SamInstallCancel> cancel, SamInstallProgressCallback progress) {
            return SamInstallService::installDetector(/*settings=*/nullptr, std::move(cancel), std::move(progress));
        };
    if (!_openStore)
        _openStore = [](QString *error) { return MaskFindPresetStore::open(error); };
    if (MaskEditorSession *session = _editor->session())
        connect(session, &MaskEditorSession::changed, this, &MaskFindBarController::stateChanged);
    connect(_generation, &JobState::runningChanged, this, &MaskFindBarController::stateChanged);
    connect(&_findJob, &JobState::runningChanged, this, &MaskFindBarController::stateChanged);
    // The menu title is translated text, so a new language rebuilds the chips.
    connect(&Translations::instance(), &Translations::localeChanged, this, &MaskFindBarController::updateChips);
    updateChips();
}

// Coroutines still waiting share the flag and outlive this object. It drops before the cancel, so
// a progress call made from within the cancel would already be ignored.
MaskFindBarController::~MaskFindBarController()
{
    *_alive = false;
    if (_installCancel)
        _installCancel->cancel();
}

// Nothing here sets _closed back. A running install keeps its token until installDetector()
// resumes and clears it; a running search goes on, but its hits are dropped.
void MaskFindBarController::close()
{
    _closed = true;
    if (_installCancel)
        _installCancel->cancel();
}

// The order matters: an editor that cannot detect hides the install offer too. A set
// _installCancel doubles as the sign that an install is running.
QString MaskFindBarController::mode() const
{
    if (!_editor->canDetect())
        return u"unavailable"_s;
    if (_detectorNeeded)
        return _installCancel ? u"installing"_s : u"prompt"_s;
    return u"field"_s;
}

void MaskFindBarController::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    emit textChanged();
    emit stateChanged();  // the scan tooltip names the last find text
}

// Serves the button only. find() makes its own checks, because findNow() and the end of an install
// reach it without asking here.
bool MaskFindBarController::findEnabled() const
{
    return _editor->canDetect() && _frame->frameReady() && !_generation->running() && !_findJob.running();
}

// Only an unset status gives the hint; a status set to an empty text stays empty.
QString MaskFindBarController::statusText() const
{
    return _status.value_or(t(u"mask_editor_find_hint"_s));
}

void MaskFindBarController::setStatus(std::optional<QString> status)
{
    _status = std::move(status);
    emit stateChanged();
}

// Reads the field's present text, not the query last searched for. The fallback gives the scan a
// text even when the field is empty.
QString MaskFindBarController::lastFindText() const
{
    const QString normalized = MaskEditorSession::findText(_text);
    return normalized.isEmpty() ? u"person"_s : normalized;
}

// ---- scan switch -------------------------------------------------------------------------

bool MaskFindBarController::scanChecked() const
{
    const MaskEditorSession *session = _editor->session();
    // While keep is on the switch shows off, though the session still holds its scan text; it
    // shows on again once keep ends.
    return session && session->scan() && !session->keep();
}

bool MaskFindBarController::scanEnabled() const
{
    const MaskEditorSession *session = _editor->session();
    return session && _editor->canScan() && !session->keep() && !_generation->running();
}

QString MaskFindBarController::scanTooltip() const
{
    const MaskEditorSession *session = _editor->session();
    if (!_editor->canScan())
        return t(u"mask_editor_scan_update_engine"_s);
    if (session && session->keep())
        return t(u"mask_editor_scan_remove_only"_s);
    // A scan already set names its own text, which can differ from what has been typed since.
    const QString text = session && session->scan() ? *session->scan() : lastFindText();
    return t(u"mask_editor_scan_tooltip"_s, {{u"text"_s, text}});
}

void MaskFindBarController::setScan(bool on)
{
    MaskEditorSession *session = _editor->session();
    if (!session || !scanEnabled())
        return;
    if (!on) {
        session->setScan(std::nullopt);
    } else if (!SamInstallService::isDetectorInstalled()) {
        // The session's scan is left as it was. The install does not turn it on, so the switch has
        // to be set again afterwards.
        showDetectorPrompt();
    } else {
        session->setScan(lastFindText());
    }
    emit stateChanged();  // the switch shows the session's value, also when it stayed off
}

// ---- detector ----------------------------------------------------------------------------

void MaskFindBarController::showDetectorPrompt(std::optional<QString> pending)
{
    _detectorNeeded = true;
    _pending = std::move(pending);
    emit stateChanged();
}

void MaskFindBarController::notNow()
{
    // The offer cannot be dismissed during an install, since mode() reports "installing" only
    // while _detectorNeeded is set.
    if (_installCancel)
        return;
    _detectorNeeded = false;
    _pending.reset();
    emit stateChanged();
}

QString MaskFindBarController::installText() const
{
    if (!_installProgress)
        return t(u"mask_editor_connecting"_s);
    switch (_installProgress->phase) {
    case SamInstallPhase::Downloading:
        return t(u"mask_editor_downloading_mb"_s, {{u"received"_s, mibText(_installProgress->received)},
                                                   {u"total"_s, mibText(_installProgress->total)}});
    case SamInstallPhase::Extracting:
        return t(u"mask_editor_installing"_s);
    // These phases share the text shown before the first progress report. With no default case, a
    // compiler can warn when a phase is added.
    case SamInstallPhase::Environment:
    case SamInstallPhase::Done:
        break;
    }
    return t(u"mask_editor_connecting"_s);
}

// Extraction is not interrupted from the bar's cancel button, but close() and the destructor
// cancel in any phase.
bool MaskFindBarController::installCancellable() const
{
    return _installCancel && !(_installProgress && _installProgress->phase == SamInstallPhase::Extracting);
}

void MaskFindBarController::cancelInstall()
{
    if (installCancellable())
        _installCancel->cancel();
}

void MaskFindBarController::download()
{
    if (!_installCancel && _detectorNeeded)
        QCoro::connect(installDetector(), this, [] {});
}

// Takes one install from token to outcome. The token is stored before the first signal, so mode()
// already answers "installing" when listeners ask.
QCoro::Task<void> MaskFindBarController::installDetector()
{
    if (_installCancel)
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const auto token = std::make_shared<SamInstallCancel>();
    _installCancel = token;
    _installProgress.reset();
    _detectorJob.begin();
    _detectorJob.setProgress(-1.0);
    emit stateChanged();
    SamInstallProgressCallback onProgress = [this, alive](const SamInstallProgress &progress) {
        // The flag must be tested first, because the other two conditions read members of an
        // object that may be gone.
        if (!*alive || _closed || !_editor->isOpen())
            return;
        _installProgress = progress;
        // A fraction exists only while downloading with a known total: 50 of 200 bytes give 0.25.
        // Otherwise -1 stands for unknown progress.
        const bool known = progress.phase == SamInstallPhase::Downloading && progress.total > 0;
        _detectorJob.setProgress(known ? double(progress.received) / double(progress.total) : -1.0);
        emit stateChanged();
    };

    // The handlers only record how the install ended, so all three endings share the cleanup
    // below.
    enum class Outcome { Installed, Cancelled, Failed } outcome = Outcome::Failed;
    QString failure;
    try {
        auto installing = _install(token, onProgress);
        co_await std::move(installing);
        outcome = Outcome::Installed;
    } catch (const SamInstallCancelled &) {
        outcome = Outcome::Cancelled;
    } catch (const SamInstallException &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!*alive)
        co_return;
    // Done before the closed check, so a bar closed during the install does not leave the job
    // running or the token set.
    _installCancel.reset();
    _detectorJob.finish(outcome == Outcome::Installed   ? JobOutcome::success()
                        : outcome == Outcome::Cancelled ? JobOutcome::failure({}, u"cancelled"_s)
                                                        : JobOutcome::failure(failure));
    if (_closed || !_editor->isOpen())
        co_return;
    _installProgress.reset();
    switch (outcome) {
    case Outcome::Installed: {
        // Copied because _pending is cleared before the search starts. find() tests for the
        // detector again and brings the offer back if it is still not installed.
        const std::optional<QString> pending = _pending;
        _detectorNeeded = false;
        _pending.reset();
        emit stateChanged();
        if (pending) {
            auto finding = find(*pending);
            co_await std::move(finding);
        }
        break;
    }
    // The pending text is kept as well, so another download still ends in the search that was
    // asked for.
    case Outcome::Cancelled:
        emit stateChanged();  // the offer stays
        break;
    case Outcome::Failed:
        // Seen once the offer is dismissed.
        setStatus(failure);
        break;
    }
}

// ---- find --------------------------------------------------------------------------------

void MaskFindBarController::findNow(const QString &text)
{
    QCoro::connect(find(text), this, [] {});
}

// The text is taken by value because the coroutine can outlive the caller's string. An empty query
// or a busy, closed or unready editor ends it without a message.
QCoro::Task<void> MaskFindBarController::find(QString text)
{
    const QString query = MaskEditorSession::findText(text);
    if (query.isEmpty())
        co_return;
    MaskEditorSession *session = _editor->session();
    const std::shared_ptr<SamBackend> backend = _editor->backend();
    if (!session || !backend || !_frame->frameReady() || _findJob.running() || _generation->running() || _closed)
        co_return;
    // Tested before the detector, so that nobody is led into a download for a query it cannot
    // take.
    if (const QStringList foreign = MaskEditorSession::nonEnglishTerms(query); !foreign.isEmpty()) {
        setStatus(t(u"mask_editor_find_not_english"_s, {{u"words"_s, foreign.join(u", "_s)}}));
        co_return;
    }
    if (!SamInstallService::isDetectorInstalled()) {
        showDetectorPrompt(query);
        co_return;
    }

    const std::shared_ptr<bool> alive = _alive;
    // Turns null if the session is destroyed while the detector works.
    const QPointer<MaskEditorSession> sessionGuard(session);
    _frame->commitDraft();
    _findJob.begin();
    _findJob.setProgress(-1.0);
    setStatus(t(u"mask_editor_finding"_s, {{u"text"_s, query}}));
    // The hits belong to the image loaded now, while addDetections() writes to whichever frame is
    // current. If the counter reads 7 here and 8 at the reply, the hits are dropped.
    const int load = _frame->loadCounter();

    const auto stillOpen = [this, &alive] { return *alive && !_closed && _editor->isOpen(); };
    JobOutcome outcome = JobOutcome::success();
    try {
        auto detecting = backend->detect(SamInstallService::detectorModelDir(), query);
        const QList<SamDetection> hits = co_await std::move(detecting);
        if (stillOpen() && sessionGuard && _frame->loadCounter() == load) {
            const QList<int> ids = session->addDetections(hits);
            if (session->scan())
                session->setScan(query);  // the scan follows the last find
            // Hits and ids differ, as addDetections() skips overlapping and tiny boxes: three hits
            // with two already marked report a count of 1, and three marked ones report that all
            // are marked.
            if (hits.isEmpty())
                setStatus(t(u"mask_editor_find_nothing"_s, {{u"text"_s, query}}));
            else if (!ids.isEmpty())
                setStatus(t(u"mask_editor_find_found"_s, {{u"count"_s, int(ids.size())}}));
            else
                setStatus(t(u"mask_editor_find_all_marked"_s));
            // Objects are predicted one after the other, and closing the bar stops the rest.
            for (const int id : ids) {
                auto predicting = _frame->predict(id, load);
                co_await std::move(predicting);
                if (!stillOpen())
                    break;
            }
        }
    } catch (const std::exception &error) {
        const QString reason = QString::fromUtf8(error.what());
        LogManager::instance().warning(u"SAM detect failed: "_s + LogManager::singleLine(reason, 1000));
        outcome = JobOutcome::failure(t(u"mask_editor_find_failed"_s, {{u"error"_s, reason}}), reason);
        if (stillOpen())
            setStatus(outcome.userMessage);
    }
    // Runs after success, failure and an early stop alike, also when closed; otherwise the job
    // would stay running and block later searches.
    if (*alive)
        _findJob.finish(outcome);
}

// ---- presets -----------------------------------------------------------------------------

QCoro::Task<void> MaskFindBarController::loadPresets()
{
    QString error;
    std::unique_ptr<MaskFindPresetStore> store = _openStore(&error);
    if (!store) {
        LogManager::instance().warning(u"Mask find presets unavailable: "_s + error);
        co_return;
    }
    if (_closed || !_editor->isOpen())
        co_return;
    _store = std::move(store);
    connect(_store.get(), &MaskFindPresetStore::presetsChanged, this, &MaskFindBarController::updateChips);
    connect(_store.get(), &MaskFindPresetStore::presetsChanged, this, &MaskFindBarController::stateChanged);
    // The store was filled before its signal was connected, so the first list is shown by hand.
    updateChips();
    emit stateChanged();
}

QList<MaskFindPreset> MaskFindBarController::presets() const
{
    return _store ? _store->items() : MaskFindPresetStore::defaults();
}

qreal MaskFindBarController::labelWidth(const QString &label)
{
    // The font the chip draws its label in; whole pixels, so that the label is never cut by rounding.
    const QFontMetricsF metrics(AppTypography::text14Medium().font());
    // An advance of 41.3 gives 42 + 1 = 43; the cap bounds long labels.
    return std::min(std::ceil(metrics.horizontalAdvance(label)) + 1, kChipMaxWidth);
}

// Returns how many leading presets become chips. For width 300 the budget is min(195, 222) = 195.
// With three labels of 50, the first needs 50 + 30 + 64 = 144 and leaves 115; the second needs 144
// again, so the answer is 1. With only two labels the second needs 80 and both fit.
int MaskFindBarController::chipsThatFit(const QList<qreal> &labelWidths, qreal width)
{
    qreal budget = std::min(0.65 * width, width - 78);
    const int n = int(labelWidths.size());
    for (int i = 0; i < n; ++i) {
        const qreal w = std::min(labelWidths[i], kChipMaxWidth);
        // Room for the "+N" menu unless this is the last preset.
        const qreal need = w + kChipPadding + (i + 1 < n ? kMenuRoom : 0);
        if (budget < need)
            return i;
        budget -= w + kChipPadding;
    }
    return n;
}

void MaskFindBarController::setPresetRowWidth(qreal width)
{
    // qFuzzyCompare does not work against zero, hence the 1 added to both sides.
    if (qFuzzyCompare(width + 1, _rowWidth + 1))
        return;
    _rowWidth = width;
    updateChips();
}

int MaskFindBarController::chipCount() const
{
    QList<qreal> widths;
    for (const MaskFindPreset &preset : presets())
        widths << labelWidth(preset.displayLabel());
    return chipsThatFit(widths, _rowWidth);
}

// Splits the presets into placed chips and menu entries, keeping their order, and signals only
// when the result differs, so small width changes stay quiet.
void MaskFindBarController::updateChips()
{
    constexpr qreal spacing = 6;
    const QList<MaskFindPreset> all = presets();
    const int k = chipCount();
    QVariantList chips;
    QVariantList menu;
    qreal x = 0;
    for (int i = 0; i < all.size(); ++i) {
        QVariantMap entry{{u"label"_s, all[i].displayLabel()}, {u"text"_s, all[i].text}};
        if (i < k) {
            const qreal width = labelWidth(entry.value(u"label"_s).toString()) + kChipPadding;
            entry.insert(u"x"_s, x);
            entry.insert(u"width"_s, width);
            // Chips 73 and 60 wide start at 0 and 79 and leave x at 145; without the trailing gap
            // the row is 139 wide.
            x += width + spacing;
            chips << entry;
        } else {
            menu << entry;
        }
    }
    // No menu has no title. Beside chips it counts the rest, as in "+3"; when not even one chip
    // fits, it gets a name instead.
    const QString title = menu.isEmpty() ? QString()
        : k > 0                          ? u"+"_s + QString::number(menu.size())
                                         : t(u"mask_preset_menu"_s);
    const qreal width = chips.isEmpty() ? 0 : x - spacing;
    if (chips == _chips && menu == _menuItems && title == _menuTitle && qFuzzyCompare(width + 1, _chipsWidth + 1))
        return;
    _chips = chips;
    _menuItems = menu;
    _menuTitle = title;
    _chipsWidth = width;
    emit chipsChanged();
}

bool MaskFindBarController::manageEnabled() const
{
    return _store && !_findJob.running();
}

void MaskFindBarController::managePresets(QQuickItem *context)
{
    if (_store && !_findJob.running())
        QCoro::connect(manage(context), this, [] {});
}

// The dialog works on the store itself, so its edits reach the chips through presetsChanged, not
// through this coroutine.
QCoro::Task<void> MaskFindBarController::manage(QQuickItem *context)
{
    const std::shared_ptr<bool> alive = _alive;
    auto showing = MaskFindPresetsDialog::show(context, _text, _store.get(), _dialogs);
    co_await std::move(showing);
    if (*alive)
        emit stateChanged();
}

} // namespace zorv
