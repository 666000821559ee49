/*
 * Defines the category objects behind the header's declarations; the shared "studio." prefix lets
 * one rule such as "studio.*=false" cover them together.
 */
#include "core/logging.h"

Q_LOGGING_CATEGORY(lcCore, "studio.core")
Q_LOGGING_CATEGORY(lcProcess, "studio.process")
Q_LOGGING_CATEGORY(lcProject, "studio.project")
Q_LOGGING_CATEGORY(lcAlignment, "studio.alignment")
Q_LOGGING_CATEGORY(lcTraining, "studio.training")
Q_LOGGING_CATEGORY(lcModeling, "studio.modeling")
Q_LOGGING_CATEGORY(lcResults, "studio.results")
Q_LOGGING_CATEGORY(lcMasks, "studio.masks")
Q_LOGGING_CATEGORY(lcWorkspace, "studio.workspace")
Q_LOGGING_CATEGORY(lcShell, "studio.shell")
Q_LOGGING_CATEGORY(lcAccount, "studio.account")
