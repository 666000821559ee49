#pragma once

#include "home/home_feed.h"
#include "net/api_response.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zorv {

// A signed reference to one image or video of a server card. `key` is its stable identity (and
// the image cache key); `url` is kept only when it is https with a host.
struct WhatsNewMedia {
    QString key;
    std::optional<QString> url;
    std::optional<QDateTime> expiresAt;

    [[nodiscard]] static std::optional<WhatsNewMedia> tryParse(const Json &value);
    [[nodiscard]] Json toJson() const;
};

// Thrown for a card field of the wrong type: unlike a missing id (HomeFeedFormatError, which
// drops only that card), it fails the whole list it came in.
struct WhatsNewTypeError {
    QString message;
};

// Read-only view over a card's "content" object.
class WhatsNewContent
{
public:
    explicit WhatsNewContent(const Json &content)
        : _content(content)
    {
    }
    [[nodiscard]] std::optional<QString> templateName() const;
    [[nodiscard]] std::optional<LocalizedText> title() const;
    [[nodiscard]] std::optional<LocalizedText> summary() const;
    [[nodiscard]] std::optional<LocalizedList> bullets() const;
    [[nodiscard]] std::optional<LocalizedText> badge() const;
    [[nodiscard]] std::optional<QString> icon() const;
    [[nodiscard]] std::optional<LocalizedText> cta() const;
    [[nodiscard]] std::optional<HomeAction> appAction() const;
    [[nodiscard]] std::optional<QString> appSlot() const;
    [[nodiscard]] bool fullPlayer() const;
    [[nodiscard]] bool hideVersion() const;
    // Throws HomeFeedFormatError for a malformed conditions object.
    [[nodiscard]] HomeConditions conditions() const;

private:
    [[nodiscard]] std::optional<LocalizedText> text(const char *key) const;
    [[nodiscard]] std::optional<QString> plainText(const char *key) const;

    const Json &_content;
};

struct WhatsNewCard {
    qint64 id = 0;
    QString category = QStringLiteral("feature");
    std::optional<QString> version;
    QString actionType = QStringLiteral("popup");
    std::optional<QString> linkUrl;
    Json content = Json::object();
    std::optional<WhatsNewMedia> thumbnail;
    std::optional<WhatsNewMedia> video;

    // Throws HomeFeedFormatError ("id 가 없다") or WhatsNewTypeError.
    [[nodiscard]] static WhatsNewCard fromJson(const Json &object);
    [[nodiscard]] Json toJson() const;
    // None when the card cannot be shown (a link card without an https link, bad conditions).
    [[nodiscard]] std::optional<HomeItem> toHomeItem() const;
};

enum class WhatsNewMediaResult { refreshed, removed, unchanged };

// The server's what's-new cards: the list, its cache file "whats_new.json" in the home feed's
// cache folder, and per-card media renewal. UI thread only; never throws to its callers.
class WhatsNewService : public QObject
{
    Q_OBJECT

public:
    using CardsFetch = std::function<QCoro::Task<ApiResponse<std::vector<Json>>>()>;
    using MediaFetch =
        std::function<QCoro::Task<ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>>>(qint64)>;

    WhatsNewService(std::function<QString()> cacheDir, CardsFetch fetchCards, MediaFetch fetchMedia,
                    QObject *parent = nullptr);
    ~WhatsNewService() override;

    // Reads the cache file into the card list; any damage leaves the list as it was.
    QCoro::Task<> loadCache();
    // True when the list was replaced (and saved).
    QCoro::Task<bool> refresh();
    // One request per card id at a time: a second call while one runs gets the same result.
    QCoro::Task<WhatsNewMediaResult> refreshMedia(qint64 cardId);

    [[nodiscard]] const std::optional<QList<WhatsNewCard>> &cards() const { return _cards; }
    [[nodiscard]] QString cacheFile() const;

private:
    QCoro::Task<WhatsNewMediaResult> runMediaRefresh(qint64 cardId);
    void writeCache();

    std::function<QString()> _cacheDir;
    CardsFetch _fetchCards;
    MediaFetch _fetchMedia;
    std::optional<QList<WhatsNewCard>> _cards;
    QHash<qint64, QFuture<WhatsNewMediaResult>> _pending;
};

} // namespace zorv
