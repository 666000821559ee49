#pragma once

#include "inputs/frame_project.h"

#include <QPointer>

namespace zorv {

class ProjectController;
class TextFileController;

// The open-project session as the frame controllers (kept in inputs/, below it) see it. Made by the
// route that registers those controllers, with the session and the text viewer it clears; either
// gone reads as "no project open" / nothing to clear.
class SessionFrameProject : public FrameProject
{
public:
    SessionFrameProject(ProjectController *session, TextFileController *text);

    [[nodiscard]] QString projectPath() const override;
    [[nodiscard]] QString sourceImageFolder() const override;
    [[nodiscard]] bool inputsLocked() const override;
    [[nodiscard]] bool is360Project() const override;
    void loadDirectoryTree() override;
    QCoro::Task<bool> canRemoveFrames(QQuickItem *context, QStringList files) override;
    void showRestoreConflict(int count) override;
    void clearResultSelection() override;

private:
    QPointer<ProjectController> _session;
    QPointer<TextFileController> _text;
};

// The kept alignments read from the project's alignment history.
class HistoryFrameAlignments : public FrameAlignments
{
public:
    [[nodiscard]] QList<int> alignmentsUsing(const QString &projectPath, const QStringList &files) const override;
};

} // namespace zorv
