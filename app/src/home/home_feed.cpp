/*
 * Turns the home screen's JSON feed into sections and items ready to show. Decoding is tolerant by
 * level: an unusable document gives no feed, a malformed section or item is dropped alone, and
 * unusable text, media or actions merely leave their field empty. Links pass the host policy while
 * they are parsed, so the policy has to be configured before a feed is decoded. Two decoded feeds
 * can be merged by id, and resolving one filters the items by their conditions, sorts them and
 * groups them under their sections.
 */
#include "home/home_feed.h"

#include "core/iso_time.h"
#include "core/log_manager.h"
#include "core/logging.h"

#include <QUrl>

#include <algorithm>
#include <array>
#include <limits>

namespace zorv {

namespace {

// Function-local statics: both host lists exist from their first use, whatever the order of static
// initialisation, and are shared by the whole process.
QStringList &allowedHostsOverride()
{
    static QStringList hosts;
    return hosts;
}

QStringList &configuredAllowedHosts()
{
    static QStringList hosts;
    return hosts;
}

// Marked noreturn so that callers can go on using a value after the check that leads here.
[[noreturn]] void failFeed(const QString &message)
{
    throw HomeFeedFormatError{message};
}

// Points into the given object, so the result is valid just as long as that object. A member
// holding JSON null still gives a pointer; feedGiven() is the variant that treats null as absent.
const Json *feedMember(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Present and not null.
const Json *feedGiven(const Json &object, const char *key)
{
    const Json *value = feedMember(object, key);
    return value && !value->is_null() ? value : nullptr;
}

// Absent, null, non-text and empty values all fail the entry, so an id or section read through
// this is never empty.
QString requireFeedString(const Json &object, const char *key)
{
    const Json *value = feedMember(object, key);
    if (!value || !value->is_string() || value->get<std::string>().empty())
        failFeed(QString::fromLatin1(key) + QStringLiteral(" 가 없다"));
    return toQt(value->get<std::string>());
}

// Optional text: absent or null gives none; another type fails the entry.
std::optional<QString> optionalFeedString(const Json &object, const char *key)
{
    const Json *value = feedGiven(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        failFeed(QString::fromLatin1(key) + QStringLiteral(" 가 텍스트가 아니다"));
    return toQt(value->get<std::string>());
}

// Absent or null reads as 0; another type fails the entry. The clamp comes before the narrowing:
// 5000000000 becomes 2147483647, where a plain cast would give an unrelated number and a wrong
// sort position.
int truncatedFeedNumber(const Json &object, const char *key)
{
    const Json *value = feedGiven(object, key);
    if (!value)
        return 0;
    const std::optional<qint64> number = value->is_number() ? jsonTruncatedInt(*value) : std::nullopt;
    if (!number)
        failFeed(QString::fromLatin1(key) + QStringLiteral(" 가 숫자가 아니다"));
    return int(std::clamp<qint64>(*number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// None and an empty set mean different things to HomeConditions::matches(). A missing or non-array
// member gives none, which sets no restriction; an empty array, or one without texts, gives an
// empty set, which no context can match.
std::optional<QSet<QString>> feedTextSet(const Json &object, const char *key)
{
    const Json *value = feedMember(object, key);
    if (!value || !value->is_array())
        return std::nullopt;
    QSet<QString> set;
    for (const Json &element : *value) {
        if (element.is_string())
            set.insert(toQt(element.get<std::string>()));
    }
    return set;
}

// A member that is not a text counts as no limit, but a text that cannot be read as a time fails
// the entry. An item with a mistyped date is therefore dropped instead of being shown without its
// limit.
std::optional<QDateTime> conditionTime(const Json &object, const char *key)
{
    const Json *value = feedMember(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    const QString text = toQt(value->get<std::string>());
    std::optional<QDateTime> moment = parseIsoTime(text);
    if (!moment)
        failFeed(QString::fromLatin1(key) + QStringLiteral(" 를 읽을 수 없다: ") + text);
    return moment;
}

// Reduces a locale to its language: "en_US" and "EN" both give "en". Feed keys are compared as
// they are written, so a longer key such as "zh-Hant" is never equal to the result.
QString feedLanguageKey(const QString &language)
{
    return language.left(2).toLower();
}

// Reads each object element on its own, so one bad entry costs itself and not the feed. A missing
// or non-array member gives an empty list, and elements that are not objects are passed over
// without a log line.
template <typename T, typename Read>
QList<T> parseFeedList(const Json &object, const char *key, Read read)
{
    QList<T> out;
    const Json *value = feedMember(object, key);
    if (!value || !value->is_array())
        return out;
    for (const Json &element : *value) {
        if (!element.is_object())
            continue;
        try {
            out.append(read(element));
        } catch (const HomeFeedFormatError &error) {
            qCDebug(lcShell).noquote() << QStringLiteral("[home_feed] 항목 건너뜀: ") + error.message;
        } catch (const std::exception &error) {
            qCDebug(lcShell).noquote() << QStringLiteral("[home_feed] 항목 건너뜀: ") + QString::fromUtf8(error.what());
        }
    }
    return out;
}

// Replaces in place and appends what is new: [A, B] merged with [B2, C], where B2 has the id of B,
// gives [A, B2, C]. Keeping the position matters because the later sorts are stable and leave ties
// in list order.
template <typename T>
void mergeById(QList<T> &into, const QList<T> &from)
{
    for (const T &entry : from) {
        const auto same = std::find_if(into.begin(), into.end(), [&entry](const T &kept) { return kept.id == entry.id; });
        if (same != into.end())
            *same = entry;
        else
            into.append(entry);
    }
}

} // namespace

QString homeFeedSourceName(HomeFeedSource source)
{
    switch (source) {
    case HomeFeedSource::bundle:
        return QStringLiteral("bundle");
    case HomeFeedSource::cache:
        return QStringLiteral("cache");
    case HomeFeedSource::remote:
        return QStringLiteral("remote");
    }
    // Reached for a value outside the enumerators. The switch has no default, so a compiler can
    // warn when an enumerator is added without a name.
    return QStringLiteral("bundle");
}

QString homeActionTypeName(HomeActionType type)
{
    return type == HomeActionType::url ? QStringLiteral("url") : QStringLiteral("app");
}

// A plain text is stored as English, an object as one entry for each language. Empty texts are
// left out, so a language with "" falls back in of() instead of showing a blank. When nothing
// usable remains the result is none, not an empty object.
std::optional<LocalizedText> LocalizedText::tryParse(const Json &value)
{
    LocalizedText text;
    if (value.is_string()) {
        const QString plain = toQt(value.get<std::string>());
        if (plain.isEmpty())
            return std::nullopt;
        text._entries.emplace_back(QStringLiteral("en"), plain);
        return text;
    }
    if (!value.is_object())
        return std::nullopt;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!it.value().is_string())
            continue;
        const QString entry = toQt(it.value().get<std::string>());
        if (!entry.isEmpty())
            text._entries.emplace_back(toQt(it.key()), entry);
    }
    if (text._entries.empty())
        return std::nullopt;
    return text;
}

LocalizedText LocalizedText::plain(const QString &english)
{
    LocalizedText text;
    text._entries.emplace_back(QStringLiteral("en"), english);
    return text;
}

// Tries the wanted language, then English, then the first stored entry, so a feed without English
// still shows something.
QString LocalizedText::of(const QString &language) const
{
    const QString wanted = feedLanguageKey(language);
    for (const auto &[code, text] : _entries) {
        if (code == wanted)
            return text;
    }
    for (const auto &[code, text] : _entries) {
        if (code == QLatin1String("en"))
            return text;
    }
    return _entries.empty() ? QString() : _entries.front().second;
}

std::optional<LocalizedList> LocalizedList::tryParse(const Json &value)
{
    // Drops empty and non-text lines. A language left without lines is not stored below, so of()
    // falls back to another language for it.
    const auto texts = [](const Json &array) {
        QStringList out;
        for (const Json &element : array) {
            if (element.is_string() && !element.get<std::string>().empty())
                out.append(toQt(element.get<std::string>()));
        }
        return out;
    };
    LocalizedList list;
    if (value.is_array()) {
        const QStringList lines = texts(value);
        if (!lines.isEmpty())
            list._entries.emplace_back(QStringLiteral("en"), lines);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!it.value().is_array())
                continue;
            const QStringList lines = texts(it.value());
            if (!lines.isEmpty())
                list._entries.emplace_back(toQt(it.key()), lines);
        }
    }
    if (list._entries.empty())
        return std::nullopt;
    return list;
}

// Falls back for the list as a whole; lines of two languages are not mixed.
QStringList LocalizedList::of(const QString &language) const
{
    const QString wanted = feedLanguageKey(language);
    for (const auto &[code, lines] : _entries) {
        if (code == wanted)
            return lines;
    }
    for (const auto &[code, lines] : _entries) {
        if (code == QLatin1String("en"))
            return lines;
    }
    return _entries.empty() ? QStringList() : _entries.front().second;
}

QStringList HomeLinkPolicy::defaultAllowedHosts()
{
    // The product's site, the notes site of the guides, the video site and its short links, the
    // download store.
    return {QStringLiteral("zorv.studio"), QStringLiteral("notes.zorv.studio"), QStringLiteral("video.zorv.studio"),
            QStringLiteral("zorv.video"), QStringLiteral("store.zorv.studio")};
}

// The hosts are kept as given and later compared with a lower-case host, so they have to be passed
// in lower case. An empty list removes the override.
void HomeLinkPolicy::setAllowedHostsOverride(const QStringList &hosts)
{
    allowedHostsOverride() = hosts;
}

// The first non-empty list wins: override, then configured, then default. The lists are not
// combined, so a configured list replaces the defaults entirely.
QStringList HomeLinkPolicy::allowedHosts()
{
    if (!allowedHostsOverride().isEmpty())
        return allowedHostsOverride();
    if (!configuredAllowedHosts().isEmpty())
        return configuredAllowedHosts();
    return defaultAllowedHosts();
}

// Reads a comma-separated list: " A.com, ,b.com" gives "a.com" and "b.com". A setting without
// hosts clears the list and brings back the defaults.
void HomeLinkPolicy::configure(const QString &setting)
{
    QStringList hosts;
    for (const QString &host : setting.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!host.trimmed().isEmpty())
            hosts.append(host.trimmed().toLower());
    }
    configuredAllowedHosts() = hosts;
}

bool HomeLinkPolicy::isHttps(const QString &link)
{
    // Strict mode makes a malformed link invalid; the default tolerant mode would try to repair it
    // first.
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool HomeLinkPolicy::isAllowed(const QString &link)
{
    if (!isHttps(link))
        return false;
    const QString host = QUrl(link, QUrl::StrictMode).host().toLower();
    for (const QString &allowed : allowedHosts()) {
        // The dot in front of the suffix is essential: an allowed "a.b" admits "x.a.b" but not
        // "xa.b", which merely ends in the same letters.
        if (host == allowed || host.endsWith(QLatin1Char('.') + allowed))
            return true;
    }
    return false;
}

// Accepts a bundled asset reference or an allowed https link. Other values give none, so the item
// stays in the feed without that image or video.
std::optional<QString> HomeMediaUrl::sanitize(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    const QString text = toQt(value.get<std::string>());
    if (text.isEmpty())
        return std::nullopt;
    if (isAsset(text) || HomeLinkPolicy::isAllowed(text))
        return text;
    return std::nullopt;
}

bool HomeMediaUrl::isAsset(const QString &reference)
{
    return reference.startsWith(QLatin1String("asset:///"));
}

QString HomeMediaUrl::assetPath(const QString &reference)
{
    return reference.mid(9);
}

const QStringList &HomeCategory::order()
{
    static const QStringList categories{QStringLiteral("feature"), QStringLiteral("improvement"), QStringLiteral("guide"),
                                        QStringLiteral("tip"), QStringLiteral("event"), QStringLiteral("notice")};
    return categories;
}

// The comparison is case-sensitive, so "Tip" is unknown and becomes "feature", as does a missing
// category. Callers therefore always receive one of the names in order().
QString HomeCategory::normalize(const std::optional<QString> &category)
{
    if (category && order().contains(*category))
        return *category;
    return QStringLiteral("feature");
}

// Compares the first three parts as numbers, so "1.10.0" is above "1.9.3", which a text comparison
// would reverse. Build metadata after "+" is cut off and missing parts count as 0: "1.2" equals
// "1.2.0+45". A part that is not a plain number also counts as 0, so "1.2.3-beta" reads as 1.2.0,
// and a fourth part is ignored.
int compareAppVersions(const QString &a, const QString &b)
{
    const auto numbers = [](const QString &text) {
        const QStringList pieces = text.section(QLatin1Char('+'), 0, 0).split(QLatin1Char('.'));
        std::array<qint64, 3> out{0, 0, 0};
        for (int i = 0; i < 3 && i < pieces.size(); ++i) {
            bool ok = false;
            const qint64 value = pieces[i].trimmed().toLongLong(&ok, 10);
            out[size_t(i)] = ok ? value : 0;
        }
        return out;
    };
    const auto left = numbers(a);
    const auto right = numbers(b);
    for (size_t i = 0; i < 3; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

bool HomeAction::isAppTarget(const QString &target)
{
    return target == QLatin1String("cloud") || target == QLatin1String("my_projects") || target == QLatin1String("whats_new");
}

// An action is either complete and permitted or absent. A url target must pass the host policy, an
// app target must be a known one, and another type gives none, so the item is shown without its
// action.
std::optional<HomeAction> HomeAction::tryParse(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json *type = feedMember(value, "type");
    const Json *target = feedMember(value, "target");
    if (!type || !type->is_string() || !target || !target->is_string() || target->get<std::string>().empty())
        return std::nullopt;
    HomeAction action;
    action.target = toQt(target->get<std::string>());
    const std::string name = type->get<std::string>();
    if (name == "url") {
        if (!HomeLinkPolicy::isAllowed(action.target))
            return std::nullopt;
        action.type = HomeActionType::url;
    } else if (name == "app") {
        if (!isAppTarget(action.target))
            return std::nullopt;
        action.type = HomeActionType::app;
    } else {
        return std::nullopt;
    }
    return action;
}

// Both times and both version limits can throw here, which makes the enclosing item fail. The
// version texts are not checked for their form; compareAppVersions() copes with them later.
HomeConditions HomeConditions::fromJson(const Json &object)
{
    HomeConditions conditions;
    conditions.platforms = feedTextSet(object, "platforms");
    conditions.locales = feedTextSet(object, "locales");
    conditions.minAppVersion = optionalFeedString(object, "minAppVersion");
    conditions.maxAppVersion = optionalFeedString(object, "maxAppVersion");
    conditions.startAt = conditionTime(object, "startAt");
    conditions.endAt = conditionTime(object, "endAt");
    return conditions;
}

// An unset condition passes, and the set ones must all hold. Both version limits are inclusive.
// The time window includes its start and excludes its end, so an item ending at 12:00 and another
// starting at 12:00 do not overlap.
bool HomeConditions::matches(const HomeFeedContext &context) const
{
    if (platforms && !platforms->contains(context.platform))
        return false;
    if (locales && !locales->contains(context.locale))
        return false;
    if (minAppVersion && compareAppVersions(context.appVersion, *minAppVersion) < 0)
        return false;
    if (maxAppVersion && compareAppVersions(context.appVersion, *maxAppVersion) > 0)
        return false;
    if (startAt && context.now < *startAt)
        return false;
    if (endAt && !(context.now < *endAt))
        return false;
    return true;
}

bool WhatsNewRemote::mediaExpired(const QDateTime &now) const
{
    if (!mediaExpiry)
        return false;
    // Counts the media as expired 120 seconds early, so a link is not handed out just before it
    // stops working: with an expiry of 12:00:00 this is true from 11:58:00 on. Without an expiry
    // the media does not expire.
    return !(now.toUTC() < mediaExpiry->toUTC().addSecs(-120));
}

// Two kinds of fault are told apart. A missing id or section, or a wrong type in a plain text or
// number field, throws and drops the item. Unusable localised text, media or an action leaves that
// field empty and keeps the item.
HomeItem HomeItem::fromJson(const Json &object)
{
    HomeItem item;
    item.id = requireFeedString(object, "id");
    item.section = requireFeedString(object, "section");
    item.priority = truncatedFeedNumber(object, "priority");
    item.templateName = optionalFeedString(object, "template");
    const auto text = [&object](const char *key) -> std::optional<LocalizedText> {
        const Json *value = feedMember(object, key);
        return value ? LocalizedText::tryParse(*value) : std::nullopt;
    };
    item.title = text("title");
    item.subtitle = text("subtitle");
    item.badge = text("badge");
    item.cta = text("cta");
    if (const Json *bullets = feedMember(object, "bullets"))
        item.bullets = LocalizedList::tryParse(*bullets);
    if (const Json *image = feedMember(object, "image"))
        item.image = HomeMediaUrl::sanitize(*image);
    if (const Json *video = feedMember(object, "video"))
        item.video = HomeMediaUrl::sanitize(*video);
    item.icon = optionalFeedString(object, "icon");
    item.author = optionalFeedString(object, "author");
    item.version = optionalFeedString(object, "version");
    // A category of the wrong type still drops the item, since optionalFeedString() throws first;
    // just missing and unknown names are normalised.
    item.category = HomeCategory::normalize(optionalFeedString(object, "category"));
    if (const Json *action = feedMember(object, "action"))
        item.action = HomeAction::tryParse(*action);
    item.appSlot = optionalFeedString(object, "app_slot");
    if (const Json *player = feedMember(object, "player"))
        item.fullPlayer = player->is_string() && player->get<std::string>() == "full";
    // Conditions that are not an object are ignored, and the default conditions match every
    // context.
    if (const Json *conditions = feedMember(object, "conditions"); conditions && conditions->is_object())
        item.conditions = HomeConditions::fromJson(*conditions);
    return item;
}

// An unknown type throws, so parseFeedList() skips the section and a feed may carry newer section
// types. Items that name such a section are still parsed, but resolve() finds no section to put
// them in.
HomeSection HomeSection::fromJson(const Json &object)
{
    HomeSection section;
    const Json *type = feedMember(object, "type");
    const std::string name = type && type->is_string() ? type->get<std::string>() : std::string();
    if (name == "hero")
        section.type = HomeSectionType::hero;
    else if (name == "whatsNew")
        section.type = HomeSectionType::whatsNew;
    else if (name == "video")
        section.type = HomeSectionType::video;
    else
        failFeed(QStringLiteral("모르는 섹션 type ") + (type ? toQt(type->dump()) : QStringLiteral("null")));
    section.id = requireFeedString(object, "id");
    section.order = truncatedFeedNumber(object, "order");
    if (const Json *title = feedMember(object, "title"))
        section.title = LocalizedText::tryParse(*title);
    return section;
}

// A missing or newer schema version and a feed version that is not a text reject the whole feed,
// unlike faults inside the lists. The schema check comes first, so no entry of an unsupported
// format is interpreted.
HomeFeed HomeFeed::fromJson(const Json &object)
{
    HomeFeed feed;
    const Json *schema = feedMember(object, "schemaVersion");
    if (!schema || !schema->is_number_integer())
        failFeed(QStringLiteral("schemaVersion 이 없다"));
    // The cap is applied while the number is still unsigned. Without it 18446744073709551615 would
    // convert to -1 and slip past the check for versions above 1.
    const qint64 version = schema->is_number_unsigned() ? qint64(std::min<quint64>(schema->get<quint64>(), 1000000))
                                                        : schema->get<qint64>();
    if (version > 1)
        failFeed(QStringLiteral("지원하지 않는 schemaVersion ") + QString::number(version));
    feed.schemaVersion = int(version);
    if (const Json *feedVersion = feedGiven(object, "feedVersion")) {
        if (!feedVersion->is_string())
            failFeed(QStringLiteral("feedVersion 이 텍스트가 아니다"));
        feed.feedVersion = toQt(feedVersion->get<std::string>());
    }
    feed.sections = parseFeedList<HomeSection>(object, "sections", &HomeSection::fromJson);
    feed.items = parseFeedList<HomeItem>(object, "items", &HomeItem::fromJson);
    return feed;
}

// Lays the other feed over this one: on equal ids the other's entry wins whole, without merging
// its fields. The feed version also comes from the other, the schema version from this one.
HomeFeed HomeFeed::mergedWith(const HomeFeed &other) const
{
    HomeFeed merged;
    merged.schemaVersion = schemaVersion;
    merged.feedVersion = other.feedVersion;
    // Starting from an empty list also settles ids repeated within this feed itself: the later
    // entry takes the place of the earlier one.
    mergeById(merged.sections, sections);
    mergeById(merged.sections, other.sections);
    mergeById(merged.items, items);
    mergeById(merged.items, other.items);
    return merged;
}

// Evaluates the conditions against the given context, so the result holds for that moment and
// locale and has to be resolved again when they change. Lower priority and order numbers come
// first.
QList<HomeSectionView> HomeFeed::resolve(const HomeFeedContext &context) const
{
    QList<HomeItem> kept;
    for (const HomeItem &item : items) {
        if (item.conditions.matches(context))
            kept.append(item);
    }
    // Stable, so items of equal priority, including those left at 0 by default, keep their order
    // in the feed.
    std::stable_sort(kept.begin(), kept.end(), [](const HomeItem &a, const HomeItem &b) { return a.priority < b.priority; });
    QList<HomeSection> ordered = sections;
    std::stable_sort(ordered.begin(), ordered.end(), [](const HomeSection &a, const HomeSection &b) { return a.order < b.order; });
    QList<HomeSectionView> views;
    for (const HomeSection &section : ordered) {
        HomeSectionView view{section, {}, std::nullopt};
        for (const HomeItem &item : kept) {
            if (item.section == section.id)
                view.items.append(item);
        }
        // A section whose items were all filtered out is left out, so no bare heading appears.
        if (!view.items.isEmpty())
            views.append(view);
    }
    return views;
}

// Turns decoding failures into a logged warning and no feed, so a caller can go on to another
// source. The label is used just in the log line, to tell which feed was ignored.
std::optional<HomeFeed> decodeHomeFeed(const QByteArray &text, const QString &label)
{
    QString error;
    try {
        const std::optional<Json> document = parseJson(text);
        if (!document)
            error = QStringLiteral("JSON 을 읽을 수 없다");
        else if (!document->is_object())
            error = QStringLiteral("최상위가 객체가 아니다");
        else
            return HomeFeed::fromJson(*document);
    } catch (const HomeFeedFormatError &failure) {
        error = failure.message;
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    LogManager::instance().warning(QStringLiteral("[home_feed] ") + label + QStringLiteral(" 피드 무시: ") + error);
    return std::nullopt;
}

} // namespace zorv
