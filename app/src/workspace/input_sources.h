#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zorv {

// The file work behind the input sources panel: finding the source folders of a project,
// numbering new sources and copying images into them. Everything here is plain file work that
// runs on a worker thread; nothing starts a program.
//
// Source folders live in the source root "<project>/colmap/<input|images>": "input<N>" for image
// sources (the pattern may stand anywhere in the name: "myinput7" is source 7) and
// "pano_camera<k>" for the views of a 360 rig.

// N of the first "input<digits>" in `name`; none when there is none or it does not fit an int.
[[nodiscard]] std::optional<int> inputSourceNumber(const QString &name);
// k of the first "pano_camera<digits>" in `name`.
[[nodiscard]] std::optional<int> panoCameraNumber(const QString &name);
// Input folders by number, then camera views by number, then the rest in code-unit order.
[[nodiscard]] QStringList sortSourceFolders(QStringList names);
// ".jpg", ".jpeg" or ".png", in any letter case.
[[nodiscard]] bool isSourceImageFile(const QString &fileName);

struct SourceRootScan {
    bool exists = false;
    QStringList folders;      // source folder names, sorted as sortSourceFolders does
    QStringList looseImages;  // absolute paths of images lying directly in the root, by path
    int highestNumber = -1;   // the largest input number among `folders`; -1 when none
};

// Lists the root's direct entries once. Worker thread.
[[nodiscard]] SourceRootScan scanSourceRoot(const QString &root);

// Target names for `sources` in the new folder "input<number>", as importImageNames makes them,
// with every name checked to be one plain path component; a name that is not (it never should
// be) falls back to the numbered form.
[[nodiscard]] QStringList safeImportNames(const QStringList &sources, bool keepNames, int number);

struct NewSourceCopy {
    bool folderCreated = false;
    int number = -1;         // the number the folder got (it may be above the one asked for)
    QString id;              // "input<number>"
    QString folder;          // absolute path of the new folder
    QStringList copies;      // absolute paths of the copies made, in copy order
    QString error;           // empty when every file was copied
    [[nodiscard]] bool ok() const { return folderCreated && error.isEmpty(); }
};

// Makes a new image source and copies `files` into it, one at a time, under safeImportNames.
// The folder is "input<N>" in `root` with N the first number from `number` on that no folder of
// the root nor of the working masks ("colmap/mask_input") uses (by name, "input<N>" anywhere in
// it), created exclusively: an existing folder,
// or a link planted under that name, is never written into. The root must lie inside
// `projectPath` after resolving links, or nothing is made. With `moveOriginals` each original
// is deleted right after its copy is complete (a link is removed, never what it points to).
// The first failure ends the copying; the copies made so far stay. Worker thread.
[[nodiscard]] NewSourceCopy copyIntoNewSource(const QString &projectPath, const QString &root, int number,
                                              const QStringList &files, bool keepNames, bool moveOriginals);

// Deletes the source folder `id` of `root`: a real folder with everything in it, a link by
// removing the link only, so nothing outside the project is touched. A missing folder is no
// error. `id` must be one plain path component. Empty on success, else the failure. Worker thread.
[[nodiscard]] QString deleteSourceFolder(const QString &root, const QString &id);

// "1.50:1"; `unknown` when there is no ratio.
[[nodiscard]] QString aspectRatioText(std::optional<double> ratio, const QString &unknown);

} // namespace zorv
