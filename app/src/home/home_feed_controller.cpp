/*
 * Runs the home tab: it loads the feed, lays the server's cards over it and hands QML plain maps
 * of sections and items. onInit starts load, which shows the built-in feed merged with the cached
 * one, then the cached cards, and only then asks the network. Changes to _feed or _serverItems end
 * in changed(), which tells QML to read the views again. Reads go the other way, from sectionsFor
 * through itemMap, and are worked out afresh on each call. Calls from QML name an item by id, look
 * it up with findItem and pass copies to coroutines, which check that the controller still exists
 * after waiting.
 */
#include "home/home_feed_controller.h"

#include "account/cloud_web_url.h"
#include "account/content_repositories.h"
#include "core/log_manager.h"
#include "core/platform_paths.h"
#include "core/preferences_store.h"
#include "core/translations.h"
#include "home/image_cache.h"
#include "home/main_screen_tabs.h"
#include "net/api_config.h"
#include "net/token_source.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QHash>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>

namespace zorv {

namespace {

// Holds the version that ran last; load reads it and then overwrites it with the current one.
const QString kLastSeenKey = QStringLiteral("home_last_seen_version");
// Kept without a prefix: readAsset puts ":/" before it to open it as a compiled-in resource.
const QString kFeedAsset = QStringLiteral("assets/home/home_feed.json");

// "1.6.1+52" and "1.6.1.52" both give "1.6.1".
QString versionWithoutBuildNumber(const QString &version)
{
    // The "+" part goes first, then whatever follows the third dotted piece. Shorter versions stay
    // as they are ("1.6" gives "1.6"), and an empty text stays empty, which load turns into
    // "0.0.0".
    const QString head = version.section(QLatin1Char('+'), 0, 0).trimmed();
    const QStringList pieces = head.split(QLatin1Char('.'));
    return pieces.size() > 3 ? pieces.mid(0, 3).join(QLatin1Char('.')) : head;
}

QString homeSectionTypeName(HomeSectionType type)
{
    switch (type) {
    case HomeSectionType::hero:
        return QStringLiteral("hero");
    case HomeSectionType::whatsNew:
        return QStringLiteral("whatsNew");
    case HomeSectionType::video:
        return QStringLiteral("video");
    }
    // Reached only by a value outside the three enumerators. The switch has no default case, so a
    // compiler can warn when a new type is added without a name here.
    return QStringLiteral("hero");
}

// Turns a media reference into a source for QML: nothing gives an empty string, a bundled asset
// gets the "qrc:/" form, and a link passes unchanged.
QString homeMediaSource(const std::optional<QString> &reference)
{
    if (!reference)
        return {};
    if (HomeMediaUrl::isAsset(*reference))
        return QStringLiteral("qrc:/") + HomeMediaUrl::assetPath(*reference);
    return *reference;
}

// Network pictures go through the home picture cache under the item's cache key, else its link.
QString homeImageSource(const std::optional<QString> &reference, const std::optional<QString> &cacheKey)
{
    // An absent and an empty reference both give an empty source, so no request goes to the
    // picture cache for them.
    if (!reference || reference->isEmpty())
        return {};
    if (HomeMediaUrl::isAsset(*reference))
        return QStringLiteral("qrc:/") + HomeMediaUrl::assetPath(*reference);
    return HomeImageProvider::sourceFor(*reference, cacheKey.value_or(QString()));
}

QString homeTranslated(const QString &key)
{
    return Translations::instance().t(key);
}

} // namespace

// ---- feed loading ----

HomeFeedService::HomeFeedService(std::function<QString()> cacheDir, std::function<std::optional<QByteArray>()> readAsset)
    : _cacheDir(std::move(cacheDir))
    , _readAsset(std::move(readAsset))
{
}

// Reads the built-in feed on the first call and keeps it in _bundle. The cached feed is merged
// into a copy, so _bundle stays as it was read and a later call starts from it again. The source
// in the pair says whether a cached feed took part. Throws when the asset cannot be read; load
// catches that.
QCoro::Task<std::pair<HomeFeed, HomeFeedSource>> HomeFeedService::loadLocal()
{
    if (!_bundle) {
        const std::optional<QByteArray> text = _readAsset ? _readAsset() : std::nullopt;
        if (!text)
            throw std::runtime_error("the built-in home feed cannot be read");
        // An asset that was read but does not decode becomes an empty feed rather than an error,
        // so a cached feed can still fill the screen.
        _bundle = decodeHomeFeed(*text, QStringLiteral("bundle")).value_or(HomeFeed{});
    }
    if (const std::optional<HomeFeed> cached = readCache())
        co_return std::pair{_bundle->mergedWith(*cached), HomeFeedSource::cache};
    co_return std::pair{*_bundle, HomeFeedSource::bundle};
}

// Yields no feed, which refreshIfStale takes as "keep the one in use".
QCoro::Task<std::optional<HomeFeed>> HomeFeedService::refreshRemote()
{
    co_return std::nullopt;
}

std::optional<HomeFeed> HomeFeedService::readCache() const
{
    const QString path = QDir(_cacheDir()).filePath(QStringLiteral("feed.json"));
    // A missing cache is the normal state before anything was stored, so it gives no warning; a
    // file that exists but does not open does.
    if (!QFile::exists(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LogManager::instance().warning(QStringLiteral("[home_feed] 캐시 읽기 실패: ") + file.errorString());
        return std::nullopt;
    }
    return decodeHomeFeed(file.readAll(), QStringLiteral("cache"));
}

// ---- shared helpers of the home screens ----

QList<std::pair<QString, bool>> homeRichTextParse(const QString &text)
{
    // Text between two "**" markers is bold, so after the split the pieces at odd positions are
    // the bold ones. An even number of pieces means the last marker has no partner, and it is put
    // back as plain text: "a **b** c ** d" splits into four pieces, and joining the last two
    // leaves "a ", "b" and " c ** d".
    QStringList pieces = text.split(QStringLiteral("**"));
    if (pieces.size() % 2 == 0) {
        const QString last = pieces.takeLast();
        pieces.last() += QStringLiteral("**") + last;
    }
    QList<std::pair<QString, bool>> out;
    for (int i = 0; i < pieces.size(); ++i) {
        // Empty pieces are dropped only here, after the position has decided boldness: "**b**"
        // splits into "", "b", "", and "b" is still at position 1.
        if (!pieces[i].isEmpty())
            out.append({pieces[i], i % 2 == 1});
    }
    return out;
}

QString homeRichTextHtml(const QString &text)
{
    QString html;
    for (const auto &[piece, bold] : homeRichTextParse(text)) {
        // Each piece is escaped before the tags are put round it, so "<" or "&" in a feed text
        // shows as a character and only the tags added here act as markup.
        const QString escaped = piece.toHtmlEscaped();
        html += bold ? QStringLiteral("<b><font color=\"#FFFFFF\">%1</font></b>").arg(escaped) : escaped;
    }
    return html;
}

// Cuts a leading time stamp such as "1:05" or "**1:05**" off a line. The markers must stand on
// both sides or on neither, each part after the first must be 00 to 59, and white space or the end
// of the line must follow. A line without such a stamp gives nullopt, and the caller then shows it
// whole.
std::optional<HomeTimeStamp> homeSplitTime(const QString &line)
{
    // "(\*\*|)" rather than "(\*\*)?": in PCRE a back-reference to a group that took no part
    // never matches, so the stamp without markers would never be found.
    static const QRegularExpression stamp(QStringLiteral(R"(^(\*\*|)(\d{1,2}(?::[0-5]\d){1,2})\1(?:\s+|$))"));
    const QRegularExpressionMatch match = stamp.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    HomeTimeStamp out;
    out.stamp = match.captured(2);
    // Each further part multiplies the sum so far by 60, so minutes and hours need no separate
    // case: "1:02:03" runs through 1 and 62 to 3723 seconds.
    for (const QString &part : out.stamp.split(QLatin1Char(':')))
        out.seconds = out.seconds * 60 + part.toInt();
    // The match includes the white space after the stamp, so the rest starts at the first
    // character of the text: "1:05 Intro" leaves "Intro".
    out.rest = line.mid(match.capturedEnd(0));
    return out;
}

QString homeIconName(const std::optional<QString> &name)
{
    // Maps the feed's icon words to the icon names the screens draw. A word that is not listed
    // falls back to "auto_awesome", as does an item without an icon, so a feed may use a new word
    // before the app knows it.
    static const QHash<QString, QString> icons{
        {QStringLiteral("mask"), QStringLiteral("auto_fix_high")},   {QStringLiteral("expand"), QStringLiteral("open_in_full")},
        {QStringLiteral("align"), QStringLiteral("hub")},            {QStringLiteral("metrics"), QStringLiteral("insights")},
        {QStringLiteral("frames"), QStringLiteral("burst_mode")},    {QStringLiteral("queue"), QStringLiteral("playlist_play")},
        {QStringLiteral("panorama"), QStringLiteral("panorama_photosphere")},
        {QStringLiteral("cloud"), QStringLiteral("cloud")},          {QStringLiteral("tutorial"), QStringLiteral("school")},
    };
    return name ? icons.value(*name, QStringLiteral("auto_awesome")) : QStringLiteral("auto_awesome");
}

// Picks one of four panel colours, 0 to 3, from the id alone, so an item keeps its colour between
// runs and wherever it stands in the list. The UTF-16 units are added up and reduced modulo 4:
// "ab" is 97 + 98 = 195, which gives 3. An empty id gives 0.
int homePanelColorIndex(const QString &itemId)
{
    quint64 sum = 0;
    for (const QChar unit : itemId)
        sum += unit.unicode();
    return int(sum % 4);
}

// ---- the studio's data ----

StudioHomeFeedData::StudioHomeFeedData(TokenSource *tokens, QString cacheDir)
    : _tokens(tokens)
    , _cacheDir(std::move(cacheDir))
    , _cards(std::make_unique<WhatsNewRepository>())
    , _media(std::make_unique<WhatsNewRepository>())
{
}

StudioHomeFeedData::~StudioHomeFeedData() = default;

std::optional<QByteArray> StudioHomeFeedData::readAsset() const
{
    QFile file(QStringLiteral(":/") + kFeedAsset);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QCoro::Task<ApiResponse<std::vector<Json>>> StudioHomeFeedData::fetchCards()
{
    // The token source is handed over again before each request, here and in fetchMedia, rather
    // than once in the constructor.
    _cards->setTokenSource(_tokens.data());
    return _cards->fetchCards();
}

QCoro::Task<ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>>> StudioHomeFeedData::fetchMedia(qint64 id)
{
    _media->setTokenSource(_tokens.data());
    return _media->fetchMedia(id);
}

// ---- the controller ----

HomeFeedController::HomeFeedController(Dependencies deps, QObject *parent)
    : QObject(parent)
    , _deps(std::move(deps))
    , _service([data = _deps.data] { return data->cacheDir(); }, [data = _deps.data] { return data->readAsset(); })
    , _whatsNew(std::make_unique<WhatsNewService>(
          [data = _deps.data] { return data->cacheDir(); }, [data = _deps.data] { return data->fetchCards(); },
          [data = _deps.data](qint64 id) { return data->fetchMedia(id); }))
{
    // The callbacks given to both services call through their copy of this pointer without a
    // check, so a controller must be built with its data set.
    Q_ASSERT(_deps.data);
}

HomeFeedController::~HomeFeedController() = default;

QString HomeFeedController::cacheDir()
{
    return QDir(PlatformPaths::applicationSupport()).filePath(QStringLiteral("home_feed"));
}

// The one clock for refresh times, media expiry and item conditions; setting _deps.now moves all
// three together.
QDateTime HomeFeedController::now() const
{
    return _deps.now ? _deps.now() : QDateTime::currentDateTime();
}

// Starts loading once, however often it is called. A second load would read back the version the
// first one had just stored as last seen, and the "new" marks would vanish. The flag is set before
// load() because that runs at once up to its first wait.
void HomeFeedController::onInit()
{
    if (_started)
        return;
    _started = true;
    QCoro::connect(load(), this, [] {});
}

// Waits until load has ended, well or badly. load sets _loaded before it emits loadFinished, so a
// caller either sees the flag or is in time for the signal. Without onInit there is no signal to
// end the wait.
QCoro::Task<> HomeFeedController::loading()
{
    if (!_loaded)
        co_await qCoro(this, &HomeFeedController::loadFinished);
}

QCoro::Task<> HomeFeedController::load()
{
    _currentVersion = versionWithoutBuildNumber(
        _deps.appVersion.isEmpty() ? QCoreApplication::applicationVersion() : _deps.appVersion);
    if (_currentVersion.isEmpty())
        _currentVersion = QStringLiteral("0.0.0");
    if (_deps.preferences) {
        // The old value must be read before the current version replaces it. It stays in
        // _lastSeenVersion for this run, so items keep their "new" mark until the next start.
        _lastSeenVersion = _deps.preferences->getString(kLastSeenKey);
        _deps.preferences->setString(kLastSeenKey, _currentVersion);
    }
    try {
        const auto [feed, source] = co_await _service.loadLocal();
        setFeed(feed, source);
    } catch (const std::exception &error) {
        LogManager::instance().error(QStringLiteral("[home_feed] 로드 실패: ") + QString::fromUtf8(error.what()));
        // A failed load still counts as finished, so those waiting in loading() go on; _loadFailed
        // then keeps onHomeShown from refreshing.
        _loadFailed = true;
        _loaded = true;
        emit loadFinished();
        co_return;
    }
    // Cached cards are published before loadFinished, so waiting callers find them in place. The
    // network refresh comes after the signal and holds nobody up.
    co_await _whatsNew->loadCache();
    publishServerItems();
    _loaded = true;
    emit loadFinished();
    co_await refreshIfStale();
}

QCoro::Task<> HomeFeedController::onHomeShown()
{
    co_await loading();
    if (_loadFailed)
        co_return;
    co_await refreshIfStale();
}

// Refreshes at most once in 600 seconds: 599 seconds after the last start it returns, at 600 it
// goes on. load and onHomeShown may both arrive here at start-up, and whichever comes first does
// the work.
QCoro::Task<> HomeFeedController::refreshIfStale()
{
    const QDateTime started = now();
    if (_lastRefreshAt && _lastRefreshAt->secsTo(started) < 600)
        co_return;
    // Noted before the requests start, so a second call during the wait returns at once. It is not
    // taken back when a request brings nothing, so the next try also waits out the interval.
    _lastRefreshAt = started;
    QPointer<HomeFeedController> self(this);
    // Both requests start before either is awaited.
    QCoro::Task<std::optional<HomeFeed>> remote = _service.refreshRemote();
    QCoro::Task<bool> cards = _whatsNew->refresh();
    const bool replaced = co_await std::move(cards);
    const std::optional<HomeFeed> feed = co_await std::move(remote);
    // The controller may have been destroyed during either wait, so no member may be touched
    // before this check.
    if (!self)
        co_return;
    if (replaced)
        publishServerItems();
    if (feed)
        setFeed(*feed, HomeFeedSource::remote);
}

// Replaces the whole feed, and reports it, before telling QML. The event carries the version of
// the feed just set, so _feed is assigned first.
void HomeFeedController::setFeed(const HomeFeed &feed, HomeFeedSource source)
{
    _feed = feed;
    _deps.analytics.amplitude(QStringLiteral("home_feed_loaded"),
                              {{QStringLiteral("source"), homeFeedSourceName(source)},
                               {QStringLiteral("feed_version"), _feed.feedVersion}});
    changed();
}

// Rebuilds _serverItems from the cards the service holds. No card list at all resets it, and the
// feed's own hero and what's-new sections stay; an empty list is an answer too, and leaves those
// sections with nothing to show. Cards that make no item are skipped.
void HomeFeedController::publishServerItems()
{
    const auto &cards = _whatsNew->cards();
    if (!cards) {
        _serverItems.reset();
    } else {
        QList<HomeItem> items;
        for (const WhatsNewCard &card : *cards) {
            if (std::optional<HomeItem> item = card.toHomeItem())
                items.append(*item);
        }
        _serverItems = items;
    }
    changed();
}

void HomeFeedController::changed()
{
    // Raised before the signal, so a handler that reads the revision gets the new number.
    ++_revision;
    emit dataChanged();
}

HomeFeedContext HomeFeedController::contextFor(const QString &language) const
{
    HomeFeedContext context;
    context.platform = QStringLiteral("windows");
    context.appVersion = _currentVersion;
    // Only the two-letter language counts for conditions: "ko_KR" and "KO" both become "ko".
    context.locale = language.left(2).toLower();
    context.now = now();
    return context;
}

// Works out what the home tab shows now: the server items whose conditions match, set into the
// resolved feed, then split by category. The feed and the server items are tested against one
// context, so both see the same moment in time.
QList<HomeSectionView> HomeFeedController::sectionsFor(const QString &language) const
{
    const HomeFeedContext context = contextFor(language);
    std::optional<QList<HomeItem>> kept;
    if (_serverItems) {
        kept.emplace();
        for (const HomeItem &item : *_serverItems) {
            if (item.conditions.matches(context))
                kept->append(item);
        }
    }
    return splitByCategory(withServerItems(_feed, _feed.resolve(context), kept));
}

QList<HomeSectionView> HomeFeedController::withServerItems(const HomeFeed &feed, const QList<HomeSectionView> &views,
                                                           const std::optional<QList<HomeItem>> &serverItems)
{
    // Without a server list the views pass through. Otherwise the feed's own hero and what's-new
    // items give way entirely to the server's, while other sections keep theirs.
    if (!serverItems)
        return views;
    QList<HomeSectionView> result;
    for (const HomeSectionView &view : views) {
        if (view.section.type != HomeSectionType::hero && view.section.type != HomeSectionType::whatsNew)
            result.append(view);
    }
    // Goes through the feed's sections rather than the views, so a section can appear even if it
    // had no view of its own. A server item that names a section the feed lacks is not shown.
    for (const HomeSection &section : feed.sections) {
        if (section.type != HomeSectionType::hero && section.type != HomeSectionType::whatsNew)
            continue;
        HomeSectionView view{section, {}, std::nullopt};
        for (const HomeItem &item : *serverItems) {
            if (item.section == section.id)
                view.items.append(item);
        }
        if (view.items.isEmpty())
            continue;
        // Puts the section before the first one with a higher order, which relies on the views
        // already being sorted: order 20 goes between 10 and 30. On equal orders it lands after
        // those already placed.
        const auto later = std::find_if(result.begin(), result.end(),
                                        [&section](const HomeSectionView &placed) { return placed.section.order > section.order; });
        result.insert(later, view);
    }
    return result;
}

// Turns each what's-new section into one view per category, in the order HomeCategory gives, and
// leaves out categories without items. The parts share the section's id, so only the category
// tells them apart. Other sections pass through whole.
QList<HomeSectionView> HomeFeedController::splitByCategory(const QList<HomeSectionView> &views)
{
    QList<HomeSectionView> result;
    for (const HomeSectionView &view : views) {
        if (view.section.type != HomeSectionType::whatsNew) {
            result.append(view);
            continue;
        }
        for (const QString &category : HomeCategory::order()) {
            HomeSectionView part{view.section, {}, category};
            for (const HomeItem &item : view.items) {
                if (item.category == category)
                    part.items.append(item);
            }
            if (!part.items.isEmpty())
                result.append(part);
        }
    }
    return result;
}

// Takes the first match in display order, and since it searches sectionsFor, an item that the
// screen leaves out for its conditions is not found here either.
std::optional<HomeItem> HomeFeedController::itemForSlotItem(const QString &language) const
{
    for (const HomeSectionView &view : sectionsFor(language)) {
        for (const HomeItem &item : view.items) {
            if (item.appSlot && *item.appSlot == QLatin1String("tutorial"))
                return item;
        }
    }
    return std::nullopt;
}

// Looks at server items alone, and only at those outside the "hero" section. isAvailable uses it
// to decide whether a "whats_new" action has anything to show.
bool HomeFeedController::hasWhatsNew() const
{
    if (!_serverItems)
        return false;
    return std::any_of(_serverItems->begin(), _serverItems->end(),
                       [](const HomeItem &item) { return item.section != QLatin1String("hero"); });
}

// Decides the "new" mark. With current 1.6.1 and last seen 1.5.2, an item of 1.6.0 is new; once
// 1.6.0 was seen it is not. An item without a version, or with one above the running version, is
// never new.
bool HomeFeedController::isNewSince(const std::optional<QString> &item, const QString &current,
                                    const std::optional<QString> &lastSeen)
{
    if (!item)
        return false;
    if (compareAppVersions(*item, current) > 0)
        return false;
    // With no earlier version to compare, only items of the running major.minor count: under
    // 1.6.1, 1.6.0 is new and 1.5.9 is not. This keeps a first start from marking the whole
    // history.
    if (!lastSeen) {
        const auto majorMinor = [](const QString &version) {
            return version.section(QLatin1Char('+'), 0, 0).split(QLatin1Char('.')).mid(0, 2);
        };
        return majorMinor(*item) == majorMinor(current);
    }
    return compareAppVersions(*item, *lastSeen) > 0;
}

bool HomeFeedController::isNew(const HomeItem &item) const
{
    return isNewSince(item.version, _currentVersion, _lastSeenVersion);
}

// Gives back the item with usable media links, or nullopt when its card is gone. Items not made
// from a card, and those whose links have not expired, return at once unless force is set. The
// item is taken by value because it must outlive the wait.
QCoro::Task<std::optional<HomeItem>> HomeFeedController::refreshMedia(HomeItem item, bool force)
{
    if (!item.remote)
        co_return item;
    if (!force && !item.remote->mediaExpired(now()))
        co_return item;
    const qint64 cardId = item.remote->cardId;
    QPointer<HomeFeedController> self(this);
    const WhatsNewMediaResult result = co_await _whatsNew->refreshMedia(cardId);
    if (!self || result == WhatsNewMediaResult::unchanged)
        co_return item;
    // Published before the result is looked at, so a removed card also leaves the screen and the
    // search below sees the renewed links.
    publishServerItems();
    if (result == WhatsNewMediaResult::removed)
        co_return std::nullopt;
    if (_serverItems) {
        for (const HomeItem &published : *_serverItems) {
            // Matched by card rather than by item id. If the card no longer makes an item, the one
            // passed in is returned.
            if (published.remote && published.remote->cardId == cardId)
                co_return published;
        }
    }
    co_return item;
}

// Counts an item once for the life of the controller, however often it scrolls into view or the
// feed is reloaded.
void HomeFeedController::trackImpression(const HomeItem &item, int position)
{
    if (_impressedIds.contains(item.id))
        return;
    _impressedIds.insert(item.id);
    _deps.analytics.amplitude(QStringLiteral("home_item_impression"),
                              {{QStringLiteral("item_id"), item.id},
                               {QStringLiteral("section"), item.section},
                               {QStringLiteral("category"), item.category},
                               {QStringLiteral("position"), position},
                               {QStringLiteral("feed_version"), _feed.feedVersion}});
}

void HomeFeedController::trackClick(const HomeItem &item)
{
    _deps.analytics.amplitude(QStringLiteral("home_item_clicked"),
                              {{QStringLiteral("item_id"), item.id},
                               {QStringLiteral("section"), item.section},
                               {QStringLiteral("category"), item.category},
                               {QStringLiteral("action_type"),
                                item.action ? QVariant(homeActionTypeName(item.action->type)) : QVariant()},
                               {QStringLiteral("feed_version"), _feed.feedVersion}});
}

// Only "whats_new" depends on the current data; links and other targets are always offered.
bool HomeFeedController::isAvailable(const HomeAction &action) const
{
    if (action.type == HomeActionType::url)
        return true;
    if (action.target == QLatin1String("whats_new"))
        return hasWhatsNew();
    return true;
}

// Counts the click before acting, so a link that is then refused or fails to open is counted too.
// A target that matches none of the names below does nothing more.
QCoro::Task<> HomeFeedController::run(HomeItem item, HomeAction action)
{
    trackClick(item);
    if (action.type == HomeActionType::url) {
        openExternal(action.target, action.serverLink);
        co_return;
    }
    if (action.target == QLatin1String("cloud"))
        openCloud();
    else if (action.target == QLatin1String("my_projects")) {
        if (_deps.tabs)
            _deps.tabs->showTab(1);
    } else if (action.target == QLatin1String("whats_new"))
        emit showWhatsNewRequested();
}

bool HomeFeedController::openExternal(const QString &link, bool serverLink)
{
    // The check comes before the opener is called, so a refused link is only logged. A card's link
    // needs https alone; a feed link must also pass the host list.
    const bool passes = serverLink ? HomeLinkPolicy::isHttps(link) : HomeLinkPolicy::isAllowed(link);
    if (!passes) {
        LogManager::instance().warning(QStringLiteral("[home] 허용되지 않은 링크 무시: ") + link);
        return false;
    }
    // A missing opener is treated like one that reports failure: logged, and false returned.
    if (!_deps.openUrl || !_deps.openUrl(QUrl(link))) {
        LogManager::instance().error(QStringLiteral("[home] 링크 열기 실패: no application opened ") + link);
        return false;
    }
    return true;
}

bool HomeFeedController::openCloud()
{
    const QString link = CloudWebUrl::projectUrl(ApiConfig::cloudWebBaseUrl(), QString(), /*fromStudio=*/true);
    _deps.analytics.amplitude(QStringLiteral("home_promo_cta_clicked"));
    if (!_deps.openUrl || !_deps.openUrl(QUrl(link))) {
        LogManager::instance().error(QStringLiteral("[home_promo] 클라우드 열기 실패: no application opened ") + link);
        return false;
    }
    return true;
}

// Renews the media first, then either runs the action or asks for the detail view. The result is
// "action", "page" or "popup", or empty when there is nothing to do, the card was removed or the
// controller is gone.
QCoro::Task<QString> HomeFeedController::open(HomeItem item)
{
    QPointer<HomeFeedController> self(this);
    const std::optional<HomeItem> current = co_await refreshMedia(item);
    if (!self || !current)
        co_return QString();
    const bool linkAction = current->action && current->action->type == HomeActionType::url;
    // A detail view needs bullets or a video, and a link action goes ahead of it: an item with
    // bullets and a link opens the link, while one with a video and an app action opens its
    // detail.
    if ((!current->bullets && !current->video) || linkAction) {
        if (current->action && isAvailable(*current->action)) {
            co_await run(*current, *current->action);
            co_return QStringLiteral("action");
        }
        co_return QString();
    }
    // run counts the click on the other path, so each opened item is counted once.
    trackClick(*current);
    co_return current->detailStyle == HomeDetailStyle::page ? QStringLiteral("page") : QStringLiteral("popup");
}

// ---- QML side ----

std::optional<HomeItem> HomeFeedController::findItem(const QString &itemId) const
{
    // Server items are searched first, so they win when the feed has an item of the same id.
    if (_serverItems) {
        for (const HomeItem &item : *_serverItems) {
            if (item.id == itemId)
                return item;
        }
    }
    for (const HomeItem &item : _feed.items) {
        if (item.id == itemId)
            return item;
    }
    return std::nullopt;
}

QVariantMap HomeFeedController::itemMap(const HomeItem &item, const QString &language) const
{
    const auto text = [&language](const std::optional<LocalizedText> &value) { return value ? value->of(language) : QString(); };
    QVariantList bullets;
    if (item.bullets) {
        for (const QString &line : item.bullets->of(language)) {
            // Only items with a video have their lines searched for time stamps. A line without
            // one gets -1 seconds, because 0 is a real position ("0:00").
            const std::optional<HomeTimeStamp> stamp = item.video ? homeSplitTime(line) : std::nullopt;
            bullets.append(QVariantMap{{QStringLiteral("seconds"), stamp ? stamp->seconds : -1},
                                       {QStringLiteral("stamp"), stamp ? stamp->stamp : QString()},
                                       {QStringLiteral("html"), homeRichTextHtml(stamp ? stamp->rest : line)}});
        }
    }
    const bool hasAction = item.action.has_value();
    // Values the item lacks become empty strings, so QML need not test for missing keys.
    // actionAvailable tests hasAction first, as the action may only be read when it is there.
    return {
        {QStringLiteral("id"), item.id},
        {QStringLiteral("section"), item.section},
        {QStringLiteral("category"), item.category},
        {QStringLiteral("categoryLabel"),
         item.category == QLatin1String("feature") || item.category == QLatin1String("hero")
             ? QString()
             : homeTranslated(QStringLiteral("home_category_") + item.category)},
        {QStringLiteral("template"), item.templateName.value_or(QString())},
        {QStringLiteral("title"), text(item.title)},
        {QStringLiteral("subtitle"), text(item.subtitle)},
        {QStringLiteral("subtitleHtml"), homeRichTextHtml(text(item.subtitle))},
        {QStringLiteral("badge"), text(item.badge)},
        {QStringLiteral("cta"), text(item.cta)},
        {QStringLiteral("bullets"), bullets},
        {QStringLiteral("image"), homeImageSource(item.image, item.imageCacheKey)},
        {QStringLiteral("video"), homeMediaSource(item.video)},
        {QStringLiteral("icon"), homeIconName(item.icon)},
        {QStringLiteral("panelColor"), homePanelColorIndex(item.id)},
        {QStringLiteral("author"), item.author.value_or(QString())},
        {QStringLiteral("version"), item.version.value_or(QString())},
        {QStringLiteral("isNew"), isNew(item)},
        {QStringLiteral("hasAction"), hasAction},
        {QStringLiteral("actionType"), hasAction ? homeActionTypeName(item.action->type) : QString()},
        {QStringLiteral("actionAvailable"), hasAction && isAvailable(*item.action)},
        {QStringLiteral("detailStyle"), item.detailStyle == HomeDetailStyle::page ? QStringLiteral("page") : QStringLiteral("popup")},
        {QStringLiteral("fullPlayer"), item.fullPlayer},
        {QStringLiteral("hasRemote"), item.remote.has_value()},
    };
}

QVariantList HomeFeedController::sectionViews(const QString &language) const
{
    QVariantList out;
    for (const HomeSectionView &view : sectionsFor(language)) {
        QVariantList items;
        for (const HomeItem &item : view.items) {
            // The hero carousel leaves out slides whose action cannot run now.
            if (view.section.type == HomeSectionType::hero && item.action && !isAvailable(*item.action))
                continue;
            items.append(itemMap(item, language));
        }
        // Checked again here because leaving out hero slides can empty a section that had items.
        if (items.isEmpty())
            continue;
        QString title;
        // The "feature" part carries the section's own title, or "What's New" if it has none; the
        // other categories take a translated heading, so the parts of one section do not repeat
        // the same title.
        if (view.section.type == HomeSectionType::whatsNew) {
            const QString category = view.category.value_or(QStringLiteral("feature"));
            if (category != QLatin1String("feature"))
                title = homeTranslated(QStringLiteral("home_section_") + category);
            else
                title = view.section.title ? view.section.title->of(language) : QStringLiteral("What's New");
        } else if (view.section.title) {
            title = view.section.title->of(language);
        }
        out.append(QVariantMap{{QStringLiteral("id"), view.section.id},
                               {QStringLiteral("type"), homeSectionTypeName(view.section.type)},
                               {QStringLiteral("category"), view.category.value_or(QString())},
                               {QStringLiteral("title"), title},
                               {QStringLiteral("items"), items}});
    }
    return out;
}

// Gives an empty map when no item fits the slot.
QVariantMap HomeFeedController::itemForSlot(const QString &language) const
{
    const std::optional<HomeItem> item = itemForSlotItem(language);
    return item ? itemMap(*item, language) : QVariantMap();
}

void HomeFeedController::showHome()
{
    QCoro::connect(onHomeShown(), this, [] {});
}

void HomeFeedController::impression(const QString &itemId, int position)
{
    if (const std::optional<HomeItem> item = findItem(itemId))
        trackImpression(*item, position);
}

// Availability is tested again at the click, since the cards may have changed after QML got its
// map.
void HomeFeedController::runItemAction(const QString &itemId)
{
    const std::optional<HomeItem> item = findItem(itemId);
    if (item && item->action && isAvailable(*item->action))
        QCoro::connect(runDetached(*item, *item->action), this, [] {});
}

QCoro::Task<> HomeFeedController::runDetached(HomeItem item, HomeAction action)
{
    co_await run(std::move(item), std::move(action));
}

void HomeFeedController::openItem(const QString &itemId, const QString &language)
{
    QCoro::connect(openAndShow(itemId, language), this, [] {});
}

QCoro::Task<> HomeFeedController::openAndShow(QString itemId, QString language)
{
    const std::optional<HomeItem> item = findItem(itemId);
    if (!item)
        co_return;
    QPointer<HomeFeedController> self(this);
    const QString style = co_await open(*item);
    // "action" means that open has already done the work, and an empty result that there is
    // nothing to show; neither opens a detail view.
    if (!self || (style != QLatin1String("popup") && style != QLatin1String("page")))
        co_return;
    // The detail shows the item as its media refresh left it.
    const std::optional<HomeItem> current = findItem(itemId);
    // Falls back to the item found before the wait if the id is no longer there.
    emit detailRequested(itemMap(current.value_or(*item), language), style);
}

void HomeFeedController::renewItemMedia(const QString &itemId, bool force)
{
    if (const std::optional<HomeItem> item = findItem(itemId); item && item->remote)
        QCoro::connect(renewDetached(*item, force), this, [] {});
}

// Forces a renewal on the first failure of an item's picture only. Without the set, a picture that
// also fails after the renewal would ask the server again and again.
void HomeFeedController::reportImageFailure(const QString &itemId)
{
    if (_imageFailures.contains(itemId))
        return;
    _imageFailures.insert(itemId);
    renewItemMedia(itemId, /*force=*/true);
}

QCoro::Task<> HomeFeedController::renewDetached(HomeItem item, bool force)
{
    co_await refreshMedia(std::move(item), force);
}

} // namespace zorv
