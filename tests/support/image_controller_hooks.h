#pragma once

#include "core/json.h"
#include "inputs/exiftool_service.h"
#include "inputs/frame_project.h"
#include "inputs/image_controller.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zorv::test {

// A plain project folder as the frame controllers' open project; fields are set by the test, and
// what the controllers asked of it is counted.
class TestFrameProject : public FrameProject
{
public:
    explicit TestFrameProject(QString path = {}) : path(std::move(path)) {}

    QString path;
    QString imageFolder;
    bool locked = false;
    bool is360 = false;
    // None: every frame may go.
    std::function<QCoro::Task<bool>(QQuickItem *, QStringList)> canRemove;

    int treeLoads = 0;
    int resultClears = 0;
    QList<int> restoreConflicts;

    [[nodiscard]] QString projectPath() const override { return path; }
    [[nodiscard]] QString sourceImageFolder() const override { return imageFolder; }
    [[nodiscard]] bool inputsLocked() const override { return locked; }
    [[nodiscard]] bool is360Project() const override { return is360; }
    void loadDirectoryTree() override { ++treeLoads; }
    QCoro::Task<bool> canRemoveFrames(QQuickItem *context, QStringList files) override
    {
        if (canRemove)
            co_return co_await canRemove(context, std::move(files));
        co_return true;
    }
    void showRestoreConflict(int count) override { restoreConflicts << count; }
    void clearResultSelection() override { ++resultClears; }
};

// Kept alignments that use whatever frames are asked about: the numbers the test gives.
class TestFrameAlignments : public FrameAlignments
{
public:
    explicit TestFrameAlignments(QList<int> used) : used(std::move(used)) {}
    const QList<int> used;
    [[nodiscard]] QList<int> alignmentsUsing(const QString &, const QStringList &) const override { return used; }
};

// Deletion questions answered by the test: unset, the confirmation is dismissed and the
// used-frames question cancelled; failures shown are kept.
class TestDeletionDialogs : public FrameDeletionDialogs
{
public:
    std::function<QCoro::Task<bool>(QQuickItem *, int)> confirm;
    std::function<QCoro::Task<QString>(QQuickItem *, QList<int>)> ask;
    QStringList shownErrors;

    QCoro::Task<bool> confirmDelete(QQuickItem *context, int count) override
    {
        if (confirm)
            co_return co_await confirm(context, count);
        co_return false;
    }
    QCoro::Task<QString> askUsedFrames(QQuickItem *context, QList<int> alignments) override
    {
        if (ask)
            co_return co_await ask(context, std::move(alignments));
        co_return QString();
    }
    void showDeleteError(QQuickItem *, QString error) override { shownErrors << error; }
};

// Tag reads answered by the test; a read left unset answers empty, as a failed exiftool run does.
class TestMediaTags : public MediaTags
{
public:
    std::function<QCoro::Task<Json>(QString)> image;
    std::function<QCoro::Task<Json>(QString)> grouped;
    std::function<QCoro::Task<std::vector<Json>>(QStringList)> groupedMany;
    std::function<QCoro::Task<std::optional<VideoResolution>>(QString)> resolution;

    QCoro::Task<Json> imageTags(QString path) override
    {
        if (image)
            co_return co_await image(std::move(path));
        co_return Json::object();
    }
    QCoro::Task<Json> groupedTags(QString path) override
    {
        if (grouped)
            co_return co_await grouped(std::move(path));
        co_return Json::object();
    }
    QCoro::Task<std::vector<Json>> groupedTagsOfMany(QStringList paths) override
    {
        if (groupedMany)
            co_return co_await groupedMany(std::move(paths));
        co_return std::vector<Json>{};
    }
    QCoro::Task<std::optional<VideoResolution>> videoResolution(QString path) override
    {
        if (resolution)
            co_return co_await resolution(std::move(path));
        co_return std::nullopt;
    }
};

// An image controller's collaborators over a plain project folder: no camera facts, no video to
// clear and no kept alignments, so tests see only what the controller itself does with the files.
inline ImageController::Dependencies plainImageControllerHooks(const QString &projectPath)
{
    ImageController::Dependencies deps;
    deps.project = std::make_shared<TestFrameProject>(projectPath);
    deps.tags = std::make_shared<TestMediaTags>();
    deps.deletionDialogs = std::make_shared<TestDeletionDialogs>();
    return deps;
}

// The test dialogs inside `deps` (made by plainImageControllerHooks).
inline TestDeletionDialogs &testDialogs(const ImageController::Dependencies &deps)
{
    return static_cast<TestDeletionDialogs &>(*deps.deletionDialogs);
}

// The test project inside `deps` (made by plainImageControllerHooks).
inline TestFrameProject &testProject(const ImageController::Dependencies &deps)
{
    return static_cast<TestFrameProject &>(*deps.project);
}

} // namespace zorv::test
