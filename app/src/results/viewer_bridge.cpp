/*
 * Answers the named calls of the viewer page and carries its saves and exports to disk. A call
 * passes the page check in `call`, runs as a coroutine in `handle`, and its result returns through
 * `answered` under the same id, while scripts for the page leave by `scriptRequested`. Saves and
 * exports share `_transfer` and `_transferJob`, so one runs at a time: beginTransfer picks and
 * opens the target, then chunks are appended. A save closes with the chunk that carries the
 * last-chunk flag, an export with a separate finalize call, which also records the file and
 * reloads the tree.
 */
#include "viewer_bridge.h"

#include "core/file_util.h"
#include "core/translations.h"
#include "system/tool_paths.h"
#include "ui/save_target.h"
#include "viewer_file_source.h"
#include "viewer_scripts.h"
#include "viewer_thumbnails.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>

namespace zorv {

namespace {

Q_LOGGING_CATEGORY(lcViewer, "studio.viewer")

bool isText(const QVariantList &args, int index)
{
    // Asks for the stored type, because QVariant would also turn a number into text. An index past
    // the end counts as not text, so handlers may read `at(index)` after a true answer.
    return index < args.size() && args.at(index).typeId() == QMetaType::QString;
}

// Integers from the page arrive as doubles.
std::optional<qint64> integerArg(const QVariantList &args, int index)
{
    if (index >= args.size())
        return std::nullopt;
    const QVariant &value = args.at(index);
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || value.typeId() == QMetaType::QString || value.typeId() == QMetaType::Bool || number != double(qint64(number)))
        return std::nullopt;
    return qint64(number);
}

std::optional<QByteArray> base64Arg(const QVariantList &args, int index)
{
    if (!isText(args, index))
        return std::nullopt;
    // One character outside the Base64 alphabet fails the whole text; the default decoding would
    // skip it and yield shifted bytes.
    auto decoded = QByteArray::fromBase64Encoding(args.at(index).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// The first member says whether the call was understood, the second is what the page receives. A
// cancelled dialog or a failed write is therefore an ok answer with the value false, while a
// malformed call is not ok and carries a message.
const ViewerBridge::Answer kFalse{true, false};
const ViewerBridge::Answer kTrue{true, true};
const ViewerBridge::Answer kNull{true, QVariant::fromValue(nullptr)};
const ViewerBridge::Answer kBadArgument{false, QStringLiteral("bad argument")};

} // namespace

// One job object serves all transfers of the bridge; startTransferJob begins it again for each
// chosen target.
ViewerBridge::ViewerBridge(QString folder, QString fileName, CommandService &commands, ViewerFileDialogs *dialogs,
                           std::shared_ptr<ViewerStudio> studio, QObject *parent)
    : QObject(parent)
    , _folder(std::move(folder))
    , _fileName(std::move(fileName))
    , _dialogs(dialogs)
    , _commands(commands)
    , _studio(std::move(studio))
    , _transferJob(new JobState(this))
{
}

QString ViewerBridge::projectFolder() const
{
    // cleanPath drops a trailing slash first. Without it "/p/output/" would give "/p/output" as
    // its own parent; with it the answer is "/p".
    return QFileInfo(QDir::cleanPath(_folder)).absolutePath();
}

QString ViewerBridge::proposedFolder() const
{
    const QFileInfo result(_folder);
    if (result.isDir() && result.isWritable())
        return result.absoluteFilePath();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The platform may name a documents folder that does not exist, so it is tested like the
    // result's folder.
    if (!documents.isEmpty() && QFileInfo(documents).isDir() && QFileInfo(documents).isWritable())
        return documents;
    // The last resort is returned untested; beginTransfer checks the target the user finally
    // picks.
    return QDir::homePath();
}

QString ViewerBridge::proposedName(const QString &pageSuggestion, bool isExport) const
{
    // Only the name's last component is a suggestion; the user picks the folder.
    QString name = QFileInfo(QString(pageSuggestion).replace(u'\\', u'/')).fileName();
    // A name such as ".ply" has an empty base name and would turn into "_edited.ply", so it is
    // replaced like an empty one.
    if (name.isEmpty() || name.startsWith(u'.'))
        name = viewerLoadName(_fileName);
    const QFileInfo info(name);
    // The suffix starts at the last dot and the base keeps the earlier ones: "scene.v2.ply" is
    // exported as "scene.v2_edited.ply". A name without a suffix gets no trailing dot.
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    // An export name is not tested for being taken; beginTransfer asks before it replaces a file.
    if (isExport)
        return info.completeBaseName() + QStringLiteral("_edited") + suffix;
    // A save proposes no file that is there already (the viewed result above all).
    const QDir folder(proposedFolder());
    QString free = name;
    // Each candidate is built from the original base name, so endings do not pile up. With "a.ply"
    // and "a_copy.ply" present, copy 1 gives "a_copy.ply", which is taken, and copy 2 gives
    // "a_copy_2.ply".
    for (int copy = 1; QFileInfo::exists(folder.filePath(free)); ++copy)
        free = info.completeBaseName() + QStringLiteral("_copy") + (copy > 1 ? QStringLiteral("_%1").arg(copy) : QString()) + suffix;
    return free;
}

QString ViewerBridge::transferNotice(bool isExport, bool ok, const QString &target, const QString &reason, SaveAdvice advice)
{
    if (ok)
        return Translations::text(isExport ? QStringLiteral("viewer_exported") : QStringLiteral("viewer_saved"),
                                  {{QStringLiteral("path"), QDir::toNativeSeparators(target)}});
    return SaveTarget::failureText(isExport ? QStringLiteral("viewer_export_failed") : QStringLiteral("viewer_save_failed"),
                                   target, {reason, advice});
}

void ViewerBridge::startTransferJob(bool isExport, const QString &target)
{
    // The page started another one before the first ended: the first will never be written.
    if (_transferJob->running()) {
        _transfer.abort();
        endTransferJob(/*ok=*/false, Translations::text(QStringLiteral("save_reason_superseded")));
    }
    // Set after the earlier job has ended, because its failure notice is built from these two
    // members and must name the earlier target and kind.
    _transferIsExport = isExport;
    _transferTarget = target;
    _transferJob->begin();
}

void ViewerBridge::transferProgressed()
{
    // beginTransfer accepts a declared size of 0, which must not become a divisor. With 5 of 20
    // bytes received the progress is 0.25.
    if (_transfer.expectedBytes() > 0)
        _transferJob->setProgress(double(_transfer.receivedBytes()) / double(_transfer.expectedBytes()));
}

void ViewerBridge::endTransferJob(bool ok, const QString &reason, SaveAdvice advice)
{
    // Reads `_transferIsExport` and `_transferTarget`, so startTransferJob must have set them for
    // this transfer. `reason` and `advice` count only for a failure.
    _transferJob->finish(ok ? JobOutcome::success()
                            : JobOutcome::failure(transferNotice(_transferIsExport, /*ok=*/false, _transferTarget, reason, advice),
                                                  reason));
}

void ViewerBridge::endTransferJob(const TransferFailure &failure)
{
    // The kind of fault decides the advice in the notice; the other overload falls back to Retry.
    endTransferJob(/*ok=*/false, failure.reason, SaveTarget::adviceFor(failure.fault));
}

void ViewerBridge::failTransfer(const QString &reason)
{
    // For faults the bridge finds before the chunk reaches `_transfer`, which knows nothing of
    // them and has to be told to stop.
    _transfer.abort();
    endTransferJob(/*ok=*/false, reason);
}

void ViewerBridge::call(int id, const QString &name, const QVariantList &args)
{
    if (!_pageTrusted) {
        // The name comes from the page, so the log takes at most 64 characters of it.
        qCWarning(lcViewer) << "bridge call" << name.left(64) << "from a page other than the viewer ignored";
        return;
    }
    // A handler may wait on a dialog or on ffmpeg while further calls arrive, so answers can come
    // out of order and the id pairs them. The bridge may be gone by then, hence the guarded
    // pointer.
    QPointer<ViewerBridge> self(this);
    QCoro::connect(handle(name, args), this, [self, id](const Answer &answer) {
        if (self)
            emit self->answered(id, answer.ok, answer.value);
    });
}

QString ViewerBridge::containedPath(const QString &folder, const QString &name)
{
    QString relative = name;
    // Done before the splitting, so that "a\..\b" falls into the same components as "a/../b" on
    // every platform.
    relative.replace(u'\\', u'/');
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.contains(QChar(0)))
        return {};
    // Windows drive letters ("C:x") are absolute in effect even without a separator.
    if (relative.size() >= 2 && relative.at(1) == u':')
        return {};
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // Whole components are compared: "x/../y" is refused, while a file called "a..b.png"
        // passes.
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return {};
    }
    const QString joined = QDir::cleanPath(QDir(folder).filePath(parts.join(u'/')));
    // The components were checked as text; this tests the path they add up to against the folder.
    if (!isInsideFolder(folder, joined))
        return {};
    return joined;
}

