/*
 * Keeps the project explorer's list of input sources in step with the folders on disk, and turns
 * the user's choices into adds, removals and selections. Discovery, an add or a removal changes
 * `_sources`; updateRows() then builds the row maps, compares them with what was last shown and
 * hands them to the row model. File work runs on worker threads inside coroutines, which hold a
 * QPointer to the widget and check it after a wait before they touch members again. Project data,
 * frame lists, locks and dialogs come through injected interfaces, and the null checks let the
 * optional ones be left out.
 */
#include "workspace/input_source_widget.h"

#include "core/background_work.h"
#include "core/file_util.h"
#include "core/logging.h"
#include "core/translations.h"
#include "ui/app_colors.h"
#include "system/file_explorer.h"
#include "ui/dialog_util.h"
#include "workspace/explorer_selection.h"
#include "workspace/input_sources.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>

#include <memory>

namespace zorv {

namespace {

// Marks the explorer keys that belong to input sources, so retranslate() can tell a source shown
// in the detail strip from another kind of selection. Source "input3" has the key "input:input3".
const QString kInputSourceKeyPrefix = QStringLiteral("input:");

QString inputSourceKey(const QString &id)
{
    return kInputSourceKeyPrefix + id;
}

} // namespace

// The name is taken by value because the coroutine suspends at the dialog: a reference could
// outlive the caller's string.
QCoro::Task<bool> StudioInputSourceDialogs::confirmDelete(QQuickItem *context, QString sourceName)
{
    const QString title = t(QStringLiteral("delete_source"));
    const QString text = t(QStringLiteral("delete_selected_source"), {{QStringLiteral("sourceName"), sourceName}});
    const QString cancel = t(QStringLiteral("cancel"));
    const QString remove = t(QStringLiteral("delete"));
    const QColor red = AppColors::error();
    co_return co_await DialogUtil::showConfirmDialog(context, title, text, cancel, remove, red);
}

QCoro::Task<> StudioInputSourceDialogs::showDeleteFailed(QQuickItem *context, QString error)
{
    const QString title = t(QStringLiteral("error"));
    const QString text = t(QStringLiteral("delete_failed"), {{QStringLiteral("error"), error}});
    co_await DialogUtil::showAlertDialog(context, title, text);
}

QCoro::Task<bool> StudioInputSourceDialogs::confirmNon360(QQuickItem *context, QString listText)
{
    MessageDialog dialog;
    dialog.title = t(QStringLiteral("360_image_not_detected_title"));
    dialog.icon = QStringLiteral("alert");
    dialog.body = t(QStringLiteral("360_image_not_detected_files")) + QStringLiteral("\n\n") + listText
                  + QStringLiteral("\n\n") + t(QStringLiteral("360_image_not_detected_hint"));
    dialog.buttons = {DialogButton{t(QStringLiteral("cancel")), QStringLiteral("cancel")},
                      DialogButton{t(QStringLiteral("360_video_continue_anyway")), QStringLiteral("continue"), /*filled=*/true}};
    const QString action = co_await DialogUtil::showMessageDialog(context, dialog);
    // Only the "continue" button counts as a yes; every other outcome of the dialog is a refusal.
    co_return action == QLatin1String("continue");
}

void StudioInputSourceDialogs::openFolder(QString folder)
{
    FileExplorer::openFolder(*_commands, folder);
}

// Translated on each call and not stored, so rows rebuilt after a language change get the new
// text. For a 360 view the number picks the translation key: 5 looks up "360_camera_direction_5".
QString InputSourceEntry::name() const
{
    if (is360Camera)
        return QStringLiteral("360° ") + t(QStringLiteral("360_camera_direction_") + QString::number(number));
    return t(QStringLiteral("input_source_name"), {{QStringLiteral("number"), QString::number(number)}});
}

InputSourceWidget::InputSourceWidget(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , _project(std::move(dependencies.project))
    , _lock(std::move(dependencies.lock))
    , _result(std::move(dependencies.result))
    , _removal(std::move(dependencies.removal))
    , _frameLists(std::move(dependencies.frameLists))
    , _frames(std::move(dependencies.frames))
    , _thumbnail(std::move(dependencies.thumbnail))
    , _panoramaCheck(std::move(dependencies.panoramaCheck))
    , _dialogs(std::move(dependencies.dialogs))
    , _picker(std::move(dependencies.picker))
{
    // With `this` as the receiver, Qt drops the connection when the widget is destroyed.
    connect(&Translations::instance(), &Translations::localeChanged, this, &InputSourceWidget::retranslate);
}

void InputSourceWidget::retranslate()
{
    updateRows();
    // The detail strip holds the texts it was given at selection: a source shown there is given
    // them again in the new language.
    const QString shown = ExplorerSelection::instance().currentKey();
    if (!shown.startsWith(kInputSourceKeyPrefix))
        return;
    // Cuts the prefix off, so "input:input3" gives "input3". If that source has left the list the
    // index is -1 and the strip is left as it is.
    const int index = indexOf(shown.mid(kInputSourceKeyPrefix.size()));
    if (index >= 0)
        showInputDetail(index);
}

// An empty answer finishes the promise that a suspended pickImages() waits on; without it that
// coroutine would never resume. createInputSourceWithImages() then stops, as it goes on only with
// a living widget and at least one file.
InputSourceWidget::~InputSourceWidget()
{
    // Pickers still open answer nothing.
    for (const auto &answer : std::as_const(_pendingPicks))
        answer({});
}

// --- state ------------------------------------------------------------------------------------------

QString InputSourceWidget::projectPath() const
{
    return _project ? _project->projectPath() : QString();
}

QString InputSourceWidget::imageFolder() const
{
    return _project ? _project->sourceImageFolder() : QStringLiteral("input");
}

QMap<QString, QStringList> InputSourceWidget::imageLists() const
{
    return _frameLists ? _frameLists->imageSources() : QMap<QString, QStringList>();
}

// The folder whose subfolders are the sources: project "/p" with image folder "images" gives
// "/p/colmap/images". Built anew on each call, so it follows the project.
QString InputSourceWidget::sourceRoot() const
{
    return projectPath() + QStringLiteral("/colmap/") + imageFolder();
}

bool InputSourceWidget::locked() const
{
    return _lock && _lock->inputsLocked();
}

void InputSourceWidget::showLocked()
{
    if (_lock)
        _lock->showInputsLocked();
}

// Dialogs need a window to open in. `_viewContext` is a QPointer and turns null when the view is
// destroyed; a view that exists but sits in no window counts as off screen too.
bool InputSourceWidget::onScreen() const
{
    return _viewContext && _viewContext->window();
}

int InputSourceWidget::indexOf(const QString &id) const
{
    for (int i = 0; i < _sources.size(); ++i) {
        if (_sources[i].id == id)
            return i;
    }
    return -1;
}

int InputSourceWidget::totalCount(const QString &id) const
{
    return int(imageLists().value(id).size());
}

// Without `_frames` the used count equals the total, so countText() shows one number. With 40
// frames of which 37 are used it shows "37/40".
int InputSourceWidget::usedCount(const QString &id) const
{
    return _frames ? _frames->usedFrameCount(id) : totalCount(id);
}

QString InputSourceWidget::countText(const QString &id) const
{
    const int total = totalCount(id);
    const int used = usedCount(id);
    if (used == total)
        return QString::number(total);
    return QString::number(used) + QLatin1Char('/') + QString::number(total);
}

void InputSourceWidget::setExpanded(bool expanded)
{
    if (_expanded == expanded)
        return;
    _expanded = expanded;
    emit expandedChanged();
}

void InputSourceWidget::setViewContext(QQuickItem *context)
{
    if (_viewContext == context)
        return;
    _viewContext = context;
    emit viewContextChanged();
}

// The pipeline flag matters only for a panorama project; a project that is not one, or none at
// all, is "standard" whatever the flag says.
QString InputSourceWidget::projectKind() const
{
    const bool pano = _project && _project->is360Panorama();
    if (!pano)
        return QStringLiteral("standard");
    return _project->is360V2Pipeline() ? QStringLiteral("360_equirect") : QStringLiteral("360_rig");
}

QVariantList InputSourceWidget::addMenuItems() const
{
    // `label` is a translation key looked up when the menu is read, while `value` is the word that
    // addInput() dispatches on: a new value needs a branch there as well.
    const auto item = [](const QString &value, const QString &label, const QString &icon) {
        return QVariantMap{{QStringLiteral("value"), value},
                           {QStringLiteral("label"), t(label)},
                           {QStringLiteral("icon"), icon}};
    };
    const QString kind = projectKind();
    if (kind == QLatin1String("standard"))
        return {item(QStringLiteral("image"), QStringLiteral("input_source_image"), QStringLiteral("image")),
                item(QStringLiteral("video"), QStringLiteral("input_source_video"), QStringLiteral("video"))};
    if (kind == QLatin1String("360_equirect"))
        return {item(QStringLiteral("360_image"), QStringLiteral("360 Image"), QStringLiteral("globe")),
                item(QStringLiteral("360_video"), QStringLiteral("360_video"), QStringLiteral("globe"))};
    // What remains is the rig kind, which is offered videos only.
    return {item(QStringLiteral("360_video"), QStringLiteral("360_video"), QStringLiteral("globe"))};
}

int InputSourceWidget::totalImages() const
{
    return _totalImages;
}

// Adds up every list the image controller holds, whether or not its id is among `_sources`.
int InputSourceWidget::countImages() const
{
    int total = 0;
    const QMap<QString, QStringList> lists = imageLists();
    for (const QStringList &files : lists)
        total += int(files.size());
    return total;
}

QVariantList InputSourceWidget::rows() const
{
    return _rows;
}

// The list is flat: Qt asks for the children of a row by passing it as parent, and a row has none.
int InputSourceRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant InputSourceRowModel::data(const QModelIndex &index, int role) const
{
    // An index that is out of range, from another model or below a parent gives an empty value
    // instead of a read past the end of `_rows`.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || role != Qt::UserRole)
        return {};
    return _rows.at(index.row());
}

QHash<int, QByteArray> InputSourceRowModel::roleNames() const
{
    return {{Qt::UserRole, QByteArrayLiteral("row")}};
}

// Works in a fixed order: compare ids, cut the tail, update rows in place, append the new ones.
// From [a, b, c] to [a, b] only row 2 is removed; from [a, b, c] to [b, c] the ids differ at
// position 0, so the whole model is reset and views remake their delegates.
void InputSourceRowModel::setRows(const QVariantList &rows)
{
    const auto idAt = [](const QVariantList &list, qsizetype i) { return list.at(i).toMap().value(QStringLiteral("id")); };
    // Only positions present in both lists can be compared by id; whatever lies beyond is a
    // removal or an insertion at the end.
    const qsizetype kept = std::min(_rows.size(), rows.size());
    for (qsizetype i = 0; i < kept; ++i) {
        if (idAt(_rows, i) != idAt(rows, i)) {
            beginResetModel();
            _rows = rows;
            endResetModel();
            return;
        }
    }
    if (rows.size() < _rows.size()) {
        // Qt takes the first and last row inclusively: going from 5 rows to 3 removes rows 3 to 4.
        // The begin call has to come before `_rows` changes and the end call after it, or views
        // lose track of their rows.
        beginRemoveRows({}, int(rows.size()), int(_rows.size()) - 1);
        _rows.resize(rows.size());
        endRemoveRows();
    }
    for (qsizetype i = 0; i < kept; ++i) {
        if (_rows.at(i) != rows.at(i)) {
            _rows[i] = rows.at(i);
            emit dataChanged(index(int(i)), index(int(i)), {Qt::UserRole});
        }
    }
    if (rows.size() > _rows.size()) {
        // The mirror case: going from 3 rows to 5 announces rows 3 to 4 and appends the new list
        // from position 3 on.
        beginInsertRows({}, int(_rows.size()), int(rows.size()) - 1);
        _rows.append(rows.mid(_rows.size()));
        endInsertRows();
    }
}

void InputSourceWidget::updateRows()
{
    // A direct update also serves a queued one: the timer set by notifyImagesChanged() finds the
    // flag cleared and does nothing.
    _refreshQueued = false;
    QVariantList fresh = buildRows();
    const int total = countImages();
    const QString kind = projectKind();
    // Views rebuild their rows only when something they show changed: the image controller
    // reports every frame click, which changes nothing here.
    if (_rowsBuilt && fresh == _rows && total == _totalImages && kind == _shownKind && _lastInputNumber == _shownLast
        && _selectedIndex == _shownSelection)
        return;
    // Makes the first run signal even when there are no sources, since an empty list would
    // otherwise equal the initial `_rows`.
    _rowsBuilt = true;
    _rows = std::move(fresh);
    _rowModel.setRows(_rows);
    // The shown values are stored before the signal, so a slot that reads the properties gets the
    // new state, and one that causes another updateRows() compares against it.
    _totalImages = total;
    _shownKind = kind;
    _shownLast = _lastInputNumber;
    _shownSelection = _selectedIndex;
    emit rowsChanged();
}

QVariantList InputSourceWidget::buildRows() const
{
    // An open result takes the active mark away from the selected row, but `_selectedIndex` is
    // kept, so the mark is back on the first rebuild after the result closes.
    const bool resultOpen = _result && !_result->selectedPly().isEmpty();
    const bool isLocked = locked();
    QVariantList rows;
    rows.reserve(_sources.size());
    for (int i = 0; i < _sources.size(); ++i) {
        const InputSourceEntry &entry = _sources[i];
        rows.append(QVariantMap{
            {QStringLiteral("id"), entry.id},
            {QStringLiteral("name"), entry.name()},
            {QStringLiteral("type"), entry.type},
            {QStringLiteral("is360Camera"), entry.is360Camera},
            {QStringLiteral("trailing"), countText(entry.id)},
            {QStringLiteral("active"), _selectedIndex == i && !resultOpen},
            {QStringLiteral("key"), inputSourceKey(entry.id)},
            {QStringLiteral("canDelete"), !entry.is360Camera && !isLocked},
        });
    }
    return rows;
}

void InputSourceWidget::start()
{
    if (_started || (_project && !_project->ready()))
        return;
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without an
    // owner. `_started` is set there and not here, so a call that came too early leaves the way
    // open for a later one.
    refreshSources();
}

void InputSourceWidget::notifyImagesChanged()
{
    if (_refreshQueued)
        return;
    // Three calls in a row set one timer and cause one rebuild. The timer is bound to `this` and
    // does not fire after the widget is gone.
    _refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        if (_refreshQueued)
            updateRows();
    });
}

