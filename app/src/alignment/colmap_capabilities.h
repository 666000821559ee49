#pragma once

#include <QString>
#include <QStringList>

namespace zorv {

// What the installed COLMAP can do, as its "help" answers through the tools folder's launcher:
// COLMAP's own list under "Available commands:", then the launcher's findings ("Missing camera
// models:" with one indented name a line, "Missing vocabulary tree: <why>").
struct ColmapCapabilities {
    // False when "help" failed or listed no commands: nothing is known, so everything counts as
    // present and the full-featured steps run (and fail with COLMAP's own words if they must).
    bool answered = false;
    QStringList commands;
    QStringList missingCameraModels;
    QString vocabularyTreeMissing;  // the launcher's reason; empty when a tree is there or may be downloaded

    [[nodiscard]] static ColmapCapabilities parse(const QString &helpText);

    [[nodiscard]] bool hasCommand(const QString &name) const { return !answered || commands.contains(name); }
    [[nodiscard]] bool hasCameraModel(const QString &name) const { return !missingCameraModels.contains(name); }
    // Camera rigs: the rig file and the view-graph calibration that the rig pipeline runs.
    [[nodiscard]] bool hasRigs() const
    {
        return hasCommand(QStringLiteral("rig_configurator")) && hasCommand(QStringLiteral("view_graph_calibrator"));
    }
    [[nodiscard]] bool hasVocabularyTree() const { return vocabularyTreeMissing.isEmpty(); }
};

// The job-log line of a matching run that goes without loop detection because no vocabulary tree
// is installed. A plain statement: nothing failed and nothing the user could do online changes it.
[[nodiscard]] QString loopDetectionOffLine();

} // namespace zorv
