#pragma once

#include "analytics/analytics.h"
#include "settings/settings_definitions.h"
#include "settings/settings_service.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

namespace zorv {

class Navigator;
class StudioLanguage;

// The settings page's state: the categories of the definitions asset, the selected category and
// whether the definitions have loaded. Every change a row makes is stored at once through
// SettingsService; there is nothing to apply or cancel. Registered in the container while the
// page is open.
class SettingsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("registered by the settings route")
    // [{ "id", "title" }] in the asset's order; titles are translation keys.
    Q_PROPERTY(QVariantList categories READ categories NOTIFY categoriesChanged FINAL)
    Q_PROPERTY(QString selectedCategoryId READ selectedCategoryId NOTIFY selectedCategoryIdChanged FINAL)
    // The highlighted navigation entry: the selected id's position, 0 when it is not found.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedCategoryIdChanged FINAL)
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY selectedCategoryIdChanged FINAL)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged FINAL)
    // The settings the page edits, for the rows that store their own value.
    Q_PROPERTY(zorv::SettingsService *settings READ settings CONSTANT FINAL)

public:
    // `settings` may be null (values then read as the defaults and changes are not stored). The
    // page's opening event goes to `analytics`, its view to `navigator`; a language chosen is put
    // into effect by `language` (none: the studio's own texts alone switch). Not owned; null: none.
    explicit SettingsController(SettingsService *settings,
                                QString definitionsPath = SettingsLoader::defaultAssetPath(),
                                Analytics analytics = {}, Navigator *navigator = nullptr,
                                StudioLanguage *language = nullptr, QObject *parent = nullptr);

    [[nodiscard]] SettingsService *settings() const { return _settings; }

    // Loads the definitions and selects the first category. When they cannot be read the
    // loaded flag stays false and the page keeps its progress ring.
    void onInit();

    [[nodiscard]] QVariantList categories() const;
    [[nodiscard]] QString selectedCategoryId() const { return _selectedCategoryId; }
    [[nodiscard]] int selectedIndex() const;
    [[nodiscard]] QString selectedTitle() const;
    [[nodiscard]] bool loaded() const { return _loaded; }

    Q_INVOKABLE void selectCategory(const QString &id);
    // Selects the category at `index` of the navigation pane; out of range does nothing.
    Q_INVOKABLE void selectIndex(int index);

    // The shown rows of a category (its items whose `hide` is false), each read with the value
    // stored now:
    //   key, type, title, desc (translation keys), control ("dropdown", "toggle", "slider",
    //   "text_input", "button_group", "training_gpu" or "unsupported"),
    //   choices [{ value, text, isKey }] (drop-down and button group; `isKey`: `text` is a
    //   translation key), currentIndex (the choice equal to the value, -1 for none),
    //   valueText (drop-down: the value as text), checked (toggle), value, from, to, stepSize
    //   (slider; stepSize 0 = continuous), text (text input).
    [[nodiscard]] Q_INVOKABLE QVariantList rows(const QString &categoryId) const;

    // Row changes. Each stores the value under the item's key; a key without an item is ignored.
    // Drop-down and button group by the chosen position (the value keeps its JSON type); a
    // drop-down choice that is no text is ignored. Choosing a "language" drop-down entry also
    // switches the interface language.
    Q_INVOKABLE void choose(const QString &key, int index);
    Q_INVOKABLE void setToggle(const QString &key, bool on);
    Q_INVOKABLE void setSlider(const QString &key, double value);
    Q_INVOKABLE void setText(const QString &key, const QString &text);

    // Records the screen view and the page's analytics event; called when the page is first shown.
    Q_INVOKABLE void pageShown();

    [[nodiscard]] const SettingCategories &definitions() const { return _categories; }

signals:
    void categoriesChanged();
    void selectedCategoryIdChanged();
    void loadedChanged();

private:
    Analytics _analytics;
    QPointer<Navigator> _navigator;
    StudioLanguage *_language = nullptr;

    [[nodiscard]] const SettingItem *item(const QString &key) const;
    [[nodiscard]] Json currentValue(const SettingItem &item) const;
    void store(const QString &key, Json value);
    void changeLanguage(const QString &code);

    QPointer<SettingsService> _settings;
    QString _definitionsPath;
    SettingCategories _categories;
    QString _selectedCategoryId;
    bool _loaded = false;
};

} // namespace zorv
