#pragma once

#include "net/base_repository.h"

namespace zorv {

// The update check's request. The payload is the "result" object; the update check reads it as
// its own record.
class VersionRepository
{
public:
    virtual ~VersionRepository() = default;
    virtual QCoro::Task<ApiResponse<Json>> checkVersion(QString version, QString platform,
                                                       std::optional<QString> token) = 0;
};

class VersionRepositoryImpl : public BaseRepository, public VersionRepository
{
    Q_OBJECT

public:
    explicit VersionRepositoryImpl(QObject *parent = nullptr);
    static VersionRepositoryImpl *instance();

    // Status -1 with "버전 체크 결과 파싱 중 오류가 발생했습니다." when "result" is not an object.
    QCoro::Task<ApiResponse<Json>> checkVersion(QString version, QString platform,
                                               std::optional<QString> token) override;
};

} // namespace zorv
