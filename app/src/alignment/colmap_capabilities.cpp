/*
 * Reads the text of COLMAP's "help" line by line as a small state machine: an unindented heading
 * selects a list, and the indented single words below it are added to that list. A blank line or
 * any other unindented line closes the list, so names under unknown headings are not collected.
 */
#include "alignment/colmap_capabilities.h"

namespace zorv {

using namespace Qt::StringLiterals;

ColmapCapabilities ColmapCapabilities::parse(const QString &helpText)
{
    ColmapCapabilities found;
    enum class Section { None, Commands, CameraModels } section = Section::None;
    const QStringList lines = helpText.split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const bool indented = line.startsWith(u' ') || line.startsWith(u'\t');
        const QString text = line.trimmed();
        if (text.isEmpty()) {
            section = Section::None;
            continue;
        }
        if (indented) {
            // A listed name is one word; usage lines under other headings are not.
            if (text.contains(u' '))
                continue;
            if (section == Section::Commands)
                found.commands << text;
            else if (section == Section::CameraModels)
                found.missingCameraModels << text;
            continue;
        }
        section = Section::None;
        if (text == u"Available commands:"_s)
            section = Section::Commands;
        else if (text == u"Missing camera models:"_s)
            section = Section::CameraModels;
        else if (text.startsWith(u"Missing vocabulary tree:"_s))
            found.vocabularyTreeMissing = text.mid(text.indexOf(u':') + 1).trimmed();
    }
    found.answered = !found.commands.isEmpty();
    // An empty reason means that a tree is available, so a line without a reason needs a text of
    // its own or hasVocabularyTree() would return true.
    if (found.answered && found.vocabularyTreeMissing.isEmpty() && helpText.contains(u"Missing vocabulary tree:"_s))
        found.vocabularyTreeMissing = u"no vocabulary tree is installed"_s;
    return found;
}

QString loopDetectionOffLine()
{
    return u"Loop detection is off: no loop-detection vocabulary tree is installed with this COLMAP, so "
           "sequential matching runs without it."_s;
}

} // namespace zorv
