#pragma once

#include "analytics/analytics.h"
#include "inputs/frame_project.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <memory>

class QQuickItem;

namespace zorv {

class BlurScoring;
class ChoiceDialogService;
class ExcludedFrames;
class ImageSourceLists;
class StripSelection;

// The questions and the notice of frame deletion, shown over `context` (null: the main window).
class FrameDeletionDialogs
{
public:
    virtual ~FrameDeletionDialogs() = default;
    // The delete confirmation of `count` frames; false when dismissed.
    virtual QCoro::Task<bool> confirmDelete(QQuickItem *context, int count) = 0;
    // The choice between deleting and excluding frames used by kept alignments: "delete",
    // "exclude" or "" (cancelled).
    virtual QCoro::Task<QString> askUsedFrames(QQuickItem *context, QList<int> alignments) = 0;
    virtual void showDeleteError(QQuickItem *context, QString error) = 0;
};

// The studio's dialogs; the used-frames question needs the choice dialogs (none: answered "").
class StudioFrameDeletionDialogs : public FrameDeletionDialogs
{
public:
    explicit StudioFrameDeletionDialogs(ChoiceDialogService *dialogs);
    QCoro::Task<bool> confirmDelete(QQuickItem *context, int count) override;
    QCoro::Task<QString> askUsedFrames(QQuickItem *context, QList<int> alignments) override;
    void showDeleteError(QQuickItem *context, QString error) override;

private:
    QPointer<ChoiceDialogService> _dialogs;
};

// Deleting the selected frames from disk, after the open project's in-use check and the
// question (the kept alignments' one when they use the frames, which may exclude them instead).
// UI thread only.
class FrameDeletion : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by ImageController")

public:
    struct Dependencies {
        std::shared_ptr<FrameProject> project;        // none: no project is open
        std::shared_ptr<FrameAlignments> alignments;  // none: no frame counts as used by a kept alignment
        // None: the studio's dialogs without the used-frames question (frames used by kept
        // alignments then stay).
        std::shared_ptr<FrameDeletionDialogs> dialogs;
        ImageSourceLists *lists = nullptr;
        StripSelection *selection = nullptr;
        BlurScoring *blur = nullptr;
        ExcludedFrames *exclusion = nullptr;  // takes the "exclude instead" answer
    };

    explicit FrameDeletion(Dependencies dependencies, QObject *parent = nullptr);

    void setAnalytics(Analytics analytics) { _analytics = std::move(analytics); }

    QCoro::Task<> deleteSelectedFrames(QQuickItem *context);
    Q_INVOKABLE QCoro::QmlTask deleteSelectedFramesQml(QQuickItem *context);

private:
    [[nodiscard]] bool inputsLocked() const;
    QCoro::Task<QList<int>> alignmentsUsingSelection();

    Dependencies _deps;
    Analytics _analytics;
};

} // namespace zorv
