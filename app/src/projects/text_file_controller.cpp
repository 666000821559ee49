#include "projects/text_file_controller.h"

#include "projects/directory_item.h"
#include "core/json.h"
#include "core/service_container.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace zorv {

TextFileController::TextFileController(Analytics analytics, QObject *parent)
    : QObject(parent)
    , _analytics(std::move(analytics))
{
}

TextFileController *TextFileController::to()
{
    return ServiceContainer::instance().find<TextFileController>();
}

QString TextFileController::fileName() const
{
    return lastPathComponent(_selectedFile);
}

QString TextFileController::sizeText() const
{
    return QStringLiteral("%1 KB").arg(double(_size) / 1024.0, 0, 'f', 1);
}

bool TextFileController::isStructuredFile() const
{
    const QString name = fileName().toLower();
    return name.endsWith(QLatin1String(".json")) || name.endsWith(QLatin1String(".xml"))
        || name.endsWith(QLatin1String(".html"));
}

int TextFileController::lineCount() const
{
    return _shownText.isEmpty() ? 0 : int(_shownText.count(QLatin1Char('\n'))) + 1;
}

bool TextFileController::selectFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    _selectedFile = path;
    _content = QString::fromUtf8(bytes);
    _size = file.size();
    _shownAsJson = false;
    _shownText = _content;
    if (fileName().toLower().endsWith(QLatin1String(".json"))) {
        if (const std::optional<Json> json = parseJson(bytes)) {
            _shownText = QString::fromUtf8(dumpJson(*json, 2));
            _shownAsJson = true;
        }
    }
    emit selectionChanged();
    return true;
}

void TextFileController::clearSelection()
{
    if (_selectedFile.isEmpty() && _content.isEmpty() && _size == 0)
        return;
    _selectedFile.clear();
    _content.clear();
    _size = 0;
    _shownText.clear();
    _shownAsJson = false;
    emit selectionChanged();
}

void TextFileController::close()
{
    _analytics.ga(QStringLiteral("tex_file_close"));
    clearSelection();
}

void TextFileController::lineNumbersToggled()
{
    _analytics.ga(QStringLiteral("tex_file_show_line_num"));
}

bool TextFileController::copy(const QString &selectedText, const QString &shownText) const
{
    if (!selectedText.isEmpty()) {
        copyText(selectedText);
        _analytics.ga(QStringLiteral("tex_file_copy"));
        return true;
    }
    copyText(shownText);
    return false;
}

double TextFileController::edgeScrollDelta(double position, double extent)
{
    const double toStart = position;
    const double toEnd = extent - position;
    const auto speed = [](double distance) { return (1.0 - std::max(0.0, distance) / kEdgeZone) * kEdgeStep; };
    // In a view narrower than two zones the nearer edge wins.
    if (toStart < kEdgeZone && toStart <= toEnd)
        return -speed(toStart);
    if (toEnd < kEdgeZone)
        return speed(toEnd);
    return 0.0;
}

void TextFileController::showText(QQuickTextDocument *document, const QString &text, double lineHeight)
{
    if (!document || !document->textDocument())
        return;
    QTextDocument *target = document->textDocument();
    target->setUndoRedoEnabled(false);
    QTextBlockFormat format;
    format.setLineHeight(lineHeight, QTextBlockFormat::FixedHeight);
    QTextCursor cursor(target);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(format);
    // New blocks take the format of the block they are split from.
    cursor.insertText(text);
    cursor.endEditBlock();
}

int TextFileController::gutterWidth() const
{
    return 8 * int(QString::number(lastLineNumber()).size()) + 10;
}

bool TextFileController::copyText(const QString &text) const
{
    if (text.isEmpty())
        return false;
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        app->clipboard()->setText(text);
    return true;
}

} // namespace zorv
