#pragma once

#include <QLoggingCategory>

// One category per subsystem, for the developer's console (QT_LOGGING_RULES). The user-facing
// session log is LogManager's, not these.
Q_DECLARE_LOGGING_CATEGORY(lcCore)        // studio.core
Q_DECLARE_LOGGING_CATEGORY(lcProcess)     // studio.process
Q_DECLARE_LOGGING_CATEGORY(lcProject)     // studio.project
Q_DECLARE_LOGGING_CATEGORY(lcAlignment)   // studio.alignment
Q_DECLARE_LOGGING_CATEGORY(lcTraining)    // studio.training
Q_DECLARE_LOGGING_CATEGORY(lcModeling)    // studio.modeling
Q_DECLARE_LOGGING_CATEGORY(lcResults)     // studio.results
Q_DECLARE_LOGGING_CATEGORY(lcMasks)       // studio.masks
Q_DECLARE_LOGGING_CATEGORY(lcWorkspace)   // studio.workspace
Q_DECLARE_LOGGING_CATEGORY(lcShell)       // studio.shell
Q_DECLARE_LOGGING_CATEGORY(lcAccount)     // studio.account
