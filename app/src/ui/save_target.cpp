#include "ui/save_target.h"

#include "core/platform_paths.h"
#include "core/translations.h"
#include "ui/app_colors.h"
#include "ui/dialog_util.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QStorageInfo>

namespace zorv {

using namespace Qt::StringLiterals;

QList<QObject *> qtDialogsOf(QObject *dialog)
{
    QList<QObject *> dialogs;
    if (!dialog)
        return dialogs;
    // Qt builds the dialog it shows beneath `dialog` and moves it to the window once shown.
    QList<QObject *> candidates = dialog->findChildren<QObject *>();
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (qobject_cast<QQuickWindow *>(window))
            candidates += window->children();
    }
    for (QObject *candidate : std::as_const(candidates)) {
        if ((candidate->inherits("QQuickFileDialogImpl") || candidate->inherits("QQuickFolderDialogImpl"))
            && !dialogs.contains(candidate))
            dialogs.append(candidate);
    }
    return dialogs;
}

namespace {

// Qt's own file dialog shown for `dialog`. Only one is open at a time (it is modal), so the
// shown one is the dialog's.
QObject *shownFileDialog(QObject *dialog)
{
    QObject *hidden = nullptr;
    for (QObject *popup : qtDialogsOf(dialog)) {
        if (!popup->inherits("QQuickFileDialogImpl"))
            continue;
        if (popup->property("visible").toBool())
            return popup;
        hidden = hidden ? hidden : popup;
    }
    return hidden;
}

QQuickItem *childNamed(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = childNamed(child, name))
            return found;
    }
    return nullptr;
}

QQuickItem *firstOfType(QQuickItem *root, const char *className)
{
    if (!root || root->inherits(className))
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = firstOfType(child, className))
            return found;
    }
    return nullptr;
}

// The name field of Qt's dialog `shown`: in its footer, a sibling of its list under the popup's item.
QObject *nameField(QObject *shown)
{
    auto *content = shown ? shown->property("contentItem").value<QQuickItem *>() : nullptr;
    return childNamed(content ? content->parentItem() : nullptr, u"fileNameTextField"_s);
}

} // namespace

QString SaveTarget::localPath(const QUrl &answer)
{
    if (answer.isLocalFile())
        return QDir::cleanPath(answer.toLocalFile());
    if (answer.scheme().isEmpty() && QDir::isAbsolutePath(answer.path()))
        return QDir::cleanPath(answer.path());
    return {};
}

QUrl SaveTarget::compose(const QUrl &selectedFile, const QUrl &folder, const QString &typedName, const QString &suffix)
{
    const QString shown = localPath(folder);
    const QString name = typedName.trimmed();
    QString path;
    if (!name.isEmpty()) {
        // "~" starts a path in the home folder, as in a terminal.
        const QString expanded =
            name == u"~"_s || name.startsWith(u"~/"_s) ? PlatformPaths::userProfile() + name.mid(1) : name;
        if (QDir::isAbsolutePath(expanded))
            path = QDir::cleanPath(expanded);
        else if (!shown.isEmpty())
            path = QDir::cleanPath(QDir(shown).filePath(name));
    } else if (!localPath(selectedFile).isEmpty()) {
        // A file the list highlights in the folder shown; a folder, or a file of a folder the user
        // has left, names nothing.
        const QFileInfo highlighted(localPath(selectedFile));
        if (!highlighted.isDir() && (shown.isEmpty() || QDir::cleanPath(highlighted.absolutePath()) == shown))
            path = QDir::cleanPath(highlighted.absoluteFilePath());
    }
    if (path.isEmpty())
        return shown.isEmpty() ? QUrl() : QUrl::fromLocalFile(shown);
    const QString ending = u'.' + suffix;
    if (!suffix.isEmpty() && !QFileInfo(path).isDir() && !path.endsWith(ending, Qt::CaseInsensitive))
        path += ending;
    return QUrl::fromLocalFile(path);
}

QString SaveTarget::filterSuffix(const QStringList &nameFilters)
{
    static const QRegularExpression patterns(u"\\(([^)]*)\\)"_s);
    static const QRegularExpression oneExtension(u"^\\*\\.([^*?\\[\\].]+)$"_s);
    QString suffix;
    for (const QString &filter : nameFilters) {
        const QRegularExpressionMatch inner = patterns.match(filter);
        const QString list = inner.hasMatch() ? inner.captured(1) : filter;
        for (const QString &pattern : list.split(u' ', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = oneExtension.match(pattern);
            if (!match.hasMatch())
                return {};
            if (suffix.isEmpty())
                suffix = match.captured(1);
            else if (suffix.compare(match.captured(1), Qt::CaseInsensitive) != 0)
                return {};
        }
    }
    return suffix;
}

QString SaveTarget::pickedName(const QUrl &selectedFile, const QUrl &folder)
{
    const QFileInfo picked(localPath(selectedFile));
    if (!picked.isFile() || localPath(folder).isEmpty() || QDir::cleanPath(picked.absolutePath()) != localPath(folder))
        return {};
    return picked.fileName();
}

QObject *SaveTarget::watchPicks(QObject *dialog)
{
    QObject *shown = shownFileDialog(dialog);
    auto *list = shown ? shown->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!list || !list->window())
        return nullptr;
    if (auto *watcher = list->findChild<SavePickWatcher *>(QString(), Qt::FindDirectChildrenOnly))
        return watcher;
    return new SavePickWatcher(list);
}

