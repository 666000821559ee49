#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace zorv {

// The home tab's feed: sections (hero carousel, what's-new strips, video showcase) and the items
// they show. Records are immutable values; readers throw HomeFeedFormatError for an entry that
// cannot be read, and the document reader skips that entry.

enum class HomeSectionType { hero, whatsNew, video };
enum class HomeActionType { app, url };
enum class HomeDetailStyle { popup, page };
enum class HomeFeedSource { bundle, cache, remote };

[[nodiscard]] QString homeFeedSourceName(HomeFeedSource source);
[[nodiscard]] QString homeActionTypeName(HomeActionType type);

struct HomeFeedFormatError {
    QString message;
};

// Texts by language code, in the order read; never empty once made.
class LocalizedText
{
public:
    [[nodiscard]] static std::optional<LocalizedText> tryParse(const Json &value);
    // That language's text, else English, else the first one read.
    [[nodiscard]] QString of(const QString &language) const;
    [[nodiscard]] const std::vector<std::pair<QString, QString>> &entries() const { return _entries; }
    [[nodiscard]] static LocalizedText plain(const QString &english);

private:
    std::vector<std::pair<QString, QString>> _entries;
};

class LocalizedList
{
public:
    [[nodiscard]] static std::optional<LocalizedList> tryParse(const Json &value);
    [[nodiscard]] QStringList of(const QString &language) const;

private:
    std::vector<std::pair<QString, QStringList>> _entries;
};

// The hosts that feed links and media may point at (settings of the build, "home_allowed_hosts").
class HomeLinkPolicy
{
public:
    [[nodiscard]] static bool isHttps(const QString &link);
    [[nodiscard]] static bool isAllowed(const QString &link);
    [[nodiscard]] static QStringList allowedHosts();
    [[nodiscard]] static QStringList defaultAllowedHosts();
    // The setting's value (comma-separated; blank: the built-in hosts), given once at start-up.
    static void configure(const QString &setting);
    // Tests and the settings page replace the list; an empty list restores the setting's.
    static void setAllowedHostsOverride(const QStringList &hosts);
};

class HomeMediaUrl
{
public:
    [[nodiscard]] static std::optional<QString> sanitize(const Json &value);
    [[nodiscard]] static bool isAsset(const QString &reference);
    [[nodiscard]] static QString assetPath(const QString &reference);
};

class HomeCategory
{
public:
    // One of the six categories; anything else (and none) is "feature".
    [[nodiscard]] static QString normalize(const std::optional<QString> &category);
    [[nodiscard]] static const QStringList &order();
};

// Negative, zero or positive: the first three dotted numbers of the text before "+"; a piece that
// does not read counts as 0.
[[nodiscard]] int compareAppVersions(const QString &a, const QString &b);

struct HomeAction {
    HomeActionType type = HomeActionType::app;
    QString target;
    // A server card's link: opened after the https check alone.
    bool serverLink = false;

    [[nodiscard]] static std::optional<HomeAction> tryParse(const Json &value);
    [[nodiscard]] static bool isAppTarget(const QString &target);
};

struct HomeFeedContext {
    QString platform = QStringLiteral("windows");
    QString appVersion;
    QString locale;
    QDateTime now;
};

struct HomeConditions {
    std::optional<QSet<QString>> platforms;
    std::optional<QSet<QString>> locales;
    std::optional<QString> minAppVersion;
    std::optional<QString> maxAppVersion;
    std::optional<QDateTime> startAt;
    std::optional<QDateTime> endAt;

    // Throws HomeFeedFormatError for a version bound that is not text or a time text that does
    // not read.
    [[nodiscard]] static HomeConditions fromJson(const Json &object);
    [[nodiscard]] bool matches(const HomeFeedContext &context) const;
};

// Ties an item made from a server card back to the card.
struct WhatsNewRemote {
    qint64 cardId = 0;
    // The earlier of the card's media expiry times, in UTC.
    std::optional<QDateTime> mediaExpiry;

    // True from 120 s before the expiry on.
    [[nodiscard]] bool mediaExpired(const QDateTime &now) const;
};

struct HomeItem {
    QString id;
    QString section;
    int priority = 0;
    std::optional<QString> templateName;
    std::optional<LocalizedText> title, subtitle, badge, cta;
    std::optional<LocalizedList> bullets;
    std::optional<QString> image;
    std::optional<QString> video;
    std::optional<QString> imageCacheKey;
    std::optional<QString> icon;
    std::optional<QString> author;
    std::optional<QString> version;
    QString category = QStringLiteral("feature");
    std::optional<HomeAction> action;
    HomeConditions conditions;
    HomeDetailStyle detailStyle = HomeDetailStyle::popup;
    std::optional<QString> appSlot;
    bool fullPlayer = false;
    std::optional<WhatsNewRemote> remote;

    [[nodiscard]] static HomeItem fromJson(const Json &object);
};

struct HomeSection {
    QString id;
    HomeSectionType type = HomeSectionType::hero;
    int order = 0;
    std::optional<LocalizedText> title;

    [[nodiscard]] static HomeSection fromJson(const Json &object);
};

struct HomeSectionView {
    HomeSection section;
    QList<HomeItem> items;
    std::optional<QString> category;
};

struct HomeFeed {
    int schemaVersion = 1;
    QString feedVersion;
    QList<HomeSection> sections;
    QList<HomeItem> items;

    // Throws HomeFeedFormatError for a document that cannot be read as a whole.
    [[nodiscard]] static HomeFeed fromJson(const Json &object);
    // `other` wins: its sections and items replace those of the same id in place; new ones follow.
    [[nodiscard]] HomeFeed mergedWith(const HomeFeed &other) const;
    [[nodiscard]] QList<HomeSectionView> resolve(const HomeFeedContext &context) const;
};

// Reads a whole feed document; nullopt (with the "[home_feed] <label> 피드 무시: " warning in the
// session log) when it cannot be read.
[[nodiscard]] std::optional<HomeFeed> decodeHomeFeed(const QByteArray &text, const QString &label);

} // namespace zorv
