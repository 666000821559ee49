#pragma once

namespace zorv {

class AuthRepository;
class ServiceContainer;
class SurveyRepository;
class TokenSource;
class UserSurveyRepository;
class VersionRepository;

// Registers the API repositories in the service container at start-up (after the settings are
// loaded, before AuthService) and hands them out.
class RepositoryProvider
{
public:
    // Once per process; later calls do nothing. Registers, in this order, the account, version,
    // survey and coded-survey repositories, each its process-wide instance.
    static void init(ServiceContainer &services);
    static void init();
    // The session whose token the registered repositories send and renew (null: none).
    static void setTokenSource(TokenSource *tokens);

    [[nodiscard]] static AuthRepository *authRepository();
    [[nodiscard]] static VersionRepository *versionRepository();
    [[nodiscard]] static SurveyRepository *surveyRepository();
    [[nodiscard]] static UserSurveyRepository *userSurveyRepository();
};

} // namespace zorv
