#pragma once

#include <QString>

#include <optional>

#include <QCoro/QCoroTask>

#include "core/json.h"

namespace zorv {

// What the cloud project dialog needs of the studio API: create a project by name and type
// ("360" or "DEFAULT") and answer the server's verdict. Implementations never throw.
class CloudProjectApi
{
public:
    struct Response {
        int status = 0;  // HTTP or envelope status; -1 network failure, -2 time-out
        QString message;
        std::optional<Json> result;  // the envelope's result, holding "project_id"
        bool isNetworkError = false;
    };

    virtual ~CloudProjectApi() = default;
    virtual QCoro::Task<Response> createProject(QString name, QString type) = 0;
};

} // namespace zorv
