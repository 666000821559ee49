#pragma once

#include "analytics/analytics.h"
#include "home/home_feed.h"
#include "home/whats_new.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace zorv {

class MainScreenTabs;
class PreferencesStore;
class TokenSource;
class WhatsNewRepository;

// Where the home tab's data comes from: its cache folder, the built-in feed and the what's-new
// server.
class HomeFeedData
{
public:
    virtual ~HomeFeedData() = default;
    [[nodiscard]] virtual QString cacheDir() const = 0;
    // The built-in feed; none when it cannot be read.
    [[nodiscard]] virtual std::optional<QByteArray> readAsset() const = 0;
    virtual QCoro::Task<ApiResponse<std::vector<Json>>> fetchCards() = 0;
    virtual QCoro::Task<ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>>> fetchMedia(qint64 id) = 0;
};

// The studio's own feed asset and what's-new server. Each server call takes the session `tokens`
// holds then (none while it is gone).
class StudioHomeFeedData : public HomeFeedData
{
public:
    StudioHomeFeedData(TokenSource *tokens, QString cacheDir);
    ~StudioHomeFeedData() override;

    [[nodiscard]] QString cacheDir() const override { return _cacheDir; }
    [[nodiscard]] std::optional<QByteArray> readAsset() const override;
    QCoro::Task<ApiResponse<std::vector<Json>>> fetchCards() override;
    QCoro::Task<ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>>> fetchMedia(qint64 id) override;

private:
    QPointer<TokenSource> _tokens;
    QString _cacheDir;
    // One repository for the list and one for media.
    std::unique_ptr<WhatsNewRepository> _cards;
    std::unique_ptr<WhatsNewRepository> _media;
};

// Loads the built-in feed asset once and the cache folder's "feed.json" on every load; the
// application never writes "feed.json".
class HomeFeedService
{
public:
    HomeFeedService(std::function<QString()> cacheDir, std::function<std::optional<QByteArray>()> readAsset);

    QCoro::Task<std::pair<HomeFeed, HomeFeedSource>> loadLocal();
    // No remote feed source exists: always none.
    QCoro::Task<std::optional<HomeFeed>> refreshRemote();

private:
    std::optional<HomeFeed> readCache() const;

    std::function<QString()> _cacheDir;
    std::function<std::optional<QByteArray>()> _readAsset;
    std::optional<HomeFeed> _bundle;
};

// "**" pairs as bold pieces; an unpaired marker stays as written. Pieces are (text, bold).
[[nodiscard]] QList<std::pair<QString, bool>> homeRichTextParse(const QString &text);
// The pieces as escaped rich text for a QML Text (bold pieces in white at weight 700).
[[nodiscard]] QString homeRichTextHtml(const QString &text);

// A time stamp at the start of a bullet ("1:05 words", "**12:30** words"): the time in whole
// seconds, the stamp without markers and the rest of the line.
struct HomeTimeStamp {
    int seconds = 0;
    QString stamp;
    QString rest;
};
[[nodiscard]] std::optional<HomeTimeStamp> homeSplitTime(const QString &line);

// The material icon name for an item's icon name ("auto_awesome" for any other).
[[nodiscard]] QString homeIconName(const std::optional<QString> &name);
// Index into the four panel colours (green, blue, purple, orange): the id's UTF-16 units summed.
[[nodiscard]] int homePanelColorIndex(const QString &itemId);

// Owns the home tab's data for the run: the feed, the server what's-new items, new marks,
// impressions and clicks, and the actions items run. The shell makes one for the run on first use
// and keeps it; the home tab, the what's-new details and the app bar read it.
class HomeFeedController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell for the run")
    // Bumped whenever `feed` or the server items change; screens re-read their sections then.
    Q_PROPERTY(int revision READ revision NOTIFY dataChanged FINAL)
    Q_PROPERTY(bool hasWhatsNew READ hasWhatsNew NOTIFY dataChanged FINAL)

