/*
 * Works out what the main app bar shows and passes its clicks on. The profile comes from two
 * loosely typed JSON maps: the static resolvers read them through small helpers that throw
 * `WrongKind` on an unexpected type, and turn that into an empty result. The project tools answer
 * only on the project screen and once `_tools` is set, which `toolAvailable` checks for every tool
 * action.
 */
#include "shell/main_app_bar_controller.h"

#include "core/translations.h"
#include "shell/shell_services.h"

#include <stdexcept>

namespace zorv {

namespace {

// Ends a read at the first value of the wrong type, however deep in the helpers; it is caught in
// `resolveNicknameFromUserData` and `resolveProfile` and does not leave them.
struct WrongKind : std::runtime_error {
    WrongKind()
        : std::runtime_error("profile value of an unexpected kind")
    {
    }
};

// Treats an absent key and a JSON null alike, as null. The pointer leads into `map` and is valid
// only as long as that is unchanged.
const Json *member(const Json &map, const char *key)
{
    if (!map.is_object())
        throw WrongKind();
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

// The text under `key`; none when absent or null.
std::optional<QString> textAt(const Json &map, const char *key)
{
    const Json *value = member(map, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw WrongKind();
    return QString::fromStdString(value->get<std::string>());
}

// The first element of a non-empty list under `key`; none when absent, null or empty.
const Json *firstOfList(const Json &map, const char *key)
{
    const Json *value = member(map, key);
    if (!value)
        return nullptr;
    if (!value->is_array())
        throw WrongKind();
    return value->empty() ? nullptr : &value->front();
}

// The first source present decides the nickname: "nickname", "nicknames", "names", then
// "displayName". A list whose first element lacks its text gives the default nickname and does not
// fall through, so with "nicknames" as [{}] a "displayName" is ignored.
ProfileDisplay fromProfileInfo(const Json &info)
{
    ProfileDisplay display;
    if (const auto nickname = textAt(info, "nickname")) {
        display.nickname = *nickname;
    } else if (const Json *first = firstOfList(info, "nicknames")) {
        display.nickname = textAt(*first, "value").value_or(ProfileDisplay::kDefaultNickname);
    } else if (const Json *firstName = firstOfList(info, "names")) {
        display.nickname = textAt(*firstName, "displayName").value_or(ProfileDisplay::kDefaultNickname);
    } else if (const auto displayName = textAt(info, "displayName")) {
        display.nickname = *displayName;
    }

    // An empty "photoUrl" counts as missing and the first of "photos" is tried instead.
    if (const auto photo = textAt(info, "photoUrl"); photo && !photo->isEmpty())
        display.photoUrl = photo;
    else if (const Json *firstPhoto = firstOfList(info, "photos"))
        display.photoUrl = textAt(*firstPhoto, "url");
    return display;
}

// Blank names are skipped: a "first_name" of two spaces leads on to "last_name", then to the part
// of the email before its first "@", then to the default.
QString nicknameFromUserData(const Json &user)
{
    if (const auto first = textAt(user, "first_name"); first && !first->trimmed().isEmpty())
        return first->trimmed();
    if (const auto last = textAt(user, "last_name"); last && !last->trimmed().isEmpty())
        return last->trimmed();
    if (const auto email = textAt(user, "email"); email && email->contains(QLatin1Char('@')))
        return email->left(email->indexOf(QLatin1Char('@')));
    return ProfileDisplay::kDefaultNickname;
}

} // namespace

MainAppBarController::MainAppBarController(bool isProjectScreen, std::function<void()> onProfileTap,
                                           MapReader profileInfo, MapReader userData, QObject *parent)
    : QObject(parent)
    , _isProjectScreen(isProjectScreen)
    , _onProfileTap(std::move(onProfileTap))
    , _profileInfo(std::move(profileInfo))
    , _userData(std::move(userData))
{
    // The check-alignment label is built here: a switch of the language makes it again.
    connect(&Translations::instance(), &Translations::localeChanged, this, &MainAppBarController::projectStateChanged);
}

// Both readers keep the bare `account` pointer and ask it at each load, so the session must
// outlive this controller. A null account reads as no data.
MainAppBarController::MainAppBarController(bool isProjectScreen, std::function<void()> onProfileTap,
                                           const AccountSession *account, QObject *parent)
    : MainAppBarController(
          isProjectScreen, std::move(onProfileTap),
          [account]() -> std::optional<Json> { return account ? account->profileInfo() : std::nullopt; },
          [account]() -> std::optional<Json> { return account ? account->userData() : std::nullopt; }, parent)
{
}

std::optional<QString> MainAppBarController::resolveNicknameFromUserData(const Json &userData)
{
    try {
        return nicknameFromUserData(userData);
    } catch (const WrongKind &) {
        return std::nullopt;
    }
}

// Profile info wins outright: once it is present, `userData` is not consulted, even for a missing
// nickname. With neither map the result is a default profile; `nullopt` means only that a value
// had the wrong type.
std::optional<ProfileDisplay> MainAppBarController::resolveProfile(const std::optional<Json> &profileInfo,
                                                                   const std::optional<Json> &userData)
{
    try {
        if (profileInfo)
            return fromProfileInfo(*profileInfo);
        ProfileDisplay display;
        if (userData)
            display.nickname = nicknameFromUserData(*userData);
        return display;
    } catch (const WrongKind &) {
        return std::nullopt;
    }
}

void MainAppBarController::loadUserProfileData()
{
    // The stored reads never throw; a damaged stored map reads as none.
    const std::optional<Json> info = _profileInfo ? _profileInfo() : std::nullopt;
    // User data is read only when there is no profile info.
    const std::optional<Json> user = info || !_userData ? std::nullopt : _userData();
    // On a wrong type the profile shown so far stays, but loading still ends and the signal is
    // still sent.
    if (const auto resolved = resolveProfile(info, user))
        _profile = *resolved;
    _loading = false;
    emit profileChanged();
}

void MainAppBarController::setProjectState(bool hasSelectedResult, bool keyboardGuideShown,
                                           std::optional<int> currentAlignment)
{
    // An absent alignment differs from alignment 0, so going from none to 0 is a change.
    if (_hasSelectedResult == hasSelectedResult && _keyboardGuideShown == keyboardGuideShown
        && _currentAlignment == currentAlignment)
        return;
    _hasSelectedResult = hasSelectedResult;
    _keyboardGuideShown = keyboardGuideShown;
    _currentAlignment = currentAlignment;
    emit projectStateChanged();
}

// The group is added whenever an alignment is set, 0 included: for 2 the label is followed by " ·
// " and the "alignment.group" text with `n` as "2".
QString MainAppBarController::checkAlignmentLabel() const
{
    const QString label = Translations::text(QStringLiteral("app_bar_check_alignment"));
    if (!_currentAlignment)
        return label;
    const QVariantMap args{{QStringLiteral("n"), QString::number(*_currentAlignment)}};
    return label + QStringLiteral(" · ") + Translations::text(QStringLiteral("alignment.group"), args);
}

// Also guards the pointer: the actions below use `_tools` only after this returned true. An
// unknown tool name gives false.
bool MainAppBarController::toolAvailable(const QString &tool) const
{
    if (!_isProjectScreen || !_tools)
        return false;
    return tool == QLatin1String("keyboard") || tool == QLatin1String("alignment") || tool == QLatin1String("tutorial");
}

void MainAppBarController::profileTapped()
{
    if (_onProfileTap)
        _onProfileTap();
}

void MainAppBarController::toggleKeyboardGuide()
{
    if (toolAvailable(QStringLiteral("keyboard")))
        _tools->toggleKeyboardGuide();
}

void MainAppBarController::checkAlignment()
{
    if (!toolAvailable(QStringLiteral("alignment")))
        return;
    // Sent only when the viewer is really about to open; a click on an unavailable tool is not
    // counted.
    _analytics.amplitude(QStringLiteral("click_check_alignment"));
    _tools->openAlignmentViewer();
}

void MainAppBarController::openTutorial()
{
    if (!toolAvailable(QStringLiteral("tutorial")))
        return;
    _analytics.ga(QStringLiteral("click_tutorial"));
    _analytics.amplitude(QStringLiteral("click_tutorial"));
    _tools->openTutorial();
}

} // namespace zorv