// --- discovery --------------------------------------------------------------------------------------

QCoro::Task<> InputSourceWidget::refreshSources()
{
    // Set before the first wait, so a start() during a running discovery does not begin a second
    // one.
    _started = true;
    _sources.clear();
    updateRows();
    co_await discover();
}

void InputSourceWidget::refresh()
{
    refreshSources();
}

QCoro::Task<> InputSourceWidget::discover()
{
    // The project, root and kind are read before the first wait and used throughout, so a scan of
    // one project is not mixed with the path of another opened meanwhile.
    QPointer<InputSourceWidget> self(this);
    const QString project = projectPath();
    const QString root = sourceRoot();
    const QString kind = projectKind();
    QFuture<SourceRootScan> scanning = runInBackground(&scanSourceRoot, root);
    const SourceRootScan scan = co_await scanning;
    if (!self)
        co_return;

    // Begins below zero so that loose images in a root without numbered folders ask for number 0.
    // With folders numbered 0 and 3, they ask for 4.
    int highest = -1;
    if (scan.exists) {
        for (const QString &folder : scan.folders) {
            if (const std::optional<int> number = inputSourceNumber(folder)) {
                highest = std::max(highest, *number);
                // The loop waits for frames between folders, and an add or another discovery may
                // have listed this folder in that time. Its number still counts towards `highest`.
                if (indexOf(folder) >= 0)
                    continue;
                _sources.append(InputSourceEntry{folder, QStringLiteral("Image"), *number, false});
            } else if (const std::optional<int> k = panoCameraNumber(folder)) {
                if (indexOf(folder) >= 0)
                    continue;
                // A camera direction is not a source number, so it leaves `highest` alone.
                _sources.append(InputSourceEntry{folder, QStringLiteral("360Camera"), *k, true});
            } else {
                continue;
            }
            // Shows the row before its frames are loaded; the count follows once the lists are
            // filled and the rows are rebuilt.
            updateRows();
            if (_frameLists)
                co_await _frameLists->loadImagesForSource(folder, project);
            if (!self)
                co_return;
        }

        // Loose images go into a new source of their own; a rig project leaves them where they are.
        if (!scan.looseImages.isEmpty() && kind != QLatin1String("360_rig")) {
            const bool keepNames = kind == QLatin1String("standard");
            // Unlike an add by the user, this moves the files: left in the root, they would be
            // found as loose images again by the next discovery.
            QFuture<NewSourceCopy> moving = QtConcurrent::run(&copyIntoNewSource, project, root, highest + 1,
                                                              scan.looseImages, keepNames, /*moveOriginals=*/true);
            const NewSourceCopy moved = co_await moving;
            if (!self)
                co_return;
            if (!moved.ok()) {
                qCWarning(lcWorkspace) << "loose images were not all moved into a new source:" << moved.error;
            } else {
                // The list is stored as given, without a reload, so it is sorted here first.
                QStringList copies = moved.copies;
                std::sort(copies.begin(), copies.end());
                _sources.append(InputSourceEntry{moved.id, QStringLiteral("Image"), moved.number, false});
                if (_frames)
                    _frames->setSourceImages(moved.id, copies);
                highest = moved.number;
            }
        }
    }
    // With no numbered source this gives 0, and the next add by the user asks for 1.
    _lastInputNumber = std::max(highest, 0);
    // Only a widget without a selection gets the first source; a refresh keeps the index the user
    // had.
    if (!_sources.isEmpty() && !_selectedIndex)
        selectSource(0);
    updateRows();
    if (_project)
        co_await _project->loadDirectoryTree();
    if (self)
        emit sourcesSettled();
}

