/*
 * Runs the details and rename dialogs of a result file and carries out the rename. Each show
 * function is a coroutine that owns its controller, hands it to QML as the "controller" property
 * and waits until the dialog has closed. Details are read in full before their dialog opens. In a
 * rename the controller only checks and remembers a name; showRenameResultDialog fetches it after
 * the dialog has closed and calls renameResultFile, which changes the disk first and the registry
 * second.
 */
#include "results/result_dialogs.h"

#include "core/qml_screen.h"
#include "results/qwil_service.h"
#include "ui/dialog_util.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>

#include <memory>

namespace zorv {

QVariantMap sectionToVariant(const ResultDetailSection &section)
{
    QVariantList rows;
    for (const auto &[label, value] : section.rows)
        rows.append(QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}});
    return {{QStringLiteral("title"), section.title},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("note"), section.note.value_or(QString())}};
}

QList<ResultDetailSection> readResultDetails(const QString &resultFile)
{
    const QFileInfo info(resultFile);
    ResultRegistry registry = ResultRegistry::load(info.absolutePath());
    const std::optional<ResultRecord> record = registry.find(info.absoluteFilePath());
    const bool isQwil = QwilService::isQwilFile(info.fileName());
    // PlyHeaderInfo::read is skipped for a qwil file, so its details lack the rows taken from the
    // header.
    const std::optional<PlyHeaderInfo> header = isQwil ? std::nullopt : PlyHeaderInfo::read(info.absoluteFilePath());
    return resultDetailSections(info.fileName(), header, isQwil,
                                info.lastModified(), record, info.size());
}

ResultDetailsDialogController::ResultDetailsDialogController(QList<ResultDetailSection> sections, QObject *parent)
    : QObject(parent), _sections(std::move(sections))
{
}

QVariantList ResultDetailsDialogController::sections() const
{
    QVariantList out;
    for (const ResultDetailSection &section : _sections)
        out.append(sectionToVariant(section));
    return out;
}

void ResultDetailsDialogController::copy() const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(resultDetailsText(_sections));
}

QCoro::Task<void> showResultDetailsDialog(QQuickItem *context, QString resultFile)
{
    QPointer<QQuickItem> view(context);
    auto controller = std::make_unique<ResultDetailsDialogController>(readResultDetails(resultFile));
    // The caller's view may have gone while the file was read; an absent context means the
    // application's overlay.
    if (context && !view)
        co_return;
    // The unique_ptr in this coroutine owns the controller for as long as the dialog is awaited;
    // CppOwnership keeps the QML engine from deleting it as well.
    QQmlEngine::setObjectOwnership(controller.get(), QQmlEngine::CppOwnership);
    const QUrl url = qmlScreenUrl(u"results/ResultDetailsDialog.qml");
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue(controller.get())}};
    QCoro::Task<QString> dialog = DialogUtil::runDialog(view, url, properties);
    co_await std::move(dialog);
}

RenameResultDialogController::RenameResultDialogController(QString resultFile, QObject *parent) : QObject(parent)
{
    const QFileInfo info(resultFile);
    _folder = info.absolutePath();
    _fileName = info.fileName();
    // The split is at the last dot: "scan.v2.ply" becomes base "scan.v2" and extension ".ply".
    _extension = extensionOf(_fileName);
    _baseName = _fileName.left(_fileName.size() - _extension.size());
}

QString RenameResultDialogController::extensionOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? QString() : fileName.mid(dot);
}

bool RenameResultDialogController::submit(const QString &text)
{
    const std::optional<QString> error = validateResultName(text, _extension, _folder, _fileName);
    const QString shown = error.value_or(QString());
    // The signal goes out only when the text changes, so two refusals in a row for the same reason
    // emit it once. An accepted name clears the message.
    if (_errorText != shown) {
        _errorText = shown;
        emit errorTextChanged();
    }
    if (error)
        return false;
    _accepted = text.trimmed() + _extension;
    return true;
}

ResultRenameOutcome renameResultFile(const QString &resultFile, const QString &newName)
{
    const QFileInfo info(resultFile);
    const QString target = QDir(info.absolutePath()).filePath(newName);
    QFile file(info.absoluteFilePath());
    // QFile::rename refuses an existing target, so a file that took the name after submit checked
    // it is not overwritten.
    if (!file.rename(target))
        return {std::nullopt, file.errorString()};
    ResultRegistry registry = ResultRegistry::load(info.absolutePath());
    QString error;
    if (!registry.rename(info.fileName(), newName, &error))
        return {target, error};
    return {target, {}};
}

// The path is taken by value because it is used again after the wait, when a caller's string may
// be gone.
QCoro::Task<ResultRenameOutcome> showRenameResultDialog(QQuickItem *context, QString resultFile)
{
    auto controller = std::make_unique<RenameResultDialogController>(resultFile);
    QQmlEngine::setObjectOwnership(controller.get(), QQmlEngine::CppOwnership);
    const QUrl url = qmlScreenUrl(u"results/RenameResultDialog.qml");
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue(controller.get())}};
    QCoro::Task<QString> dialog = DialogUtil::runDialog(context, url, properties);
    co_await std::move(dialog);
    const std::optional<QString> name = controller->acceptedName();
    // An unchanged name passes submit but has to stop here, because QFile::rename would report an
    // error for a target that exists.
    if (!name || *name == QFileInfo(resultFile).fileName())
        co_return ResultRenameOutcome{};
    co_return renameResultFile(resultFile, *name);
}

} // namespace zorv