namespace {

// The address of the entry whose row lies under `point` (in `list`'s coordinates). The list also
// keeps an item of its own over the current row (where a highlight would be drawn), made after the
// rows: the row is the child that carries an address, not the topmost child.
QUrl entryAt(QQuickItem *list, QPointF point)
{
    auto *content = list->property("contentItem").value<QQuickItem *>();
    if (!content)
        return {};
    const QPointF inContent = content->mapFromItem(list, point);
    const QList<QQuickItem *> rows = content->childItems();
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        const QVariant address = (*row)->property("fileUrl");
        if (address.isValid() && (*row)->isVisible() && (*row)->contains((*row)->mapFromItem(content, inContent)))
            return address.toUrl();
    }
    return {};
}

} // namespace

SavePickWatcher::SavePickWatcher(QQuickItem *list)
    : QObject(list)
    , _list(list)
{
    list->window()->installEventFilter(this);
}

bool SavePickWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        _doubleClick = true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        const bool second = std::exchange(_doubleClick, false);
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (second || mouse->button() != Qt::LeftButton || !_list->isVisible() || watched != _list->window())
            return false;
        const QPointF inList = _list->mapFromScene(mouse->scenePosition());
        if (!_list->contains(inList))
            return false;
        const QUrl entry = entryAt(_list, inList);
        const QFileInfo file(entry.toLocalFile());
        if (entry.isLocalFile() && file.isFile())
            emit picked(file.fileName());
    }
    return false;
}

QObject *SaveTarget::nameFieldOf(QObject *dialog)
{
    return nameField(shownFileDialog(dialog));
}

void SaveTarget::showName(QObject *dialog, const QString &name, bool showText)
{
    QObject *shown = shownFileDialog(dialog);
    if (!shown)
        return;
    // Qt takes a file that is not there yet as its selection (as it does after Return). The
    // selection is the answer itself, "~" and relative names read as the answer reads them: Qt
    // enters the folder it names on Save, and reopens in the folder that holds it.
    const QString trimmed = name.trimmed();
    const QUrl target = trimmed.isEmpty() ? QUrl()
                                          : compose({}, shown->property("currentFolder").toUrl(), trimmed,
                                                    dialog->property("requiredSuffix").toString());
    shown->setProperty("selectedFile", target);
    QObject *field = nameField(shown);
    if (showText && field && field->property("text").toString() != name)
        field->setProperty("text", name);
}

void SaveTarget::pressAccept(QObject *dialog)
{
    QObject *shown = shownFileDialog(dialog);
    if (!shown || !shown->property("visible").toBool())
        return;
    QQuickItem *box = firstOfType(shown->property("footer").value<QQuickItem *>(), "QQuickDialogButtonBox");
    if (!box)
        return;
    // Qt's accept button is the box's Open button, whatever it reads; the type of the method's
    // argument and result are Qt's private ones, hence the call by name.
    const QMetaObject *meta = box->metaObject();
    const int index = meta->indexOfMethod("standardButton(QPlatformDialogHelper::StandardButton)");
    if (index < 0)
        return;
    const int open = 0x00002000;  // QPlatformDialogHelper::Open
    QQuickItem *button = nullptr;
    if (!meta->method(index).invoke(box, Qt::DirectConnection, QGenericReturnArgument("QQuickAbstractButton*", &button),
                                    QGenericArgument("QPlatformDialogHelper::StandardButton", &open))
        || !button || !button->isEnabled() || !button->isVisible())
        return;
    // As a click does: Qt enters the folder the selection names, else accepts.
    QMetaObject::invokeMethod(button, "clicked");
}

QString SaveTarget::problem(const QString &path)
{
    return check(path).reason;
}

