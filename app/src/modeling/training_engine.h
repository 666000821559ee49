#pragma once

#include <QString>

namespace zorv {

// What the studio passes to the training engine and relies on from it, in one place. The engine is
// an outside program in the tools folder; everything it reads comes in on its command line, and
// everything the studio reads back is one of the texts and files named here.
namespace TrainingEngine {

// Started by name from the tools folder (on Linux the bare stem also matches), never through a
// shell, with the tools folder as working folder and the CUDA device environment of the chosen GPU.
inline const QString program = QStringLiteral("DavaRezuvaEngine.exe");

// Options the runner edits or reads; a value that begins with "--" is a flag of its own.
inline const QString maxSteps = QStringLiteral("--max-steps");
inline const QString totalTrainIters = QStringLiteral("--total-train-iters");
inline const QString stepsScaler = QStringLiteral("--steps-scaler");
inline const QString savePly = QStringLiteral("--save-ply");
inline const QString dataDir = QStringLiteral("--data-dir");
inline const QString resultDir = QStringLiteral("--result-dir");
inline const QString resultPlyName = QStringLiteral("--result-ply-name");
inline const QString exportName = QStringLiteral("--export-name");
inline const QString exportPath = QStringLiteral("--export-path");
inline const QString maskMode = QStringLiteral("--mask-mode");
inline const QString plySteps = QStringLiteral("--ply-steps");
inline const QString plyEverySec = QStringLiteral("--ply-every-sec");
inline const QString disableViewer = QStringLiteral("--disable-viewer");
inline const QString appViewer = QStringLiteral("--app-viewer");
inline const QString port = QStringLiteral("--port");
inline const QString initType = QStringLiteral("--init-type");

// Side files of the live preview in the result folder; removed after every run.
inline const QString previewImage = QStringLiteral(".live_preview.jpg");
inline const QString previewInfo = QStringLiteral(".live_preview.json");
// The engine's copy of its options in the result folder; removed after a successful run.
inline const QString configFile = QStringLiteral("cfg.yml");
// Checkpoints beside the result, read by the quality measurement.
inline const QString checkpointFolder = QStringLiteral("ckpts");

// Version gates of the installed engine.
inline const QString timedSnapshotsVersion = QStringLiteral("1.2.0.2");
inline const QString previewViewerVersion = QStringLiteral("1.2.0.3");

} // namespace TrainingEngine

} // namespace zorv
