/*
 * Stands in for a segmentation engine, so mask code can be tested without a model. Each
 * propagation is recorded and answered by the step at the same position in the script: mask files
 * are written at once, and the job's signals follow from the event loop. Cancelling ends the
 * latest job, which the backend tracks without owning. Detection is scripted separately through
 * its own fields.
 */
#pragma once

#include "masks/sam_client.h"

#include "test_profile.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

namespace zorv::test {

using namespace Qt::StringLiterals;

// A segmentation engine that writes one mask file per frame of each propagation into its out_dir
// and answers from a script: per request a status, and optional scanned objects.
class ScriptedBackend : public SamBackend
{
public:
    struct Step {
        SamJobStatus status = SamJobStatus::Done;
        QString error;
        QList<SamScannedObject> scanned;
        bool waitForCancel = false;  // the job runs until cancel()
    };
    QList<Step> steps;
    QList<SamPropagateRequest> requests;
    int cancels = 0;

    QCoro::Task<QSize> setImage(QString) override { co_return QSize(); }
    QCoro::Task<SamPrediction> predict(int, QString, SamPrompt) override { co_return SamPrediction{}; }
    // What detect answers: the hits, or a failure with `detectError`; `detectDelayMs` holds the
    // answer back (the event loop runs meanwhile).
    QList<SamDetection> hits;
    std::optional<QString> detectError;
    int detectDelayMs = 0;
    QStringList detectTexts;

    QCoro::Task<QList<SamDetection>> detect(QString, QString text) override
    {
        detectTexts << text;
        if (detectDelayMs > 0) {
            auto sleeping = QCoro::sleepFor(std::chrono::milliseconds(detectDelayMs));
            co_await std::move(sleeping);
        }
        if (detectError)
            throw SamServerException(*detectError);
        co_return hits;
    }

    QCoro::Task<std::shared_ptr<SamJob>> propagate(SamPropagateRequest request) override
    {
        requests << request;
        // The request is appended first, so the first one reads step 0. Past the end of the script
        // value() returns a default step, which succeeds.
        const Step step = steps.value(requests.size() - 1);
        auto job = std::make_shared<SamJob>(int(requests.size()));
        _running = job;
        // This error text makes the call itself throw; other failures arrive through the finished
        // job.
        if (step.status == SamJobStatus::Failed && step.error == u"send"_s)
            throw SamServerException(u"pipe closed"_s);
        SamJobResult result;
        result.status = step.status;
        if (step.status == SamJobStatus::Done) {
            // Frames before the start get an empty coverage entry and no file, keeping coverage
            // aligned with the frames: start 2 of 4 gives none, none, 0.3, 0.4 and 2 written.
            const int first = request.start.value_or(0);
            QDir().mkpath(request.outDir);
            for (int i = 0; i < request.frames.size(); ++i) {
                if (i < first) {
                    result.coverage << std::nullopt;
                    continue;
                }
                // The content carries the request's number, so a test can tell which propagation
                // wrote a file last.
                writeFile(request.outDir + u'/' + QFileInfo(request.frames[i]).fileName() + u".png"_s,
                          "mask " + QByteArray::number(requests.size()));
                result.coverage << 0.1 * (i + 1);
                ++result.written;
            }
            result.scanned = step.scanned;
        } else if (step.status == SamJobStatus::Failed) {
            result.error = step.error;
        }
        if (!step.waitForCancel) {
            const int total = int(request.frames.size());
            // The delay lets the caller receive the job and connect to it before it reports. The
            // captured pointer keeps the job alive until then.
            QTimer::singleShot(1, job.get(), [job, result, total, scanned = step.scanned] {
                job->reportProgress({total, total});
                if (!scanned.isEmpty())
                    job->reportAdded(scanned);
                job->finish(result);
            });
        }
        co_return job;
    }

    QCoro::Task<void> cancel() override
    {
        ++cancels;
        // If the job is already gone, the call is only counted.
        if (auto job = _running.lock()) {
            QTimer::singleShot(1, job.get(), [job] { job->finish(SamJobResult::cancelled()); });
        }
        co_return;
    }

private:
    std::weak_ptr<SamJob> _running;
};

} // namespace zorv::test