// --- rows ---------------------------------------------------------------------------------------------

void InputSourceWidget::selectSource(int index)
{
    // Runs before the range check, so even an index outside the list closes the open result. It
    // also has to precede updateRows(), which marks no row active while a result is open.
    if (_result)
        _result->closeResult();
    if (index < 0 || index >= _sources.size())
        return;
    _selectedIndex = index;
    if (_frames)
        _frames->selectSource(_sources[index].id);
    updateRows();
}

void InputSourceWidget::showInputDetail(int index)
{
    if (index < 0 || index >= _sources.size())
        return;
    // A reference into `_sources`, good only because nothing here waits or changes the list.
    const InputSourceEntry &entry = _sources[index];
    const int total = totalCount(entry.id);
    const int used = usedCount(entry.id);
    const QString detail = used == total
                               ? t(QStringLiteral("explorer.input_images"), {{QStringLiteral("total"), QString::number(total)}})
                               : t(QStringLiteral("explorer.input_used"), {{QStringLiteral("used"), QString::number(used)},
                                                                           {QStringLiteral("total"), QString::number(total)}});
    ExplorerSelection::instance().select(ExplorerDetail{inputSourceKey(entry.id), entry.name(), detail});
}

void InputSourceWidget::selectWithDetail(int index)
{
    selectSource(index);
    showInputDetail(index);
}

