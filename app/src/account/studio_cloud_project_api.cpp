#include "account/studio_cloud_project_api.h"

#include "account/content_repositories.h"

namespace zorv {

StudioCloudProjectApi::StudioCloudProjectApi(StudioApiService *service)
    : _service(service)
{
    Q_ASSERT(_service);
}

QCoro::Task<CloudProjectApi::Response> StudioCloudProjectApi::createProject(QString name, QString type)
{
    const ApiResponse<Json> answer = co_await _service->createProject(std::move(name), std::move(type));
    Response response;
    response.status = answer.status;
    response.message = answer.message.value_or(QString());
    response.isNetworkError = answer.isNetworkError;
    // A failure's body (`errorResult`) is not a result: the dialog must not read a project id
    // out of a refusal.
    if (answer.isSuccess())
        response.result = answer.result;
    co_return response;
}

} // namespace zorv