bool ViewerBridge::isOpenableAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// The arguments are taken by value: the coroutine may outlive the caller's variables, and
// references would dangle after the first suspension.
QCoro::Task<ViewerBridge::Answer> ViewerBridge::handle(QString name, QVariantList args)
{
    if (name == QLatin1String("getLocale"))
        co_return Answer{true, _studio ? _studio->locale() : QStringLiteral("en-US")};
    if (name == QLatin1String("promptFileSelection")) {
        // The type is the second argument; when it is missing or null, ".json" is assumed.
        const QString fileType = args.size() > 1 && !args.at(1).isNull() ? args.at(1).toString() : QStringLiteral(".json");
        // Answers at once; the prompt goes on by itself.
        QCoro::connect(promptFileSelection(fileType), this, [](const Answer &) {});
        // True means that the prompt was started. The file's content reaches the page later,
        // through scriptRequested.
        co_return kTrue;
    }
    if (name == QLatin1String("prepareColmapThumbnails"))
        co_return co_await prepareThumbnails();
    if (name == QLatin1String("trackEvent")) {
        // The properties may be left out, but when given they must be a map; an explicit null is a
        // bad argument.
        if (!isText(args, 0) || (args.size() > 1 && args.at(1).typeId() != QMetaType::QVariantMap))
            co_return kBadArgument;
        if (_studio)
            _studio->analytics().amplitude(args.at(0).toString(), args.size() > 1 ? args.at(1).toMap() : QVariantMap{});
        co_return kNull;
    }
    if (name == QLatin1String("openExternalUrl")) {
        if (!isText(args, 0))
            co_return kBadArgument;
        // StrictMode makes a malformed address invalid, where the default mode would try to
        // correct it.
        const QUrl url(args.at(0).toString(), QUrl::StrictMode);
        if (!isOpenableAddress(url)) {
            qCWarning(lcViewer) << "refused to open an address that is not http or https";
            co_return kNull;
        }
        if (_studio)
            _studio->openExternal(url);
        co_return kNull;
    }
    if (name == QLatin1String("readColmapThumbnail"))
        co_return readFileAsBase64(args.value(0).toString(), {QStringLiteral(".thumbnails")});
    // The order matters: an image present in both folders is read from "colmap/input".
    if (name == QLatin1String("readColmapImage"))
        co_return readFileAsBase64(args.value(0).toString(), {QStringLiteral("colmap/input"), QStringLiteral("colmap/images")});
    if (name == QLatin1String("saveFile"))
        co_return co_await beginTransfer(/*isExport=*/false, args);
    if (name == QLatin1String("prepareHostExportHandler"))
        co_return co_await beginTransfer(/*isExport=*/true, args);
    if (name == QLatin1String("transferFileChunk"))
        co_return transferChunk(args);
    if (name == QLatin1String("exportChunkHandler"))
        co_return exportChunk(args);
    if (name == QLatin1String("finalizeExportHandler"))
        co_return finalizeExport();
    if (name == QLatin1String("viewerEvent")) {
        if (!isText(args, 0))
            co_return kBadArgument;
        // Both texts come from the page and are bounded: 64 characters of the kind, and of the
        // detail the first line within its first 300 characters.
        emit pageEvent(args.at(0).toString().left(64), args.value(1).toString().left(300).split(u'\n').value(0));
        co_return kNull;
    }
    co_return Answer{false, QStringLiteral("unknown handler")};
}

