#pragma once

#include <QString>

namespace zorv {

enum class ApiEnvironment { dev, prod };

// The API environment of the build and its roots. The build is fixed to production; the origins
// of both environments are settings ("api_root_prod", "api_root_dev", "cloud_web_origin_prod",
// "cloud_web_origin_dev") so that a local stand-in can take their place. Every place that builds
// an API address takes the root from here.
class ApiConfig
{
public:
    struct Roots {
        QString apiProd = QStringLiteral("https://api.zorv.studio/v1");
        QString apiDev = QStringLiteral("https://dev.zorv.studio/api");
        QString cloudWebProd = QStringLiteral("https://cloud.zorv.studio");
        QString cloudWebDev = QStringLiteral("https://dev-cloud.zorv.studio");
    };

    [[nodiscard]] static ApiEnvironment environment() { return ApiEnvironment::prod; }
    [[nodiscard]] static bool isDev() { return environment() == ApiEnvironment::dev; }
    // Without a trailing slash.
    [[nodiscard]] static QString baseUrl();
    [[nodiscard]] static QString cloudWebBaseUrl();

    [[nodiscard]] static Roots roots();
    // Empty values keep the built-in default; trailing slashes are dropped.
    static void setRoots(const Roots &roots);
};

} // namespace zorv
