/*
 * Turns server card JSON into typed cards, maps them to home feed items, and keeps the card list
 * both in memory and in a cache file. A card passes through fromJson whether it comes from the
 * network or the cache, and toHomeItem later reads its free-form content through a WhatsNewContent
 * view. A successful refresh replaces the list and saves it; a media renewal edits the cards
 * already there and saves again. The service methods share the optional list and a table of
 * running media requests, so state may have changed by the time a co_await resumes.
 */
#include "home/whats_new.h"

#include "core/file_util.h"
#include "core/iso_time.h"
#include "core/log_manager.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPromise>

#include <memory>

namespace zorv {

namespace {

// Treats an explicit null like a missing key, so the nulls written by the toJson methods read back
// as absent values. The pointer refers into `object` and is valid only while that object lives
// unmodified.
const Json *cardMember(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// A present value that is not text fails the whole list the card came in.
std::optional<QString> cardText(const Json &object, const char *key)
{
    const Json *value = cardMember(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw WhatsNewTypeError{QString::fromLatin1(key) + QStringLiteral(": 텍스트가 아니다")};
    return toQt(value->get<std::string>());
}

Json optionalTextJson(const std::optional<QString> &text)
{
    return text ? Json(toStd(*text)) : Json();
}

} // namespace

// Lenient, unlike cardText: malformed media yields nullopt and the card survives without it. Only
// a non-empty text key is required.
std::optional<WhatsNewMedia> WhatsNewMedia::tryParse(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json *key = cardMember(value, "key");
    if (!key || !key->is_string() || key->get<std::string>().empty())
        return std::nullopt;
    WhatsNewMedia media;
    media.key = toQt(key->get<std::string>());
    if (const Json *url = cardMember(value, "url"); url && url->is_string()) {
        const QString text = toQt(url->get<std::string>());
        // A url that fails the policy is dropped, yet the media is still returned with its key and
        // expiry.
        if (HomeLinkPolicy::isHttps(text))
            media.url = text;
    }
    if (const Json *expiry = cardMember(value, "expires_at"); expiry && expiry->is_string())
        media.expiresAt = parseIsoTime(toQt(expiry->get<std::string>()));
    return media;
}

Json WhatsNewMedia::toJson() const
{
    Json out = Json::object();
    out["key"] = toStd(key);
    out["url"] = optionalTextJson(url);
    out["expires_at"] = expiresAt ? Json(toStd(isoUtcText(*expiresAt))) : Json();
    return out;
}

// Nullopt covers both a missing key and a value LocalizedText rejects, which is what lets title()
// and summary() fall through to their second key.
std::optional<LocalizedText> WhatsNewContent::text(const char *key) const
{
    const Json *value = cardMember(_content, key);
    return value ? LocalizedText::tryParse(*value) : std::nullopt;
}

std::optional<QString> WhatsNewContent::plainText(const char *key) const
{
    const Json *value = cardMember(_content, key);
    if (value && value->is_string())
        return toQt(value->get<std::string>());
    return std::nullopt;
}

// Works as an allow list: any other template name is reported as none, so it does not reach the
// home item.
std::optional<QString> WhatsNewContent::templateName() const
{
    const auto value = plainText("template");
    if (value && *value == QLatin1String("cloud_promo"))
        return value;
    return std::nullopt;
}

// "headline" is consulted only when "title" is absent or unreadable; summary() treats "subline"
// the same way.
std::optional<LocalizedText> WhatsNewContent::title() const
{
    if (auto value = text("title"))
        return value;
    return text("headline");
}

std::optional<LocalizedText> WhatsNewContent::summary() const
{
    if (auto value = text("summary"))
        return value;
    return text("subline");
}

std::optional<LocalizedList> WhatsNewContent::bullets() const
{
    const Json *value = cardMember(_content, "bullets");
    return value ? LocalizedList::tryParse(*value) : std::nullopt;
}

std::optional<LocalizedText> WhatsNewContent::badge() const
{
    return text("badge");
}

std::optional<QString> WhatsNewContent::icon() const
{
    return plainText("icon");
}

std::optional<LocalizedText> WhatsNewContent::cta() const
{
    return text("cta");
}

// An unrecognised target gives no action instead of an error, so the card can still be shown, just
// without one.
std::optional<HomeAction> WhatsNewContent::appAction() const
{
    const auto target = plainText("app_action");
    if (!target || !HomeAction::isAppTarget(*target))
        return std::nullopt;
    return HomeAction{HomeActionType::app, *target, /*serverLink=*/false};
}

std::optional<QString> WhatsNewContent::appSlot() const
{
    return plainText("app_slot");
}

bool WhatsNewContent::fullPlayer() const
{
    const auto value = plainText("player");
    return value && *value == QLatin1String("full");
}

// Only a JSON true hides the version; a text "true" or a number 1 leaves it visible.
bool WhatsNewContent::hideVersion() const
{
    const Json *value = cardMember(_content, "hide_version");
    return value && value->is_boolean() && value->get<bool>();
}

// A missing or non-object value means default conditions, while an object that fails to parse
// throws, and toHomeItem then withholds the card.
HomeConditions WhatsNewContent::conditions() const
{
    const Json *value = cardMember(_content, "conditions");
    if (value && value->is_object())
        return HomeConditions::fromJson(*value);
    return {};
}

WhatsNewCard WhatsNewCard::fromJson(const Json &object)
{
    WhatsNewCard card;
    const Json *id = cardMember(object, "id");
    // A fractional number such as 7.0 or a text "7" is refused too, since the id must be a JSON
    // integer. A non-object element also ends here, because cardMember finds nothing in it.
    if (!id || !id->is_number_integer())
        throw HomeFeedFormatError{QStringLiteral("id 가 없다")};
    card.id = id->is_number_unsigned() ? qint64(id->get<quint64>()) : id->get<qint64>();
    // Absent or null keeps the struct's default, "feature" here and "popup" for the action type;
    // an empty text is present and overwrites it.
    if (auto category = cardText(object, "category"))
        card.category = *category;
    card.version = cardText(object, "version");
    if (auto actionType = cardText(object, "action_type"))
        card.actionType = *actionType;
    card.linkUrl = cardText(object, "link_url");
    // Content of another type is ignored, leaving the empty object, so the WhatsNewContent lookups
    // simply find nothing.
    if (const Json *content = cardMember(object, "content"); content && content->is_object())
        card.content = *content;
    if (const Json *thumbnail = cardMember(object, "thumbnail"))
        card.thumbnail = WhatsNewMedia::tryParse(*thumbnail);
    if (const Json *video = cardMember(object, "video"))
        card.video = WhatsNewMedia::tryParse(*video);
    return card;
}

// Uses the same keys as fromJson, so a saved card can be loaded again. Absent optionals become
// null, not missing keys.
Json WhatsNewCard::toJson() const
{
    Json out = Json::object();
    out["id"] = id;
    out["category"] = toStd(category);
    out["version"] = optionalTextJson(version);
    out["action_type"] = toStd(actionType);
    out["link_url"] = optionalTextJson(linkUrl);
    out["content"] = content;
    out["thumbnail"] = thumbnail ? thumbnail->toJson() : Json();
    out["video"] = video ? video->toJson() : Json();
    return out;
}

std::optional<HomeItem> WhatsNewCard::toHomeItem() const
{
    const WhatsNewContent view(content);
    HomeItem item;
    try {
        // Evaluated first because a card whose conditions cannot be read must not be shown as if
        // it had none.
        item.conditions = view.conditions();
    } catch (const HomeFeedFormatError &) {
        return std::nullopt;
    }
    const bool hero = category == QLatin1String("hero");
    if (actionType == QLatin1String("link")) {
        if (!linkUrl || !HomeLinkPolicy::isHttps(*linkUrl))
            return std::nullopt;
        item.action = HomeAction{HomeActionType::url, *linkUrl, /*serverLink=*/true};
        item.detailStyle = HomeDetailStyle::popup;
    } else {
        // Every action type other than "link" lands here, unknown ones included; only "page"
        // changes the style, the rest open as a popup.
        item.action = view.appAction();
        item.detailStyle = actionType == QLatin1String("page") ? HomeDetailStyle::page : HomeDetailStyle::popup;
    }
    // The prefix keeps the server's numeric id recognisable as a feed id: card 7 becomes
    // "whats_new_api_7".
    item.id = QStringLiteral("whats_new_api_") + QString::number(id);
    item.section = hero ? QStringLiteral("hero") : QStringLiteral("whats_new");
    item.priority = 0;
    if (hero)
        item.templateName = view.templateName();
    item.title = view.title();
    item.subtitle = view.summary();
    item.badge = view.badge();
    item.cta = view.cta();
    item.bullets = view.bullets();
    if (thumbnail) {
        // The url may be empty here even though the key is set, as tryParse drops a refused url
        // alone.
        item.image = thumbnail->url;
        item.imageCacheKey = thumbnail->key;
    }
    if (video)
        item.video = video->url;
    item.icon = view.icon();
    if (!view.hideVersion())
        item.version = version;
    item.category = hero ? QStringLiteral("hero") : HomeCategory::normalize(category);
    item.appSlot = view.appSlot();
    item.fullPlayer = view.fullPlayer();
    WhatsNewRemote remote;
    remote.cardId = id;
    // Keeps the earlier of the two expiries, so renewal is due as soon as either link lapses: with
    // the thumbnail at 10:00 and the video at 09:30, 09:30 wins. Media without an expiry is
    // skipped, and with none at all mediaExpiry stays unset.
    for (const auto &media : {thumbnail, video}) {
        if (media && media->expiresAt && (!remote.mediaExpiry || *media->expiresAt < *remote.mediaExpiry))
            remote.mediaExpiry = media->expiresAt;
    }
    item.remote = remote;
    return item;
}

WhatsNewService::WhatsNewService(std::function<QString()> cacheDir, CardsFetch fetchCards, MediaFetch fetchMedia,
                                 QObject *parent)
    : QObject(parent)
    , _cacheDir(std::move(cacheDir))
    , _fetchCards(std::move(fetchCards))
    , _fetchMedia(std::move(fetchMedia))
{
}

WhatsNewService::~WhatsNewService() = default;

// The folder callback is asked on each call, so a changed cache folder takes effect at the next
// read or write.
QString WhatsNewService::cacheFile() const
{
    return QDir(_cacheDir()).filePath(QStringLiteral("whats_new.json"));
}

QCoro::Task<> WhatsNewService::loadCache()
{
    const QString path = cacheFile();
    if (!QFile::exists(path))
        co_return;
    QString error;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
        } else {
            const std::optional<Json> document = parseJson(file.readAll());
            if (!document) {
                error = QStringLiteral("JSON 을 읽을 수 없다");
            } else if (!document->is_array()) {
                // Valid JSON that is not an array is ignored without a log line.
                co_return;
            } else {
                QList<WhatsNewCard> cards;
                for (const Json &element : *document) {
                    // Non-objects are skipped before parsing, because a throw from fromJson here
                    // reaches the outer catch and discards the entire cache. A missing id
                    // therefore costs the whole file, whereas refresh() loses just that card.
                    if (element.is_object())
                        cards.append(WhatsNewCard::fromJson(element));
                }
                // Assigned only after every element has parsed, so a failure midway leaves the
                // previous list in place.
                _cards = cards;
                co_return;
            }
        }
    } catch (const HomeFeedFormatError &failure) {
        error = failure.message;
    } catch (const WhatsNewTypeError &failure) {
        error = failure.message;
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    LogManager::instance().warning(QStringLiteral("[whats_new] 캐시 무시: ") + error);
}

// Cards are gathered in a local list and swapped in at the end, so each failing path returns false
// with both the old list and its cache file untouched.
QCoro::Task<bool> WhatsNewService::refresh()
{
    ApiResponse<std::vector<Json>> response;
    try {
        response = co_await _fetchCards();
    } catch (const std::exception &failure) {
        LogManager::instance().warning(QStringLiteral("[whats_new] 목록 실패: ") + QString::fromUtf8(failure.what()));
        co_return false;
    }
    if ((response.status != 200 && response.status != 201) || !response.result) {
        LogManager::instance().warning(QStringLiteral("[whats_new] 목록 실패: %1 %2")
                                           .arg(response.status)
                                           .arg(response.message.value_or(QStringLiteral("null"))));
        co_return false;
    }
    QList<WhatsNewCard> cards;
    try {
        for (const Json &element : *response.result) {
            try {
                cards.append(WhatsNewCard::fromJson(element));
            } catch (const HomeFeedFormatError &) {
                // A card without a usable id is left out by itself.
            }
        }
    } catch (const WhatsNewTypeError &failure) {
        LogManager::instance().warning(QStringLiteral("[whats_new] 목록 실패: ") + failure.message);
        co_return false;
    }
    // An empty server list is a valid answer: it replaces the old cards and is saved as an empty
    // array.
    _cards = cards;
    writeCache();
    co_return true;
}

QCoro::Task<WhatsNewMediaResult> WhatsNewService::refreshMedia(qint64 cardId)
{
    if (_pending.contains(cardId)) {
        // Copied out of the table because the first caller removes the entry while this one is
        // still waiting.
        QFuture<WhatsNewMediaResult> running = _pending.value(cardId);
        co_return co_await running;
    }
    auto promise = std::make_shared<QPromise<WhatsNewMediaResult>>();
    promise->start();
    // Must be registered before the co_await below; otherwise a second call for the same card
    // during the request would find no entry and send its own.
    _pending.insert(cardId, promise->future());
    const WhatsNewMediaResult result = co_await runMediaRefresh(cardId);
    // The entry goes before the result is published, so a later call starts a new request instead
    // of receiving this finished one.
    _pending.remove(cardId);
    promise->addResult(result);
    promise->finish();
    co_return result;
}

QCoro::Task<WhatsNewMediaResult> WhatsNewService::runMediaRefresh(qint64 cardId)
{
    ApiResponse<std::pair<std::optional<Json>, std::optional<Json>>> response;
    try {
        response = co_await _fetchMedia(cardId);
    } catch (const std::exception &failure) {
        LogManager::instance().warning(QStringLiteral("[whats_new] 첨부 실패(%1): %2").arg(cardId).arg(QString::fromUtf8(failure.what())));
        co_return WhatsNewMediaResult::unchanged;
    }
    // Checked after the await, since the request may finish when no list has been loaded, and then
    // there is nothing to update or save.
    if (!_cards)
        co_return WhatsNewMediaResult::unchanged;
    // Either status means the card is dropped from memory and from the cache, not just its media.
    if (response.status == 404 || response.status == 70001) {
        _cards->removeIf([cardId](const WhatsNewCard &card) { return card.id == cardId; });
        writeCache();
        co_return WhatsNewMediaResult::removed;
    }
    if ((response.status == 200 || response.status == 201) && response.result) {
        const auto &[thumbnailJson, videoJson] = *response.result;
        // An absent or unreadable part becomes nullopt and overwrites the old value below, so a
        // successful answer can also clear a thumbnail or video.
        const std::optional<WhatsNewMedia> thumbnail = thumbnailJson ? WhatsNewMedia::tryParse(*thumbnailJson) : std::nullopt;
        const std::optional<WhatsNewMedia> video = videoJson ? WhatsNewMedia::tryParse(*videoJson) : std::nullopt;
        for (WhatsNewCard &card : *_cards) {
            if (card.id == cardId) {
                card.thumbnail = thumbnail;
                card.video = video;
            }
        }
        writeCache();
        // Reported even if no card matched the id, for example when a refresh() replaced the list
        // during the request.
        co_return WhatsNewMediaResult::refreshed;
    }
    co_return WhatsNewMediaResult::unchanged;
}

void WhatsNewService::writeCache()
{
    Json array = Json::array();
    if (_cards) {
        for (const WhatsNewCard &card : *_cards)
            array.push_back(card.toJson());
    }
    // Written whole through a temporary file, so a crash mid-write never leaves a half list that
    // the next start would throw away.
    QString error;
    // A failed save is only logged: the list in memory stays current, and callers still report
    // success.
    if (!writeFileAtomic(cacheFile(), dumpJson(array), &error))
        LogManager::instance().warning(QStringLiteral("[whats_new] 캐시 저장 실패: ") + error);
}

} // namespace zorv