QCoro::Task<ViewerBridge::Answer> ViewerBridge::promptFileSelection(QString fileType)
{
    if (!_dialogs)
        co_return kFalse;
    QPointer<ViewerBridge> self(this);
    const QString extension = QString(fileType).remove(u'.');
    const QString chosen = co_await _dialogs->chooseOpenFile(_folder, extension);
    // `self` is tested first, since the bridge may have been destroyed while the dialog was open
    // and its members must not be touched then. A type without "json" ends here even when a file
    // was chosen.
    if (!self || chosen.isEmpty() || !fileType.contains(QLatin1String("json")))
        co_return kFalse;
    QFile file(chosen);
    if (!file.open(QIODevice::ReadOnly))
        co_return kFalse;
    emit scriptRequested(ViewerScripts::colmapLoader(QFileInfo(chosen).fileName(), QString::fromUtf8(file.readAll())));
    co_return kTrue;
}

QCoro::Task<ViewerBridge::Answer> ViewerBridge::prepareThumbnails()
{
    const QString ffmpeg = ToolPaths::ffmpegPath();
    QPointer<ViewerBridge> self(this);
    // A named std::function, not a lambda turned into one inside the co_await expression below:
    // this compiler can destroy such a temporary twice.
    const ViewerThumbnails::Progress progress = [self](int done, int total) {
        if (!self)
            return;
        // The call with 0 done opens the progress display; later ones update it, for example 3 of
        // 12 as 0.25.
        if (done == 0) {
            emit self->scriptRequested(ViewerScripts::progressStart(Translations::text(QStringLiteral("viewer_creating_thumbnails"))));
            return;
        }
        const QString text = Translations::text(QStringLiteral("viewer_creating_thumbnails_progress"),
                                                {{QStringLiteral("done"), done}, {QStringLiteral("total"), total}});
        emit self->scriptRequested(ViewerScripts::progressUpdate(double(done) / double(total), text));
    };
    // The folder, the ffmpeg path and the callback are locals of this coroutine, so they stay
    // alive until the preparation ends, even if the bridge goes first.
    const QString project = projectFolder();
    QCoro::Task<bool> preparing = ViewerThumbnails::prepare(_commands, project, ffmpeg, progress);
    const bool made = co_await std::move(preparing);
    // No member is used after the wait, so `self` needs no test here; the callback makes its own.
    co_return Answer{true, made};
}

