#pragma once

// What the work screen's tests share: a small project, the session following a queue, and the
// screen built as the route builds it.

#include "project_session_doubles.h"
#include "test_profile.h"

#include "modeling/modeling_queue_service.h"
#include "projects/project_controller.h"
#include "results/qwil_service.h"
#include "results/viewer_page_factory.h"
#include "settings/panel_settings_service.h"
#include "system/command_service.h"
#include "workspace/work_screen_controller.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

namespace zorv::test {

using namespace Qt::StringLiterals;

// Analytics events by name, with their properties.
struct Events {
    QList<std::pair<QString, QVariantMap>> sent;
    Analytics sink()
    {
        Analytics a;
        a.amplitudeEvent = [this](const QString &name, const QVariantMap &p) { sent.append({name, p}); };
        return a;
    }
    [[nodiscard]] QStringList names() const
    {
        QStringList list;
        for (const auto &e : sent)
            list.append(e.first);
        return list;
    }
};

inline QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

// A standard project with two input frames.
inline QString makeProject(const QTemporaryDir &dir)
{
    const QString project = dir.filePath(u"Garden Fountain"_s);
    writeFile(project + u"/colmap/input/a.jpg"_s, "a");
    writeFile(project + u"/colmap/input/b.jpg"_s, "b");
    return project;
}

inline WorkScreenArguments arguments(const QString &path, bool is360 = false)
{
    return WorkScreenArguments{path, 7, u"Garden Fountain"_s, is360, false};
}

inline ProjectSessionParts sessionParts(std::shared_ptr<QueueViewStub> queue)
{
    ProjectSessionParts parts;
    parts.queue = std::move(queue);
    return parts;
}

// The work screen over its own session, as the route builds it: a layout service when the test
// names its file, the session, the dependencies a test adds to, then the screen on `open`.
struct ScreenSetup {
    ScreenSetup()
    {
        deps.session = &session;
        deps.viewers = &viewers;
    }
    explicit ScreenSetup(const QString &layoutFile)
        : panels(std::make_unique<PanelSettingsService>(layoutFile))
    {
        panels->init();
        deps.session = &session;
        deps.panels = panels.get();
        deps.viewers = &viewers;
    }

    WorkScreenController &open(const QString &path, bool is360 = false)
    {
        screen = std::make_unique<WorkScreenController>(arguments(path, is360), std::move(deps));
        return *screen;
    }

    std::unique_ptr<PanelSettingsService> panels;
    // What the session reads of the queue; a test sets its answer.
    std::shared_ptr<QueueViewStub> queueView = std::make_shared<QueueViewStub>();
    // The real runner the session and the viewer pages start their programs through.
    CommandService commands;
    ProjectController session{commands, sessionParts(queueView)};
    // The viewer pages, with no studio hooks; a test may hand its own.
    ViewerPageFactory viewers{QwilService::instance(), commands, /*studio=*/nullptr, nullptr};
    WorkScreenController::Dependencies deps;
    std::unique_ptr<WorkScreenController> screen;
};

// The session's view of the queue, as the shell wires it.
inline void followQueue(ScreenSetup &setup, ModelingQueueService *queueService)
{
    QPointer<ModelingQueueService> queue = queueService;
    setup.queueView->answer = [queue](const QString &path) -> std::optional<OpenJobsView> {
        OpenJobsView view;
        for (const ModelingJobRef &job : queue->activeJobsFor(path))
            view.jobIds.append(job->id);
        for (const ModelingJobRef &job : queue->activeJobsFor(path)) {
            if (job->status == ModelingJobStatus::Queued) {
                view.openJobPosition = queue->positionOf(job->id);
                break;
            }
        }
        if (ModelingSession *running = queue->sessionFor(path)) {
            view.runningPhase = running->phaseName();
            view.runningJobId = queue->currentJobId();
        }
        return view;
    };
    QObject::connect(queue, &ModelingQueueService::jobsChanged, &setup.session, &ProjectController::queueChanged);
}

} // namespace zorv::test
