#pragma once

#include <QStringList>

class QQuickItem;

namespace zorv::test {

// Texts below `root` that a person would see cut: a shown text whose laid-out content is wider or
// taller than its box (without eliding), or whose box, as far as the clipping items above it let it
// show, reaches past the window's left or right edge. Each entry names the text and its sizes.
// Hidden items and their children are skipped.
QStringList clippedTexts(QQuickItem *root);

// Shown texts below `root` whose drawn glyphs overlap another's, and elided texts that are cut
// short. Each entry names the texts.
QStringList overlappingTexts(QQuickItem *root);

// Shown texts below `root` that are elided or cut at their line count, so part of them is never
// read. Each entry names the text.
QStringList cutShortTexts(QQuickItem *root);

// Shown texts below `root` written in Latin letters alone (a word of three letters or more, no
// other script) and not among `kept` (names the user gave, words kept in every language): in a
// Korean or Japanese screen, English left behind or a raw value shown as it is ("IMAGE").
QStringList latinOnlyTexts(QQuickItem *root, const QStringList &kept);

} // namespace zorv::test