ViewerBridge::Answer ViewerBridge::readFileAsBase64(const QString &name, const QStringList &folders) const
{
    if (name.isEmpty())
        return kNull;
    const QDir project(projectFolder());
    for (const QString &folder : folders) {
        const QString path = containedPath(project.filePath(folder), name);
        if (path.isEmpty()) {
            qCWarning(lcViewer) << "refused a page file name outside" << folder;
            // A refused name ends the search at once, whereas a file that is merely absent lets
            // the next folder be tried.
            return kNull;
        }
        if (!QFileInfo(path).isFile())
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return kNull;
        return Answer{true, QString::fromLatin1(file.readAll().toBase64())};
    }
    return kNull;
}

QCoro::Task<ViewerBridge::Answer> ViewerBridge::beginTransfer(bool isExport, QVariantList args)
{
    // (file name, type, chunk count, total size)
    if (!isText(args, 0))
        co_return kFalse;
    const auto chunks = integerArg(args, 2);
    const auto size = integerArg(args, 3);
    // At least one chunk is required, even for a declared size of 0.
    if (!chunks || !size || *chunks < 1 || *size < 0)
        co_return kFalse;
    if (!_dialogs)
        co_return kFalse;
    const QString suggestion = proposedName(args.at(0).toString(), isExport);
    const QString title = Translations::text(isExport ? QStringLiteral("viewer_export_file_title")
                                                      : QStringLiteral("viewer_save_file_title"));
    QPointer<ViewerBridge> self(this);
    const QString folder = proposedFolder();
    const QString target = co_await _dialogs->chooseSaveFile(title, suggestion, folder);
    if (!self || target.isEmpty())
        co_return kFalse;
    const QString absolute = QFileInfo(target).absoluteFilePath();
    // An answer that names nothing writable, or a drive without room for the file, is told (and
    // no replace is asked of a file that could not be replaced), never dropped.
    if (const SaveProblem problem = SaveTarget::check(absolute, *size); !problem.isEmpty()) {
        qCWarning(lcViewer) << "cannot write" << target << problem.reason;
        // The job is begun just to be ended, because the notice takes its target and kind from
        // what startTransferJob sets. A transfer still running is superseded by this too.
        startTransferJob(isExport, absolute);
        endTransferJob(/*ok=*/false, problem.reason, problem.advice);
        co_return kFalse;
    }
    if (QFileInfo::exists(absolute)) {
        const bool replace = co_await _dialogs->confirmReplace(absolute);
        // The question is a second suspension, so the bridge's existence is tested again.
        if (!self || !replace)
            co_return kFalse;
    }
    // Must come before `_transfer.begin`: it aborts a transfer still running, and in the reverse
    // order it would abort the new one.
    startTransferJob(isExport, absolute);
    if (!_transfer.begin(absolute, *chunks, *size)) {
        qCWarning(lcViewer) << "cannot start writing" << target << _transfer.failure().reason;
        endTransferJob(_transfer.failure());
        co_return kFalse;
    }
    co_return kTrue;
}

