#pragma once

#include "account/onboarding_survey.h"
#include "account/user_survey.h"
#include "home/announcements.h"
#include "home/update_check.h"

namespace zorv {

class Navigator;
class ServiceContainer;
struct ShellHooks;

// The studio's update check, announcements and both surveys, built from the container's account
// session, repositories and settings.
[[nodiscard]] VersionChecker::Dependencies studioVersionCheckerDependencies(ServiceContainer &services);
[[nodiscard]] SurveySession studioSurveySession(ServiceContainer &services);
[[nodiscard]] UserSurveySession studioUserSurveySession(ServiceContainer &services);
// The process-wide announcement service (made at first use).
NotificationService &studioNotificationService();

// Fills the shell hooks of these features: the menu's update check and announcement, the
// main screen's start-up checks and the onboarding survey's status.
void installUpdateAndSurveyHooks(ServiceContainer &services, ShellHooks &hooks);

// "/survey", the onboarding survey.
void registerOnboardingSurveyRoute(Navigator &navigator);
// "/new_survey", the coded survey "user_survey_1".
void registerCodedSurveyRoute(Navigator &navigator);

} // namespace zorv
