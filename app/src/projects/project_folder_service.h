#pragma once

#include <QString>

namespace zorv {

// Folder operations of the project library, each guarded so that text from a user, a registry
// row or a download cannot reach outside the folder it names. Every function answers an error
// text, empty on success. Links are never followed.
class ProjectFolderService
{
public:
    // The folder name for a typed or downloaded name: `<>:"/\|?*` and control characters
    // removed, then every space turned into "_". Empty when nothing usable is left: an empty
    // result, only dots ("." and ".." among them) or a reserved device name (CON, NUL, COM1, ...).
    [[nodiscard]] static QString sanitizeFolderName(const QString &name);

    // `name` joined onto `folder` when it is one plain component and stays a direct child of the
    // folder after resolving links; empty otherwise.
    [[nodiscard]] static QString childFolder(const QString &folder, const QString &name);

    // Deletes a project folder and everything inside, only when the folder is a real folder (not
    // a link), still holds ".project_metadata.json", and is not a file-system root, the user's
    // home or `productFolder` itself. Links inside are removed, not followed. A missing folder is
    // not an error (nothing to delete).
    [[nodiscard]] static QString deleteProjectFolder(const QString &path, const QString &productFolder);

    // Copies the content of `source` into `destination` (made when missing): folders recursively,
    // files replacing files of the same name; links are passed over. Stops at the first failure.
    [[nodiscard]] static QString copyDirectory(const QString &source, const QString &destination);

    // Puts a copy of `source` at `target` as a whole or not at all: copies into a hidden sibling
    // of `target`, then renames it into place. `target` must not exist. On failure the sibling is
    // removed and `target` stays absent.
    [[nodiscard]] static QString installFolderCopy(const QString &source, const QString &target);

    // Marks a newly made project folder as a project: writes the fresh metadata file
    // ".project_metadata.json" ({"projectPath": folder, "videoFiles": []}, compact) unless one is
    // there. The open-project session reads and extends it later.
    [[nodiscard]] static QString createInitialProjectMetadata(const QString &folder);

    // Removes `path` and everything inside without following links; false when anything stayed.
    static bool removeTree(const QString &path);

    // Normalised form for comparing folder paths: absolute, cleaned, resolved when it exists,
    // and case-folded where the file system ignores case.
    [[nodiscard]] static QString normalizedPath(const QString &path);
};

} // namespace zorv