ViewerBridge::Answer ViewerBridge::transferChunk(const QVariantList &args)
{
    // (chunk index, Base64 text, last-chunk flag)
    const auto index = integerArg(args, 0);
    const auto bytes = base64Arg(args, 1);
    // A chunk of the other kind, or one arriving when no transfer is active, is turned away
    // without disturbing the job.
    if (_transferIsExport || !_transfer.isActive())
        return kFalse;
    if (!index || !bytes) {
        failTransfer(Translations::text(QStringLiteral("save_reason_damaged")));
        return kFalse;
    }
    // `_transfer` holds its own reason after a failed append, so the job ends with that and
    // failTransfer is not needed.
    if (!_transfer.append(*index, *bytes)) {
        endTransferJob(_transfer.failure());
        return kFalse;
    }
    transferProgressed();
    // The flag is read after the chunk was appended, so the last block is part of the file when
    // finish closes it.
    if (args.value(2).toBool()) {
        if (!_transfer.finish()) {
            qCWarning(lcViewer) << "save failed:" << _transfer.failure().reason;
            endTransferJob(_transfer.failure());
            return kFalse;
        }
        endTransferJob(/*ok=*/true);
    }
    return kTrue;
}

ViewerBridge::Answer ViewerBridge::exportChunk(const QVariantList &args)
{
    const auto index = integerArg(args, 0);
    const auto bytes = base64Arg(args, 1);
    // The mirror of the test in transferChunk. No last-chunk flag is read here: the export stays
    // open until finalizeExport.
    if (!_transferIsExport || !_transfer.isActive())
        return kFalse;
    if (!index || !bytes) {
        failTransfer(Translations::text(QStringLiteral("save_reason_damaged")));
        return kFalse;
    }
    if (!_transfer.append(*index, *bytes)) {
        endTransferJob(_transfer.failure());
        return kFalse;
    }
    transferProgressed();
    return kTrue;
}

ViewerBridge::Answer ViewerBridge::finalizeExport()
{
    if (!_transferIsExport || !_transfer.isActive())
        return kFalse;
    // Copied while the transfer is still active, for use after finish has ended it.
    const QString target = _transfer.target();
    if (!_transfer.finish()) {
        qCWarning(lcViewer) << "export failed:" << _transfer.failure().reason;
        endTransferJob(_transfer.failure());
        return kFalse;
    }
    endTransferJob(/*ok=*/true);
    // Runs only after finish succeeded, so a failed export leaves no record behind.
    recordExport(target);
    if (_studio)
        _studio->reloadFileTree();
    return kTrue;
}

void ViewerBridge::recordExport(const QString &exportedPath)
{
    const QFileInfo exported(exportedPath);
    if (exported.suffix().toLower() != QLatin1String("ply"))
        return;
    const QString folder = QDir::cleanPath(QFileInfo(_folder).absoluteFilePath());
    // Compared as cleaned text with links left unresolved: a sub-folder, or the same folder
    // reached by another spelling, is not recorded.
    if (QDir::cleanPath(exported.absolutePath()) != folder)
        return;
    if (!_studio)
        return;
    ViewerEditedExport edit;
    edit.folder = folder;
    edit.viewedName = _fileName;
    edit.exportedName = exported.fileName();
    // An exact, case-sensitive comparison. It tells the studio that the viewed result itself was
    // overwritten, so its old quality figures no longer apply.
    edit.replacedViewed = exported.fileName() == _fileName;
    _studio->recordEditedExport(edit);
}

} // namespace zorv