// Lists and selects without calling loadImagesForSource(): the row's count is what the frame lists
// already hold for the id.
void InputSourceWidget::addNewSource(const QString &id, int number, const QString &type)
{
    _sources.append(InputSourceEntry{id, type, number, false});
    _lastInputNumber = number;
    _selectedIndex = int(_sources.size()) - 1;
    selectSource(*_selectedIndex);
    updateRows();
}

void InputSourceWidget::openInFolder(int index)
{
    if (index < 0 || index >= _sources.size())
        return;
    // An empty path means the id could not be joined to the root; nothing is opened then.
    const QString folder = joinSingleComponent(sourceRoot(), _sources[index].id);
    if (!folder.isEmpty())
        _dialogs->openFolder(QDir::toNativeSeparators(folder));
}

bool InputSourceWidget::mayOpenAddMenu()
{
    if (!locked())
        return true;
    showLocked();
    return false;
}

void InputSourceWidget::remove(int index)
{
    removeInputSource(index);
}

QCoro::Task<> InputSourceWidget::removeInputSource(int index)
{
    QPointer<InputSourceWidget> self(this);
    if (locked()) {
        showLocked();
        co_return;
    }
    if (index < 0 || index >= _sources.size())
        co_return;
    // A copy, since the list can change during the waits below and a reference or the index could
    // then point at another source.
    const InputSourceEntry entry = _sources[index];
    const QString project = projectPath();
    const QString imageFolder = this->imageFolder();
    // Asked before the user confirms, so nobody is asked about a source whose frames may not go.
    if (_removal) {
        const QStringList files = imageLists().value(entry.id);
        const bool allowed = co_await _removal->canRemoveFrames(_viewContext, files);
        if (!self || !allowed)
            co_return;
    }
    // The view may have closed during the check. Without a window the question cannot be put, and
    // nothing is deleted unasked.
    if (!onScreen())
        co_return;
    const bool confirmed = co_await _dialogs->confirmDelete(_viewContext, entry.name());
    if (!self || !confirmed)
        co_return;

    QString failure;
    QFuture<QString> deleting = QtConcurrent::run(&deleteSourceFolder, sourceRoot(), entry.id);
    failure = co_await deleting;
    if (!self)
        co_return;
    // The exclusions are touched only after the folder is gone: a failed delete keeps them along
    // with the files they refer to.
    if (failure.isEmpty() && _removal) {
        const bool ok = co_await _removal->deleteFrameExclusions(project, imageFolder, entry.id);
        if (!self)
            co_return;
        if (!ok)
            failure = QStringLiteral("could not update the excluded frames of %1").arg(entry.id);
    }
    // The entry stays listed after a failure, and the settled signal is sent all the same, so a
    // listener is not left waiting.
    if (!failure.isEmpty()) {
        qCWarning(lcWorkspace) << "removing input source" << entry.id << "failed:" << failure;
        if (onScreen())
            co_await _dialogs->showDeleteFailed(_viewContext, failure);
        if (self)
            emit sourcesSettled();
        co_return;
    }

    const QString key = inputSourceKey(entry.id);
    // Clears the detail strip only if it still shows this source; another selection made meanwhile
    // stays.
    ExplorerSelection::instance().clearIf([&key](const QString &current) { return current == key; });
    // The list may have changed while the dialogs were open: find the entry again.
    const int at = indexOf(entry.id);
    if (at >= 0) {
        _sources.removeAt(at);
        if (_frames)
            _frames->removeSourceImages(entry.id);
        if (_selectedIndex) {
            // Keeps the selection on the same source. With index 3 selected, removing 1 makes it 2
            // and removing 5 leaves it at 3. Removing 3 itself selects the first source, or clears
            // the selection when the list is empty.
            if (*_selectedIndex == at) {
                if (_sources.isEmpty()) {
                    _selectedIndex.reset();
                    if (_frames)
                        _frames->clearSourceSelection();
                } else {
                    selectSource(0);
                }
            } else if (at < *_selectedIndex) {
                _selectedIndex = *_selectedIndex - 1;
            }
        }
    }
    updateRows();
    if (_project)
        co_await _project->loadDirectoryTree();
    if (self)
        emit sourcesSettled();
}

