/*
 * Requests the version check through the base repository's session recovery, with a 10 second
 * limit in place of the default 30, and accepts only an object as the payload.
 */
#include "net/version_repository.h"

namespace zorv {

using namespace std::chrono_literals;

VersionRepositoryImpl::VersionRepositoryImpl(QObject *parent)
    : BaseRepository(parent)
{
}

VersionRepositoryImpl *VersionRepositoryImpl::instance()
{
    static VersionRepositoryImpl *repository = new VersionRepositoryImpl();
    return repository;
}

QCoro::Task<ApiResponse<Json>> VersionRepositoryImpl::checkVersion(QString version, QString platform,
                                                                   std::optional<QString> token)
{
    Q_UNUSED(platform);  // the server knows this client as "windows"
    const Raw raw = co_await execute(makeCall("GET", ApiEndpoints::versionCheck(version), std::move(token),
                                              std::nullopt, 10s));
    if (!raw.response.isSuccess())
        co_return raw.response.statusAndMessage<Json>();
    // `hasResult` is needed because without a "result" the payload is the whole decoded body,
    // which may itself be an object and would pass the second test.
    if (!raw.hasResult || !raw.response.result->is_object())
        co_return ApiResponse<Json>::failure(QStringLiteral("버전 체크 결과 파싱 중 오류가 발생했습니다."),
                                             ApiStatus::networkError);
    co_return raw.response;
}

} // namespace zorv