SaveProblem SaveTarget::check(const QString &path, qint64 bytes)
{
    if (path.isEmpty())
        return {t(u"save_reason_no_target"_s), SaveAdvice::FileName};
    if (QFileInfo(path).isDir())
        return {t(u"save_no_file_name"_s, {{u"path"_s, QDir::toNativeSeparators(path)}}), SaveAdvice::FileName};
    const QString folder = QFileInfo(path).absolutePath();
    const QString shownFolder = QDir::toNativeSeparators(folder);
    // The writers make missing folders: the nearest one that is there must take them.
    QString existing = folder;
    while (!QFileInfo::exists(existing) && QFileInfo(existing).absolutePath() != existing)
        existing = QFileInfo(existing).absolutePath();
    if (!QFileInfo(existing).isDir())
        return {t(u"save_folder_not_made"_s, {{u"folder"_s, shownFolder}}), SaveAdvice::WritableFolder};
    // The folder's permission bits say nothing for an administrator, nor for a read-only file
    // system: a file made there (and dropped unwritten) does.
    StagedFile probe(QDir(existing).filePath(u".zorv-write-check"_s), std::nullopt, StagedFile::Sweep::Skip);
    if (!probe.open(QIODevice::WriteOnly)) {
        const SaveAdvice advice = adviceFor(probe.fault());
        return {t(u"save_folder_not_writable"_s,
                  {{u"folder"_s, QDir::toNativeSeparators(existing)}, {u"reason"_s, probe.systemReason()}}),
                advice == SaveAdvice::Retry ? SaveAdvice::WritableFolder : advice};
    }
    probe.cancelWriting();
    // A drive that reports no size at all (some network and virtual file systems) says nothing
    // of its room.
    const QStorageInfo drive(existing);
    const qint64 available = drive.isValid() && drive.bytesTotal() > 0 ? drive.bytesAvailable() : -1;
    if (bytes >= 0 && available >= 0 && available < bytes) {
        const QLocale locale(Translations::instance().locale());
        return {t(u"save_reason_not_enough_space"_s, {{u"folder"_s, QDir::toNativeSeparators(existing)},
                                                       {u"needed"_s, locale.formattedDataSize(bytes)},
                                                       {u"free"_s, locale.formattedDataSize(available)}}),
                SaveAdvice::FreeSpace};
    }
    return {};
}

SaveAdvice SaveTarget::adviceFor(WriteFault fault)
{
    switch (fault) {
    case WriteFault::NoSpace:
        return SaveAdvice::FreeSpace;
    case WriteFault::TooLarge:
        return SaveAdvice::OtherDrive;
    case WriteFault::NotPermitted:
        return SaveAdvice::WritableFolder;
    case WriteFault::ReadOnly:
        return SaveAdvice::ReadOnlyDrive;
    case WriteFault::None:
    case WriteFault::Other:
        break;
    }
    return SaveAdvice::Retry;
}

SaveProblem SaveTarget::writeProblem(const StagedFile &file, WriteStep step)
{
    const QString system = file.systemReason().isEmpty() ? t(u"save_reason_unknown"_s) : file.systemReason();
    QString key;
    switch (step) {
    case WriteStep::Folder:
    case WriteStep::Create:
        key = u"save_reason_create_failed"_s;
        break;
    case WriteStep::Write:
        key = u"save_reason_write_failed"_s;
        break;
    case WriteStep::None:
    case WriteStep::Finish:
    case WriteStep::Replace:
    case WriteStep::SyncFolder:
        key = u"save_reason_finish_failed"_s;
        break;
    }
    return {t(key, {{u"system"_s, system}}), adviceFor(file.fault())};
}

SaveProblem SaveTarget::write(const QString &path, const QByteArray &bytes)
{
    StagedFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return writeProblem(file, WriteStep::Create);
    if (file.write(bytes) != bytes.size())
        return writeProblem(file, WriteStep::Write);
    if (!file.commit())
        return writeProblem(file, WriteStep::Finish);
    return {};
}

QString SaveTarget::failureText(const QString &key, const QString &path, const SaveProblem &problem)
{
    return t(key, {{u"path"_s, QDir::toNativeSeparators(path)},
                   {u"reason"_s, problem.reason.isEmpty() ? t(u"save_reason_unknown"_s) : problem.reason},
                   {u"advice"_s, adviceText(problem.advice)}});
}

QString SaveTarget::adviceText(SaveAdvice advice)
{
    switch (advice) {
    case SaveAdvice::WritableFolder:
        return t(u"save_advice_writable_folder"_s);
    case SaveAdvice::FreeSpace:
        return t(u"save_advice_free_space"_s);
    case SaveAdvice::OtherDrive:
        return t(u"save_advice_too_large"_s);
    case SaveAdvice::ReadOnlyDrive:
        return t(u"save_advice_read_only"_s);
    case SaveAdvice::FileName:
        return t(u"save_advice_file_name"_s);
    case SaveAdvice::Retry:
        break;
    }
    return t(u"save_advice_retry"_s);
}

QCoro::Task<bool> SaveTarget::mayReplace(QString path, AskReplace ask)
{
    if (!QFileInfo::exists(path))
        co_return true;
    // The question is built in one statement and awaited in the next: a temporary inside the
    // co_await expression can be destroyed twice by this compiler.
    const AskReplace question = ask ? std::move(ask) : AskReplace(askReplace);
    QCoro::Task<bool> asking = question(path);
    const bool replace = co_await std::move(asking);
    co_return replace;
}

QString SaveTarget::replaceMessage(const QString &path)
{
    const QFileInfo file(path);
    return t(u"save_replace_body"_s,
             {{u"name"_s, file.fileName()}, {u"folder"_s, QDir::toNativeSeparators(file.absolutePath())}});
}

QCoro::Task<bool> SaveTarget::askReplace(QString path)
{
    const QString title = t(u"save_replace_title"_s);
    const QString body = replaceMessage(path);
    const QString cancel = u"cancel"_s;
    const QString confirm = t(u"save_replace"_s);
    const QColor colour = AppColors::error();
    QCoro::Task<bool> asking = DialogUtil::showConfirmDialog(nullptr, title, body, cancel, confirm, colour);
    const bool replace = co_await std::move(asking);
    co_return replace;
}

} // namespace zorv
