#pragma once

#include "loopback_store.h"
#include "test_profile.h"
#include "core/platform_paths.h"
#include "projects/main_my_project_controller.h"

namespace zorv::test {

// A project library's services on a temporary profile: the registry file and the sample list,
// served from loopback. Members are made in order, the profile first.
struct LibraryServices {
    TestProfile profile;
    LoopbackStore store;
    AppDatabase database{PlatformPaths::userProfile() + QStringLiteral("/Zorv")};
    ProjectDatabaseController registry{&database};
    SampleProjectService samples{store.root()};
};

} // namespace zorv::test
