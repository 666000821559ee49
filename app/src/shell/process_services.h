#pragma once

namespace zorv {

class CommandService;
class DialogHost;
class RuntimeVersions;
class SamRuntimeService;
class StudioLanguage;

// The services the studio has exactly one of for its whole run. The shell makes each on first
// use and keeps it until the process ends: work may still be in flight while the window goes
// (the quit routine stops the segmentation server itself). Only the composition root reaches
// them here; everything else is handed the one it uses.

// The segmentation runtime (its server process) that the mask screens and the quit share.
SamRuntimeService &studioSamRuntime();

// The runner every outside program of the studio starts through.
CommandService &studioCommands();

// Where dialogs open when their caller has no view of its own. Also DialogUtil's last resort, and
// the container's DialogHost for the QML singleton: put back there whenever the container has none
// (a test's cleared container), so that asking for it here is what makes it reachable from QML.
DialogHost &studioDialogHost();

// The versions every job log's header names (its COLMAP and GPU probes are asked once).
RuntimeVersions &studioRuntimeVersions();

// The studio's language: its own texts, Qt's (the two translators it installs) and, once at
// start-up, the default locale.
StudioLanguage &studioLanguage();

} // namespace zorv
