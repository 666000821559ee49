/*
 * Loads one text file at a time and cuts it into lines that a view can fetch by index.
 * selectFile() decodes the bytes, picks the form to show and hands it to setShownText(), which
 * rebuilds the line index that lineText(), lineStart() and the gutter width rely on.
 * selectionChanged() goes out only after all the fields agree, so a slot that reads back sees one
 * consistent state.
 */
#include "projects/text_file_controller.h"

#include "projects/directory_item.h"
#include "core/json.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>

namespace zorv {

TextFileController::TextFileController(Analytics analytics, QObject *parent)
    : QObject(parent)
    , _analytics(std::move(analytics))
{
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
    // Lower-cased so that an ending such as ".JSON" matches too.
    const QString name = fileName().toLower();
    return name.endsWith(QLatin1String(".json")) || name.endsWith(QLatin1String(".xml"))
        || name.endsWith(QLatin1String(".html"));
}

void TextFileController::setShownText(QString text)
{
    _shownText = std::move(text);
    // Rises for an empty text too, so a view bound to it also drops its old lines after a clear.
    ++_revision;
    _lineStarts.clear();
    _longestLine = 0;
    if (_shownText.isEmpty())
        return;
    _lineStarts.append(0);
    qsizetype longest = -1;
    const qsizetype size = _shownText.size();
    for (qsizetype from = 0;;) {
        const qsizetype end = _shownText.indexOf(QLatin1Char('\n'), from);
        const qsizetype length = (end < 0 ? size : end) - from;
        if (length > longest) {
            longest = length;
            _longestLine = int(_lineStarts.size()) - 1;
        }
        if (end < 0)
            break;
        from = end + 1;
        _lineStarts.append(from);
    }
}

QString TextFileController::lineText(int line) const
{
    if (line < 0 || line >= _lineStarts.size())
        return {};
    const qsizetype start = _lineStarts.at(line);
    // One before the next line's start is the '\n' itself, which is thus left out; the last line
    // has none and runs to the end of the text.
    const qsizetype end = line + 1 < _lineStarts.size() ? _lineStarts.at(line + 1) - 1 : _shownText.size();
    QStringView text = QStringView(_shownText).mid(start, end - start);
    // A "\r\n" file shows its lines without the carriage return.
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text.toString();
}

int TextFileController::lineStart(int line) const
{
    if (line < 0)
        return 0;
    if (line >= _lineStarts.size())
        return int(_shownText.size());
    return int(_lineStarts.at(line));
}

QString TextFileController::textBetween(int start, int end) const
{
    const qsizetype from = std::clamp<qsizetype>(start, 0, _shownText.size());
    // The lower bound is the clamped start, so a reversed range comes out empty: 5 to 2 in ten
    // characters gives 5 to 5.
    const qsizetype to = std::clamp<qsizetype>(end, from, _shownText.size());
    return _shownText.mid(from, to - from);
}

bool TextFileController::selectFile(const QString &path)
{
    QFile file(path);
    // No field is touched before the open succeeds, which is what keeps the old selection on
    // failure.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // Set ahead of the ending check below, because fileName() reads it.
    _selectedFile = path;
    _content = QString::fromUtf8(bytes);
    _size = file.size();
    _shownAsJson = false;
    QString shown = _content;
    if (fileName().toLower().endsWith(QLatin1String(".json"))) {
        // JSON that does not parse falls back to the raw text; _content keeps the raw text in both
        // cases.
        if (const std::optional<Json> json = parseJson(bytes)) {
            shown = QString::fromUtf8(dumpJson(*json, 2));
            _shownAsJson = true;
        }
    }
    setShownText(std::move(shown));
    emit selectionChanged();
    return true;
}

void TextFileController::clearSelection()
{
    // Spares views a needless signal. An empty file still counts as a selection through its path.
    if (_selectedFile.isEmpty() && _content.isEmpty() && _size == 0)
        return;
    _selectedFile.clear();
    _content.clear();
    _size = 0;
    setShownText({});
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
    // Grows linearly from 0 at the zone's border to kEdgeStep at the edge: 20 px away gives (1 -
    // 20 / 80) * 15 = 11.25. Beyond the edge the distance is negative and counts as 0, so the
    // speed stays at 15.
    const auto speed = [](double distance) { return (1.0 - std::max(0.0, distance) / kEdgeZone) * kEdgeStep; };
    // In a view narrower than two zones the nearer edge wins.
    if (toStart < kEdgeZone && toStart <= toEnd)
        return -speed(toStart);
    if (toEnd < kEdgeZone)
        return speed(toEnd);
    return 0.0;
}

int TextFileController::gutterWidth() const
{
    // With 85 lines the highest number is 105, so the width is 8 * 3 + 10 = 34.
    return 8 * int(QString::number(lastLineNumber()).size()) + 10;
}

bool TextFileController::copyText(const QString &text) const
{
    if (text.isEmpty())
        return false;
    // Only a QGuiApplication has a clipboard; under a plain QCoreApplication, or none, the cast
    // gives null and this step is skipped.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        app->clipboard()->setText(text);
    return true;
}

} // namespace zorv
