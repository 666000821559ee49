#pragma once

#include "account/cloud_project_api.h"

namespace zorv {

class StudioApiService;

// The cloud project dialog's way to the studio API: `StudioApiService.createProject` with the
// account session's token, its answer handed on as the dialog reads it.
class StudioCloudProjectApi : public CloudProjectApi
{
public:
    // `service` is required and not owned; it outlives the api.
    explicit StudioCloudProjectApi(StudioApiService *service);

    QCoro::Task<Response> createProject(QString name, QString type) override;

private:
    StudioApiService *_service;
};

} // namespace zorv
