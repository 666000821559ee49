#pragma once

#include "analytics/analytics.h"

#include <QObject>
#include <QQmlEngine>
#include <QList>
#include <QString>

namespace zorv {

// The application-wide holder of the text file that the workspace shows in place of the splat
// viewer. An empty `selectedFile` hides the viewer. Also prepares what the viewer draws (the
// JSON pretty form, the line-number column, the shown text cut into lines, since the viewer only
// lays out the lines in view), so the QML stays a thin view.
class TextFileController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("registered by the workspace")
    Q_PROPERTY(QString selectedFile READ selectedFile NOTIFY selectionChanged FINAL)
    Q_PROPERTY(QString content READ content NOTIFY selectionChanged FINAL)
    Q_PROPERTY(qint64 size READ size NOTIFY selectionChanged FINAL)
    Q_PROPERTY(QString fileName READ fileName NOTIFY selectionChanged FINAL)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY selectionChanged FINAL)
    Q_PROPERTY(bool isStructuredFile READ isStructuredFile NOTIFY selectionChanged FINAL)
    Q_PROPERTY(QString shownText READ shownText NOTIFY selectionChanged FINAL)
    Q_PROPERTY(bool shownAsJson READ shownAsJson NOTIFY selectionChanged FINAL)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY selectionChanged FINAL)
    Q_PROPERTY(int lastLineNumber READ lastLineNumber NOTIFY selectionChanged FINAL)
    Q_PROPERTY(QString longestLine READ longestLine NOTIFY selectionChanged FINAL)
    // Counts the selections: a view that reads lines through lineText() binds to it to read them
    // again when the text changes.
    Q_PROPERTY(int revision READ revision NOTIFY selectionChanged FINAL)
    Q_PROPERTY(double lineHeight READ lineHeight CONSTANT FINAL)

public:
    static constexpr int kFontSize = 13;
    // Every line of the viewer is this tall (1.5 lines of the 13 px font), so the line-number
    // gutter can be drawn in step with the text.
    static constexpr double kLineHeight = kFontSize * 1.5;
    // Within this many pixels of an edge, a selecting drag scrolls the text toward that edge.
    static constexpr double kEdgeZone = 80.0;
    static constexpr double kEdgeStep = 15.0;

    // The viewer's button events go to `analytics` (GA4).
    explicit TextFileController(Analytics analytics = {}, QObject *parent = nullptr);


    [[nodiscard]] QString selectedFile() const { return _selectedFile; }
    [[nodiscard]] QString content() const { return _content; }
    [[nodiscard]] qint64 size() const { return _size; }
    // Last path component under "/" or "\"; empty when no file is selected.
    [[nodiscard]] QString fileName() const;
    // Size in KB with one decimal: "1.5 KB".
    [[nodiscard]] QString sizeText() const;
    // ".json", ".xml" and ".html" files get their own icon.
    [[nodiscard]] bool isStructuredFile() const;
    // A ".json" file whose content decodes is shown re-encoded with two-space indentation;
    // anything else exactly as read.
    [[nodiscard]] QString shownText() const { return _shownText; }
    [[nodiscard]] bool shownAsJson() const { return _shownAsJson; }
    // Lines of the shown text; a final line break starts one more, empty, line. 0 for no text.
    [[nodiscard]] int lineCount() const { return int(_lineStarts.size()); }
    [[nodiscard]] int revision() const { return _revision; }
    // The line with the most characters (the first of equals): the viewer's width.
    [[nodiscard]] QString longestLine() const { return lineText(_longestLine); }
    // The text of a line (0-based) without its line break; "" outside the text.
    [[nodiscard]] Q_INVOKABLE QString lineText(int line) const;
    // Where a line (0-based) starts in the shown text; the text's length past the last line.
    [[nodiscard]] Q_INVOKABLE int lineStart(int line) const;
    // The shown text from `start` up to `end`, clamped to the text.
    [[nodiscard]] Q_INVOKABLE QString textBetween(int start, int end) const;
    [[nodiscard]] double lineHeight() const { return kLineHeight; }

    // Reads the file (UTF-8, invalid bytes replaced) and selects it. False when it cannot be read;
    // the selection is then unchanged.
    Q_INVOKABLE bool selectFile(const QString &path);
    Q_INVOKABLE void clearSelection();
    // The viewer's close button: reports it, then clears the selection.
    Q_INVOKABLE void close();
    // The viewer's line-number button was pressed.
    Q_INVOKABLE void lineNumbersToggled();
    // The viewer's copy: the selection when there is one (reported, and answers true so the
    // viewer confirms it), otherwise the whole shown text without a word (answers false).
    Q_INVOKABLE bool copy(const QString &selectedText, const QString &shownText) const;

    // The gutter numbers the lines 1 to lineCount + 20: it leaves room below the text.
    [[nodiscard]] int lastLineNumber() const { return lineCount() + 20; }
    // Gutter width in logical pixels: 8 per digit of the highest number, plus 10.
    [[nodiscard]] Q_INVOKABLE int gutterWidth() const;
    // Puts `text` on the clipboard; false when there is nothing to copy.
    Q_INVOKABLE bool copyText(const QString &text) const;

    // How far a selecting drag at `position` along a view of `extent` pixels scrolls the text:
    // toward the start (negative) or the end (positive) when within kEdgeZone of that edge,
    // faster the closer it is; 0 in between.
    [[nodiscard]] Q_INVOKABLE static double edgeScrollDelta(double position, double extent);

signals:
    void selectionChanged();

private:
    void setShownText(QString text);

    Analytics _analytics;
    QString _selectedFile;
    QString _content;
    qint64 _size = 0;
    QString _shownText;
    bool _shownAsJson = false;
    QList<qsizetype> _lineStarts;  // where each line of _shownText starts
    int _longestLine = 0;
    int _revision = 0;
};

} // namespace zorv
