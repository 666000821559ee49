#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace zorv {

class SettingsService;

// The outside pages the shell links to. Each address is a setting (settings.json) whose default
// is the one below; LegalLinks::address() reads the setting of the settings the shell handed over
// (LegalLinks::useSettings) and falls back to the default.
struct LinkKeys {
    static constexpr const char *termsOfService = "link_terms_of_service";
    static constexpr const char *refundPolicy = "link_refund_policy";
    static constexpr const char *privacyPolicy = "link_privacy_policy";
    static constexpr const char *help = "link_help";
    static constexpr const char *community = "link_community";
    static constexpr const char *website = "link_website";
    static constexpr const char *company = "link_company";
    static constexpr const char *videoChannel = "link_video_channel";
    static constexpr const char *documentation = "link_documentation";
    static constexpr const char *contactEmail = "contact_email";
};

class LegalLinks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static LegalLinks *create(QQmlEngine *, QJSEngine *);

    // The settings the addresses are read from, once at start-up; null: the defaults alone.
    static void useSettings(const SettingsService *settings);
    // The setting's value, or the built-in default for that key.
    Q_INVOKABLE static QString address(const QString &key);
    [[nodiscard]] static QString defaultAddress(const QString &key);

    // Opens the page in the external browser when the address is a well-formed http(s) or mailto
    // URL; every failure is ignored.
    Q_INVOKABLE static void open(const QString &url);
    Q_INVOKABLE static void openKey(const QString &key) { open(address(key)); }

private:
    LegalLinks() = default;
};

} // namespace zorv