public:
    using UrlOpener = std::function<bool(const QUrl &)>;

    struct Dependencies {
        std::shared_ptr<HomeFeedData> data;  // required
        PreferencesStore *preferences = nullptr;
        Analytics analytics;
        // The application's version; the build's own version when empty.
        QString appVersion;
        std::function<QDateTime()> now;
        UrlOpener openUrl;
        // The main screen's tabs (the "my_projects" action); none: the action does nothing.
        MainScreenTabs *tabs = nullptr;
    };

    explicit HomeFeedController(Dependencies deps, QObject *parent = nullptr);
    ~HomeFeedController() override;

    // The application's cache folder of the feed.
    [[nodiscard]] static QString cacheDir();

    // Starts the load (once).
    void onInit();
    QCoro::Task<> onHomeShown();
    [[nodiscard]] QCoro::Task<> loading();

    [[nodiscard]] int revision() const { return _revision; }
    [[nodiscard]] const HomeFeed &feed() const { return _feed; }
    [[nodiscard]] const std::optional<QList<HomeItem>> &serverItems() const { return _serverItems; }
    [[nodiscard]] QString currentVersion() const { return _currentVersion; }
    [[nodiscard]] std::optional<QString> lastSeenVersion() const { return _lastSeenVersion; }
    [[nodiscard]] WhatsNewService *whatsNewService() const { return _whatsNew.get(); }

    [[nodiscard]] HomeFeedContext contextFor(const QString &language) const;
    [[nodiscard]] QList<HomeSectionView> sectionsFor(const QString &language) const;
    [[nodiscard]] std::optional<HomeItem> itemForSlotItem(const QString &language) const;
    [[nodiscard]] bool hasWhatsNew() const;
    [[nodiscard]] bool isNew(const HomeItem &item) const;
    [[nodiscard]] static bool isNewSince(const std::optional<QString> &item, const QString &current,
                                         const std::optional<QString> &lastSeen);
    [[nodiscard]] static QList<HomeSectionView> withServerItems(const HomeFeed &feed, const QList<HomeSectionView> &views,
                                                                const std::optional<QList<HomeItem>> &serverItems);
    [[nodiscard]] static QList<HomeSectionView> splitByCategory(const QList<HomeSectionView> &views);

    // The item to use now; none when its card is gone.
    QCoro::Task<std::optional<HomeItem>> refreshMedia(HomeItem item, bool force = false);
    void trackImpression(const HomeItem &item, int position);
    void trackClick(const HomeItem &item);

    // Actions (the home tab's action runner).
    [[nodiscard]] bool isAvailable(const HomeAction &action) const;
    QCoro::Task<> run(HomeItem item, HomeAction action);
    bool openExternal(const QString &link, bool serverLink);
    bool openCloud();

    // How an opened item is shown, decided after its media refresh: nothing, its action, or a
    // detail ("popup" or "page").
    QCoro::Task<QString> open(HomeItem item);

    // QML side: items travel as maps keyed by their id.
    Q_INVOKABLE QVariantList sectionViews(const QString &language) const;
    Q_INVOKABLE QVariantMap itemForSlot(const QString &language) const;
    Q_INVOKABLE void showHome();
    Q_INVOKABLE void impression(const QString &itemId, int position);
    Q_INVOKABLE void runItemAction(const QString &itemId);
    Q_INVOKABLE void openItem(const QString &itemId, const QString &language);
    Q_INVOKABLE void renewItemMedia(const QString &itemId, bool force);
    // A card's picture failed to load: its media are renewed once (forced). The strips are
    // rebuilt when items are republished, so the mark lives here, per item id, not in the card;
    // otherwise a picture that keeps failing would renew its card without end.
    Q_INVOKABLE void reportImageFailure(const QString &itemId);
    Q_INVOKABLE void openCloudPage() { openCloud(); }
    [[nodiscard]] QVariantMap itemMap(const HomeItem &item, const QString &language) const;
    [[nodiscard]] std::optional<HomeItem> findItem(const QString &itemId) const;

signals:
    void dataChanged();
    // An opened item's detail: `style` "popup" or "page".
    void detailRequested(const QVariantMap &item, const QString &style);
    // The "whats_new" action: the tab scrolls to its first what's-new strip.
    void showWhatsNewRequested();
    // The first load has ended (emitted once).
    void loadFinished();

private:
    QCoro::Task<> load();
    QCoro::Task<> refreshIfStale();
    QCoro::Task<> openAndShow(QString itemId, QString language);
    QCoro::Task<> runDetached(HomeItem item, HomeAction action);
    QCoro::Task<> renewDetached(HomeItem item, bool force);
    void setFeed(const HomeFeed &feed, HomeFeedSource source);
    void publishServerItems();
    void changed();
    [[nodiscard]] QDateTime now() const;

    Dependencies _deps;
    HomeFeedService _service;
    std::unique_ptr<WhatsNewService> _whatsNew;
    HomeFeed _feed;
    std::optional<QList<HomeItem>> _serverItems;
    QString _currentVersion = QStringLiteral("0.0.0");
    std::optional<QString> _lastSeenVersion;
    std::optional<QDateTime> _lastRefreshAt;
    QSet<QString> _impressedIds;
    QSet<QString> _imageFailures;
    bool _started = false;
    bool _loaded = false;
    bool _loadFailed = false;
    int _revision = 0;
};

} // namespace zorv
