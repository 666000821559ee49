/*
 * Turns the loaded setting definitions into categories and rows for the page and passes row
 * changes on to the settings service. onInit() has to run first, since lookups, rows and changes
 * all work on the categories it loads. rows() joins each visible item with its current value,
 * which is the stored one if there is one and the item's default otherwise. Changes take the
 * opposite way: the setters look the item up by key and hand the value to store(). No values are
 * cached here, so rows() has to be called again to show a change.
 */
#include "settings/settings_controller.h"

#include "core/locale_helper.h"
#include "core/translations.h"
#include "core/navigator.h"
#include "settings/settings_service.h"
#include "settings/studio_language.h"
#include "core/logging.h"

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

// A type outside this list still gets a row, with the control "unsupported". A new control needs
// its name here and, if it uses more than the common fields, a branch in rows().
const QStringList kKnownControls{u"dropdown"_s, u"toggle"_s, u"slider"_s, u"text_input"_s, u"button_group"_s,
                                 u"training_gpu"_s};

// A JSON value as the text a control shows: texts as they are, null as "", the rest as JSON.
QString valueText(const Json &value)
{
    // Handled apart from the other types because dump() would put quotation marks around a text.
    if (value.is_string())
        return toQt(value.get<std::string>());
    if (value.is_null())
        return {};
    return toQt(value.dump());
}

// Labels are picked per position: a translation key if there is one, else a plain description,
// else the value itself. With three values, two keys and no descriptions, the third choice shows
// its own value. No value is skipped, so a position here is also the index choose() expects.
QVariantList choicesOf(const SettingItem &item, int *currentIndex, const Json &current)
{
    QVariantList choices;
    *currentIndex = -1;
    if (!item.values || !item.values->is_array())
        return choices;
    int index = 0;
    for (const Json &value : *item.values) {
        QVariantMap choice{{u"value"_s, toVariant(value)}};
        if (item.valuesDescKey && index < item.valuesDescKey->size()) {
            choice.insert(u"text"_s, item.valuesDescKey->at(index));
            choice.insert(u"isKey"_s, true);
        } else if (item.valuesDesc && index < item.valuesDesc->size()) {
            choice.insert(u"text"_s, item.valuesDesc->at(index));
            choice.insert(u"isKey"_s, false);
        } else {
            choice.insert(u"text"_s, valueText(value));
            choice.insert(u"isKey"_s, false);
        }
        // The first match wins when the same value is listed twice.
        if (*currentIndex < 0 && value == current)
            *currentIndex = index;
        choices << choice;
        ++index;
    }
    return choices;
}

} // namespace

SettingsController::SettingsController(SettingsService *settings, QString definitionsPath, Analytics analytics,
                                       Navigator *navigator, StudioLanguage *language, QObject *parent)
    : QObject(parent)
    , _analytics(std::move(analytics))
    , _navigator(navigator)
    , _language(language)
    , _settings(settings)
    , _definitionsPath(std::move(definitionsPath))
{
}

void SettingsController::onInit()
{
    try {
        _categories = SettingsLoader::loadDefinitions(_definitionsPath);
    } catch (const SettingsDefinitionError &error) {
        qCWarning(lcCore) << "settings page: definitions unreadable:" << error.what();
        return;
    }
    // Announced before the selection and the loaded flag, so listeners to those signals already
    // find the categories in place.
    emit categoriesChanged();
    if (!_categories.empty())
        selectCategory(_categories.front().first);
    if (!_loaded) {
        _loaded = true;
        emit loadedChanged();
    }
}

QVariantList SettingsController::categories() const
{
    QVariantList list;
    for (const auto &[id, category] : _categories)
        list << QVariantMap{{u"id"_s, id}, {u"title"_s, category.title}};
    return list;
}

int SettingsController::selectedIndex() const
{
    for (std::size_t i = 0; i < _categories.size(); ++i) {
        if (_categories[i].first == _selectedCategoryId)
            return static_cast<int>(i);
    }
    // An unknown or empty id falls back to the first entry. selectedTitle() relies on this and
    // therefore only has to rule out an empty list.
    return 0;
}

QString SettingsController::selectedTitle() const
{
    if (_categories.empty())
        return {};
    return _categories[static_cast<std::size_t>(selectedIndex())].second.title;
}

void SettingsController::selectCategory(const QString &id)
{
    if (id == _selectedCategoryId)
        return;
    _selectedCategoryId = id;
    emit selectedCategoryIdChanged();
}

void SettingsController::selectIndex(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= _categories.size())
        return;
    selectCategory(_categories[static_cast<std::size_t>(index)].first);
}

