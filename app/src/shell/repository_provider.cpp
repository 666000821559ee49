/*
 * Puts the process-wide repository instances into the service container and reads them back from
 * there. init registers them under their interface types, which are also the types to look them up
 * by, and the getters search the process-wide container. The token source is set on the instances
 * directly, so it does not depend on init having run.
 */
#include "shell/repository_provider.h"

#include "account/auth_repository.h"
#include "account/content_repositories.h"
#include "account/survey_repositories.h"
#include "net/version_repository.h"
#include "core/service_container.h"

namespace zorv {

void RepositoryProvider::init(ServiceContainer &services)
{
    // The flag belongs to the process, not to the container: after a first call with one
    // container, a call with another registers nothing there.
    static bool done = false;
    if (done)
        return;
    done = true;
    services.putUnowned<AuthRepository>(AuthRepositoryImpl::instance());
    services.putUnowned<VersionRepository>(VersionRepositoryImpl::instance());
    services.putUnowned<SurveyRepository>(SurveyRepositoryImpl::instance());
    services.putUnowned<UserSurveyRepository>(UserSurveyRepositoryImpl::instance());
}

void RepositoryProvider::init()
{
    init(ServiceContainer::instance());
}

void RepositoryProvider::setTokenSource(TokenSource *tokens)
{
    AuthRepositoryImpl::instance()->setTokenSource(tokens);
    VersionRepositoryImpl::instance()->setTokenSource(tokens);
    SurveyRepositoryImpl::instance()->setTokenSource(tokens);
    UserSurveyRepositoryImpl::instance()->setTokenSource(tokens);
    // These last two are not registered by init but take the same token source, so a change of
    // session has to reach them here too.
    NotificationRepository::instance()->setTokenSource(tokens);
    StudioApiService::instance()->setTokenSource(tokens);
}

AuthRepository *RepositoryProvider::authRepository()
{
    // The getters look in the process-wide container, so they find what was registered there and
    // not what init put into a different one.
    return ServiceContainer::instance().find<AuthRepository>();
}

VersionRepository *RepositoryProvider::versionRepository()
{
    return ServiceContainer::instance().find<VersionRepository>();
}

SurveyRepository *RepositoryProvider::surveyRepository()
{
    return ServiceContainer::instance().find<SurveyRepository>();
}

UserSurveyRepository *RepositoryProvider::userSurveyRepository()
{
    return ServiceContainer::instance().find<UserSurveyRepository>();
}

} // namespace zorv