// --- adding ---------------------------------------------------------------------------------------------

void InputSourceWidget::add(const QString &kind)
{
    addInput(kind);
}

QCoro::Task<> InputSourceWidget::addInput(QString kind)
{
    if (locked()) {
        showLocked();
        co_return;
    }
    if (kind == QLatin1String("image") || kind == QLatin1String("360_image")) {
        co_await createInputSourceWithImages();
    } else if (kind == QLatin1String("video") || kind == QLatin1String("360_video")) {
        if (_videoAdder)
            _videoAdder->addVideos(kind);
        else
            qCWarning(lcWorkspace) << "adding videos is not available in this studio yet:" << kind;
    }
}

QCoro::Task<QStringList> InputSourceWidget::pickImages()
{
    // A picker that was set takes precedence and is asked even when the panel is off screen; only
    // the view's own picker needs a window.
    if (_picker)
        co_return co_await _picker->pickImages(_viewContext);
    if (!onScreen())
        co_return QStringList();
    // Shared because std::function must be copyable and a QPromise can only be moved.
    auto promise = std::make_shared<QPromise<QStringList>>();
    QFuture<QStringList> picked = promise->future();
    promise->start();
    const int requestId = _nextPickId++;
    // Stored before the signal goes out: a slot may answer at once, and an id not yet in the map
    // would be ignored, leaving the wait below without an end.
    _pendingPicks.insert(requestId, [promise](QStringList files) {
        promise->addResult(files);
        promise->finish();
    });
    emit imagePickRequested(requestId);
    co_return co_await picked;
}

