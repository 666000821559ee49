#pragma once

// The editor state the editor operations and the find bar act on, as plain test doubles that keep
// every field they set. `TestMaskFrameHost` is the open editor and its current frame (all the
// find bar takes); `TestMaskEditorHost` adds the mask storage and the generation feedback that
// the operations take, and records that feedback in the order it came: each status line, and
// each end of the generation job it watches.

#include "masks/mask_editor_operations.h"
#include "masks/mask_editor_session.h"
#include "masks/mask_generation.h"
#include "masks/sam_client.h"
#include "masks/training_mask_service.h"

#include "core/job_state.h"

#include <QCoroTask>
#include <QObject>
#include <QFileInfo>
#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

namespace zorv::test {

// The open editor and its current frame.
class TestMaskFrameHost : public MaskEditorHost, public MaskFrameHost
{
public:
    explicit TestMaskFrameHost(MaskEditorSession *session)
        : sessionPtr(session)
    {
    }

    bool isOpen() const override { return open; }
    MaskEditorSession *session() const override { return sessionPtr; }
    std::shared_ptr<SamBackend> backend() const override { return samBackend; }
    bool canDetect() const override { return detect; }
    bool canScan() const override { return scan; }
    void setMessage(std::optional<QString> value) override { message = value; }

    bool frameReady() const override { return ready; }
    int loadCounter() const override { return loads; }
    QCoro::Task<void> loadFrame() override
    {
        ++loads;
        events << QStringLiteral("frame");
        co_return;
    }
    QCoro::Task<void> predict(int objectId, int load) override
    {
        predicted << objectId;
        predictedLoads << load;
        co_return;
    }
    void commitDraft() override { ++draftCommits; }
    void setShowWorkingMask(bool show) override { showWorkingMask = show; }

    MaskEditorSession *sessionPtr;
    std::shared_ptr<SamBackend> samBackend;
    bool open = true;
    bool detect = true;
    bool scan = true;
    bool ready = true;
    int loads = 0;
    std::optional<QString> message;
    bool showWorkingMask = false;
    int draftCommits = 0;
    QList<int> predicted;
    QList<int> predictedLoads;
    QStringList events;  // the order of settings writes, recounts, review reloads and frame loads
};

// The whole editor as the operations reach it.
class TestMaskEditorHost : public TestMaskFrameHost, public MaskStorageHost, public MaskGenerationHost
{
public:
    explicit TestMaskEditorHost(MaskEditorSession *session, MaskSettings initial = {})
        : TestMaskFrameHost(session)
        , current(initial)
    {
    }

    // One generation feedback as the side panel would draw it.
    struct Feedback {
        bool busy = false;  // the job runs
        QString status;     // "" when none
        bool failed = false;
        // The bar's fraction: none while it runs indeterminate and while the job is not running
        // (the bar is hidden then).
        std::optional<double> progress;
    };

    // Every port of the operations, all answered here.
    [[nodiscard]] MaskEditorOperations::Hosts hosts() { return {this, this, this, this}; }

    // The operations' generation job; each of its ends is recorded from now on (its start shows
    // in the starting status that follows it).
    void watch(const JobState *job)
    {
        generationJob = job;
        QObject::connect(job, &JobState::runningChanged, [this] {
            if (!generationJob->running())
                record();
        });
    }
    [[nodiscard]] bool busy() const { return generationJob && generationJob->running(); }
    [[nodiscard]] std::optional<double> progress() const
    {
        return busy() && generationJob->progress() >= 0 ? std::optional<double>(generationJob->progress()) : std::nullopt;
    }

    MaskSettings settings() const override { return current; }
    void applySettings(const MaskSettings &settings) override
    {
        current = settings;
        sessionPtr->setKeep(settings.purpose == MaskPurpose::Keep);
        changed = true;
        settings.save(sessionPtr->projectDir());
        events << QStringLiteral("settings");
    }
    int maskCount() const override { return count; }
    void refreshMaskCount() override
    {
        count = TrainingMaskService::countImported(sessionPtr->projectDir());
        if (count == 0 && !QFileInfo::exists(MaskSettings::path(sessionPtr->projectDir())))
            current = MaskSettings::defaultsFor(current.purpose);
        events << QStringLiteral("count");
    }
    void refreshReview() override
    {
        coverage = MaskGeneration::loadCoverage(sessionPtr->projectDir(), sessionPtr->currentSequence());
        flags = MaskReview::flags(coverage);
        events << QStringLiteral("review");
    }
    void setChanged() override { changed = true; }

    void setSavedCount(std::optional<int> value) override { savedCount = value; }
    void setGenerationFeedback(std::optional<QString> value, bool isFailed) override
    {
        status = value;
        failed = isFailed;
        record();
    }
    std::optional<QString> otherModeling() const override { return other; }
    void requestDetector() override { ++detectorRequests; }

    [[nodiscard]] Feedback last() const { return history.isEmpty() ? Feedback{} : history.back(); }

    MaskSettings current;
    int count = 0;
    bool changed = false;
    std::optional<int> savedCount;
    const JobState *generationJob = nullptr;
    std::optional<QString> status;
    bool failed = false;
    std::optional<QString> other;
    QList<std::optional<double>> coverage;
    QSet<int> flags;
    int detectorRequests = 0;
    QList<Feedback> history;

private:
    void record() { history.append({busy(), status.value_or(QString()), failed, progress()}); }
};

} // namespace zorv::test