QVariantList SettingsController::rows(const QString &categoryId) const
{
    QVariantList rows;
    for (const auto &[id, category] : _categories) {
        if (id != categoryId)
            continue;
        for (const SettingItem &item : category.items) {
            if (item.hide)
                continue;
            const Json current = currentValue(item);
            QVariantMap row{{u"key"_s, item.key},
                            {u"type"_s, item.type},
                            {u"title"_s, item.title},
                            {u"desc"_s, item.desc},
                            {u"control"_s, kKnownControls.contains(item.type) ? item.type : u"unsupported"_s}};
            if (item.type == QLatin1String("dropdown") || item.type == QLatin1String("button_group")) {
                int currentIndex = -1;
                row.insert(u"choices"_s, choicesOf(item, &currentIndex, current));
                row.insert(u"currentIndex"_s, currentIndex);
                row.insert(u"valueText"_s, valueText(current));
            } else if (item.type == QLatin1String("toggle")) {
                // A stored value that is not a boolean shows as off.
                row.insert(u"checked"_s, current.is_boolean() && current.get<bool>());
            } else if (item.type == QLatin1String("slider")) {
                const double from = item.min.value_or(0.0);
                const double to = item.max.value_or(100.0);
                // A stored value that is not a number gives way to the default, and a default that
                // is not a number gives way to the lower end.
                Json shown = current.is_number() ? current : item.defaultValue;
                row.insert(u"value"_s, shown.is_number() ? shown.get<double>() : from);
                row.insert(u"from"_s, from);
                row.insert(u"to"_s, to);
                // From 0 to 100 with 20 divisions the step is 5. The check for more than 0 also
                // prevents a division by zero.
                row.insert(u"stepSize"_s, item.divisions && *item.divisions > 0 ? (to - from) / *item.divisions : 0.0);
            } else if (item.type == QLatin1String("text_input")) {
                row.insert(u"text"_s, valueText(current));
            }
            rows << row;
        }
    }
    return rows;
}

void SettingsController::choose(const QString &key, int index)
{
    const SettingItem *found = item(key);
    if (!found || !found->values || !found->values->is_array() || index < 0
        || static_cast<std::size_t>(index) >= found->values->size())
        return;
    const Json value = found->values->at(static_cast<std::size_t>(index));
    if (found->type == QLatin1String("dropdown")) {
        if (!value.is_string())
            return;
        store(key, value);
        // The switch comes after the value has gone to the service, and it happens even without a
        // service, when nothing is stored. Only the drop-down branch gets here.
        if (key == QLatin1String("language"))
            changeLanguage(toQt(value.get<std::string>()));
        return;
    }
    store(key, value);
}

void SettingsController::setToggle(const QString &key, bool on)
{
    if (item(key))
        store(key, Json(on));
}

void SettingsController::setSlider(const QString &key, double value)
{
    if (item(key))
        store(key, Json(value));
}

void SettingsController::setText(const QString &key, const QString &text)
{
    // Stored as a JSON text whatever was typed: 42 becomes "42", not a number.
    if (item(key))
        store(key, Json(toStd(text)));
}

void SettingsController::pageShown()
{
    if (_navigator)
        _navigator->recordScreenView(u"SettingsPage"_s);
    _analytics.ga(u"settings_page_open"_s);
}

// Searches every category, hidden items included; the first item with the key wins. The pointer
// leads into `_categories`, so it must not be kept across another onInit().
const SettingItem *SettingsController::item(const QString &key) const
{
    for (const auto &[id, category] : _categories) {
        for (const SettingItem &candidate : category.items) {
            if (candidate.key == key)
                return &candidate;
        }
    }
    return nullptr;
}

Json SettingsController::currentValue(const SettingItem &item) const
{
    // `_settings` is a QPointer and turns null when the service is destroyed, after which the
    // defaults are shown.
    if (_settings) {
        if (auto stored = _settings->getSetting(item.key))
            return *stored;
    }
    return item.defaultValue;
}

void SettingsController::store(const QString &key, Json value)
{
    if (_settings)
        _settings->setSetting(key, std::move(value));
}

// `_language` is a plain pointer, so a StudioLanguage passed in must outlive this controller.
void SettingsController::changeLanguage(const QString &code)
{
    // Every I18n binding follows the translations' locale, the menus rebuild on its signal; Qt's
    // own texts switch with them.
    if (_language)
        _language->apply(code);
    else
        Translations::instance().setLocale(getLocaleFromCode(code).name());
}

} // namespace zorv
