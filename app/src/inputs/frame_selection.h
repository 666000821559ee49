#pragma once

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace zorv {

// The frame selection store: which input frames of a project are excluded.
//
// Two modes per project. The list store is in force as soon as "frame_selection.json" exists in
// the project folder: excluded frames are listed there by their input-relative path
// ("input2/IMG_0001.jpg") and never move. Before that (older projects, 360 projects) an excluded
// frame is moved from "<P>/colmap/<rest>" to "<P>/excluded/<rest>".
//
// The list file is written through one write chain per project (temporary file, then rename), so a
// reader never sees half a file, and a damaged file is copied aside before it is first replaced.
// Overlapping updates of one project never drop one another: each update applies its change to the
// set the previous update queued, not to what happened to be on disk when it started.
//
// Synchronous operations may be called from any thread; the coroutines run on the UI thread.
class FrameInclusion
{
public:
    static constexpr const char *fileName = "frame_selection.json";

    [[nodiscard]] static QString path(const QString &projectPath);
    [[nodiscard]] static QString inputDir(const QString &projectPath);
    [[nodiscard]] static bool isActive(const QString &projectPath);

    // The excluded set; empty when the file is missing or unreadable. While a write is queued the
    // set that write will store is answered.
    [[nodiscard]] static QSet<QString> excluded(const QString &projectPath);

    // The file's input-relative path ("/" separators, the file path's own spelling); empty when
    // the file does not lie inside "<P>/colmap/input". "/" and "\" count alike and ASCII letter
    // case is ignored, as the Windows file system does.
    [[nodiscard]] static QString relOf(const QString &projectPath, const QString &filePath);
    [[nodiscard]] static bool isExcludedFile(const QString &projectPath, const QString &filePath);

    // Adds `exclude`, then removes `include` (a path in both ends included). False when the write
    // failed; the previous state of file and cache then stays.
    static QCoro::Task<bool> update(QString projectPath, QStringList exclude, QStringList include);
    static QCoro::Task<bool> replace(QString projectPath, QSet<QString> excludedSet);
    // Drops every excluded path of `source` ("input1" drops "input1/a.jpg", never "input10/…").
    // Writes nothing when the list store is not in force or nothing matches.
    static QCoro::Task<bool> clearSource(QString projectPath, QString source);

    // Moves frames of the legacy excluded folder back to their place and starts the list store with
    // them as its excluded set. Answers the number of frames moved; 0 and nothing done when the
    // path is empty or the list store is already in force.
    static QCoro::Task<int> migrate(QString projectPath);

    // Sorted input-relative paths of every image under "<P>/colmap/input", minus the excluded set
    // when the list store is in force.
    [[nodiscard]] static QStringList included(const QString &projectPath);

    // The list file's exact text for a set (sorted by UTF-16 code units, no final line break).
    [[nodiscard]] static QByteArray format(const QSet<QString> &excludedSet);

    // Blocks until queued writes of the project have landed (shutdown, tests, benchmarks).
    static void waitForWrites(const QString &projectPath);

private:
    // The file parts of migrate: the legacy frames whose place in the input folder is free, then
    // the move of those frames (answering the paths that moved) and the removal of emptied folders.
    static QStringList legacyFramesToMove(const QString &projectPath);
    static QStringList moveLegacyBack(const QString &projectPath, const QStringList &rels);
    friend class FrameSelectionTestAccess;
};

// The operations that serve both modes, and the legacy excluded folder.
class FrameExclusion
{
public:
    [[nodiscard]] static QString root(const QString &projectPath);
    // Empty when `imageFolder` or `source` is not one plain path component.
    [[nodiscard]] static QString sourceDir(const QString &projectPath, const QString &imageFolder,
                                           const QString &source);
    [[nodiscard]] static bool isExcluded(const QString &projectPath, const QString &filePath);
    // isExcluded for many files at once, with one look at the list file: one flag per file.
    [[nodiscard]] static std::vector<bool> excludedFlags(const QString &projectPath, const QStringList &filePaths);
    // Legacy mode only: the .jpg/.jpeg/.png files lying directly in the source's excluded folder.
    [[nodiscard]] static QStringList listSource(const QString &projectPath, const QString &imageFolder,
                                                const QString &source);

    static QCoro::Task<bool> mark(QString projectPath, QStringList toExclude, QStringList toInclude);
    // The file's path afterwards (unmoved in the list store); empty when the operation failed.
    static QCoro::Task<QString> exclude(QString projectPath, QString filePath);
    // The file's path afterwards; empty when it has no place to go back to, or that place is taken.
    static QCoro::Task<QString> restore(QString projectPath, QString filePath);
    static QCoro::Task<bool> deleteSource(QString projectPath, QString imageFolder, QString source);
};

} // namespace zorv
