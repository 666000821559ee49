#pragma once

#include <QString>

namespace zorv {

// The platform's known folders, from one place. Windows: %APPDATA%\vux\zorv_studio, Documents,
// %TEMP%, %USERPROFILE%, %LOCALAPPDATA%. Linux: the XDG data folder, ~/Documents, $TMPDIR, $HOME,
// the XDG data home. Tests point all of them into a temporary folder with setRoot().
class PlatformPaths
{
public:
    [[nodiscard]] static QString applicationSupport();
    [[nodiscard]] static QString documents();
    // The user's picture and video folders (~/Pictures, ~/Videos); they may not exist.
    [[nodiscard]] static QString pictures();
    [[nodiscard]] static QString videos();
    [[nodiscard]] static QString temporary();
    [[nodiscard]] static QString userProfile();
    [[nodiscard]] static QString localAppData();

    // Places every folder under `root` ("app_support", "documents", "pictures", "videos", "tmp",
    // "home", "local"), or restores the platform's folders when `root` is empty.
    static void setRoot(const QString &root);
    [[nodiscard]] static QString root();
};

} // namespace zorv