void InputSourceWidget::answerImagePick(int requestId, const QVariantList &files)
{
    // Taking the entry out makes an answer count once: a second one for the same id, or one for an
    // unknown id, finds an empty function and returns. A view whose picker was cancelled must
    // still answer with an empty list, or the add stays suspended.
    const auto answer = _pendingPicks.take(requestId);
    if (!answer)
        return;
    QStringList paths;
    for (const QVariant &file : files) {
        const QUrl url = file.toUrl();
        const QString path = url.isLocalFile() ? url.toLocalFile() : file.toString();
        // Entries without a path on disk are skipped.
        if (!path.isEmpty() && !path.contains(QLatin1String("://")))
            paths.append(path);
    }
    answer(paths);
}

QCoro::Task<> InputSourceWidget::createInputSourceWithImages()
{
    QPointer<InputSourceWidget> self(this);
    if (locked()) {
        showLocked();
        co_return;
    }
    const QStringList picked = co_await pickImages();
    if (!self || picked.isEmpty())
        co_return;
    // Read after the picker has closed, so the check and the naming follow the project as it is
    // now.
    const QString kind = projectKind();
    if (kind == QLatin1String("360_equirect")) {
        const bool confirmed = co_await confirmNon360Images(picked);
        if (!self || !confirmed)
            co_return;
    }
    // Taken in one step after the picker and the check, so two adds never share a number.
    _lastInputNumber += 1;
    // Copied to a local because another add may raise `_lastInputNumber` while this one is
    // copying.
    const int asked = _lastInputNumber;
    const QString project = projectPath();
    const QString root = sourceRoot();
    const bool keepNames = kind == QLatin1String("standard");
    QFuture<NewSourceCopy> copying = QtConcurrent::run(&copyIntoNewSource, project, root, asked, picked, keepNames,
                                                       /*moveOriginals=*/false);
    const NewSourceCopy copy = co_await copying;
    if (!self)
        co_return;
    // The folder may have got a higher number than asked for: asked 4 and created as 6, the next
    // add asks for 7. This comes before the error check because a partly filled folder occupies
    // its number too.
    if (copy.folderCreated)
        _lastInputNumber = std::max(_lastInputNumber, copy.number);
    if (!copy.ok()) {
        // The folder keeps what was copied and is listed by the next discovery.
        qCWarning(lcWorkspace) << "adding images stopped:" << copy.error;
        updateRows();
        emit sourcesSettled();
        co_return;
    }
    // Listed before the frames load, so the new row appears as soon as the copy is done.
    _sources.append(InputSourceEntry{copy.id, QStringLiteral("Image"), copy.number, false});
    _selectedIndex = int(_sources.size()) - 1;
    updateRows();
    if (_frameLists)
        co_await _frameLists->loadImagesForSource(copy.id, project);
    if (!self)
        co_return;
    // Sources may have come or gone during the load, so the index is looked up again.
    // selectSource() also closes an open result and passes the choice to the frame strip, which
    // setting `_selectedIndex` above did not.
    const int at = indexOf(copy.id);
    if (at >= 0)
        selectSource(at);
    if (_project)
        co_await _project->loadDirectoryTree();
    if (!self)
        co_return;
    const QStringList listed = imageLists().value(copy.id);
    if (!listed.isEmpty() && _thumbnail) {
        // A thumbnail that cannot be made leaves the source added.
        (void)co_await _thumbnail->saveImageAsThumbnail(listed.first());
    }
    if (self)
        emit sourcesSettled();
}

