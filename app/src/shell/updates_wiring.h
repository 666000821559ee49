#pragma once

#include "account/onboarding_survey.h"
#include "account/user_survey.h"
#include "home/announcements.h"
#include "home/update_check.h"

namespace zorv {

class Navigator;
class ServiceContainer;

// The studio's update check, announcements and both surveys, built from the container's account
// session, repositories and settings.
[[nodiscard]] VersionChecker studioVersionChecker(ServiceContainer &services);
[[nodiscard]] SurveySession studioSurveySession(ServiceContainer &services);
[[nodiscard]] UserSurveySession studioUserSurveySession(ServiceContainer &services);
// The process-wide announcement service (made at first use).
NotificationService &studioNotificationService();

// Registers the shell's `UpdateActions`: the menu's update check and announcement, the main
// screen's start-up checks and the onboarding survey's status.
void registerUpdateActions(ServiceContainer &services);

// "/survey", the onboarding survey.
void registerOnboardingSurveyRoute(Navigator &navigator, ServiceContainer &services);
// "/new_survey", the coded survey "user_survey_1".
void registerCodedSurveyRoute(Navigator &navigator, ServiceContainer &services);

} // namespace zorv
