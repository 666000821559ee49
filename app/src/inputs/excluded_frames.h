#pragma once

#include "analytics/analytics.h"
#include "inputs/frame_project.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <memory>

namespace zorv {

class BlurScoring;
class ImageSourceLists;
class ShownImage;
class StripSelection;

// Excluding frames from training and restoring them: through the exclusion list where the
// project keeps one, else by moving the files to the excluded folder and back. Nothing changes
// while the inputs are locked. UI thread only.
class ExcludedFrames : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ImageController")
    Q_PROPERTY(int excludedFrameCount READ excludedFrameCount NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool selectionIsAllExcluded READ selectionIsAllExcluded NOTIFY stateChanged FINAL)

public:
    struct Parts {
        ImageSourceLists *lists = nullptr;
        StripSelection *selection = nullptr;
        ShownImage *shown = nullptr;
        BlurScoring *blur = nullptr;
    };

    // None: no project is open.
    ExcludedFrames(std::shared_ptr<FrameProject> project, Parts parts, QObject *parent = nullptr);

    void setAnalytics(Analytics analytics) { _analytics = std::move(analytics); }

    [[nodiscard]] int excludedFrameCount() const;  // of the visible list
    [[nodiscard]] bool selectionIsAllExcluded() const;
    [[nodiscard]] Q_INVOKABLE bool isExcludedFile(const QString &file) const;
    // Frames of `source` not excluded; 0 for an unknown source.
    [[nodiscard]] Q_INVOKABLE int usedFrameCount(const QString &source) const;

    // Excludes the selection's included frames, or restores them when all are excluded.
    QCoro::Task<> toggleExcludeSelected();
    QCoro::Task<> restoreAllFrames();
    QCoro::Task<> excludeBlurryFrames();
    Q_INVOKABLE QCoro::QmlTask toggleExcludeSelectedQml();
    Q_INVOKABLE QCoro::QmlTask restoreAllFramesQml();
    Q_INVOKABLE QCoro::QmlTask excludeBlurryFramesQml();
    // Excludes the frames at `indices` of the visible list.
    QCoro::Task<> excludeFrames(QList<int> indices);

signals:
    void stateChanged();

private:
    [[nodiscard]] bool inputsLocked() const;
    [[nodiscard]] QString projectPath() const;
    QCoro::Task<> restoreFrames(QList<int> indices);
    QCoro::Task<bool> markFrames(QList<int> indices, bool exclude);
    QCoro::Task<int> moveFrames(QList<int> indices, bool exclude);

    std::shared_ptr<FrameProject> _project;
    Parts _parts;
    Analytics _analytics;
};

} // namespace zorv
