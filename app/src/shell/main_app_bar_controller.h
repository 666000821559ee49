#pragma once

#include "analytics/analytics.h"
#include "core/json.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

class AccountSession;

// What the app bar's profile button shows.
struct ProfileDisplay {
    static inline const QString kDefaultNickname = QStringLiteral("Nickname");

    QString nickname = kDefaultNickname;
    std::optional<QString> photoUrl;

    bool operator==(const ProfileDisplay &) const = default;
};

// The bar across the top of the main screen and the project workspace: who is signed in (loaded
// once, when the bar is made), and in the workspace the project tools. The profile is read from
// the account session's stored maps; the tools' actions are the open workspace's.
class MainAppBarController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that shows the bar")
    Q_PROPERTY(QString nickname READ nickname NOTIFY profileChanged FINAL)
    Q_PROPERTY(QString photoUrl READ photoUrlText NOTIFY profileChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY profileChanged FINAL)
    Q_PROPERTY(bool profileTappable READ profileTappable CONSTANT FINAL)
    Q_PROPERTY(bool isProjectScreen READ isProjectScreen CONSTANT FINAL)
    Q_PROPERTY(bool showKeyboardToggle READ showKeyboardToggle NOTIFY projectStateChanged FINAL)
    Q_PROPERTY(bool keyboardGuideShown READ keyboardGuideShown NOTIFY projectStateChanged FINAL)
    Q_PROPERTY(QString checkAlignmentLabel READ checkAlignmentLabel NOTIFY projectStateChanged FINAL)

public:
    // The workspace's side of the project tools; a bar without them offers none.
    class ProjectTools
    {
    public:
        virtual ~ProjectTools() = default;
        virtual void toggleKeyboardGuide() = 0;
        // Opens the current alignment in the alignment tool's viewer.
        virtual void openAlignmentViewer() = 0;
        // The home feed's tutorial item, or the built-in guide dialog.
        virtual void openTutorial() = 0;
    };

    // A stored profile read; an empty reader reads none.
    using MapReader = std::function<std::optional<Json>()>;

    // `onProfileTap` empty: the profile button is inert.
    MainAppBarController(bool isProjectScreen, std::function<void()> onProfileTap, MapReader profileInfo = {},
                         MapReader userData = {}, QObject *parent = nullptr);
    // The profile as `account` has it stored; none without an account.
    MainAppBarController(bool isProjectScreen, std::function<void()> onProfileTap, const AccountSession *account,
                         QObject *parent);

    // The rules of the profile button. None when a map holds a value of an unexpected kind: the
    // bar then keeps what it shows.
    [[nodiscard]] static std::optional<ProfileDisplay> resolveProfile(const std::optional<Json> &profileInfo,
                                                                      const std::optional<Json> &userData);
    [[nodiscard]] static std::optional<QString> resolveNicknameFromUserData(const Json &userData);

    // Reads the stored profile; runs once, when the bar is made (the screen calls it).
    Q_INVOKABLE void loadUserProfileData();

    [[nodiscard]] QString nickname() const { return _profile.nickname; }
    [[nodiscard]] std::optional<QString> photoUrl() const { return _profile.photoUrl; }
    [[nodiscard]] QString photoUrlText() const { return _profile.photoUrl.value_or(QString()); }
    [[nodiscard]] bool loading() const { return _loading; }
    [[nodiscard]] bool profileTappable() const { return static_cast<bool>(_onProfileTap); }
    [[nodiscard]] bool isProjectScreen() const { return _isProjectScreen; }

    // --- project tools (workspace only) ---
    // Called once by the workspace that shows the bar; the bar keeps them.
    void setProjectTools(std::unique_ptr<ProjectTools> tools) { _tools = std::move(tools); }
    // The open project's session: a selected result file, the keyboard guide and the current
    // alignment's number (none: no current alignment).
    void setProjectState(bool hasSelectedResult, bool keyboardGuideShown, std::optional<int> currentAlignment);
    [[nodiscard]] bool showKeyboardToggle() const { return _isProjectScreen && _hasSelectedResult; }
    [[nodiscard]] bool keyboardGuideShown() const { return _keyboardGuideShown; }
    [[nodiscard]] QString checkAlignmentLabel() const;
    [[nodiscard]] Q_INVOKABLE bool toolAvailable(const QString &tool) const;

    Q_INVOKABLE void profileTapped();
    Q_INVOKABLE void toggleKeyboardGuide();
    Q_INVOKABLE void checkAlignment();
    Q_INVOKABLE void openTutorial();

    // Where the tools' events go; called once by the screen that makes the bar. None: no events.
    void setAnalytics(Analytics analytics) { _analytics = std::move(analytics); }

signals:
    void profileChanged();
    void projectStateChanged();

private:
    bool _isProjectScreen;
    std::function<void()> _onProfileTap;
    MapReader _profileInfo;
    MapReader _userData;
    Analytics _analytics;
    ProfileDisplay _profile;
    bool _loading = true;
    std::unique_ptr<ProjectTools> _tools;
    bool _hasSelectedResult = false;
    bool _keyboardGuideShown = false;
    std::optional<int> _currentAlignment;
};

} // namespace zorv
