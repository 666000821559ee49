#pragma once

#include <QStringList>

class QQuickItem;

namespace zorv::test {

// Texts below `root` that a person would see cut: a shown text whose laid-out content is wider or
// taller than its box (without eliding), or whose box reaches past the window's left or right
// edge. Each entry names the text and its sizes. Hidden items and their children are skipped.
QStringList clippedTexts(QQuickItem *root);

// Shown texts below `root` whose drawn glyphs overlap another's, and elided texts that are cut
// short. Each entry names the texts.
QStringList overlappingTexts(QQuickItem *root);

// Shown texts below `root` that are elided or cut at their line count, so part of them is never
// read. Each entry names the text.
QStringList cutShortTexts(QQuickItem *root);

} // namespace zorv::test