QString InputSourceWidget::non360ListText(const QList<Non360Report> &reports)
{
    QStringList lines;
    for (int i = 0; i < reports.size() && i < 5; ++i) {
        const Non360Report &report = reports[i];
        lines.append(QStringLiteral("• ") + QFileInfo(report.path).fileName() + QStringLiteral("  (")
                     + aspectRatioText(report.aspectRatio, t(QStringLiteral("unknown"))) + QLatin1Char(')'));
    }
    QString text = lines.join(QLatin1Char('\n'));
    // Seven reports give five lines followed by "… +2"; exactly five give no extra line.
    if (reports.size() > 5)
        text += QStringLiteral("\n… +") + QString::number(reports.size() - 5);
    return text;
}

// True means the add may go on: there is nothing to check, no check is set, every picture passed,
// or the user chose to continue.
QCoro::Task<bool> InputSourceWidget::confirmNon360Images(QStringList paths)
{
    QPointer<InputSourceWidget> self(this);
    if (paths.isEmpty() || !_panoramaCheck)
        co_return true;
    const QList<Non360Report> reports = co_await _panoramaCheck->findNon360Images(paths);
    if (!self)
        co_return false;
    if (reports.isEmpty())
        co_return true;
    // Doubtful pictures need the user's word; with no window to ask in, the answer is no and the
    // add ends before anything is copied.
    if (!onScreen())
        co_return false;
    co_return co_await _dialogs->confirmNon360(_viewContext, non360ListText(reports));
}

} // namespace zorv
