#pragma once

#include "results/viewer_bridge.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace zorv::test {

// The studio and the file dialogs a viewer page talks to, recording what the page asked for.
// A save dialog answers `target`, an open dialog `openTarget` (empty: the user cancels); the
// replace question answers `replace` and is recorded in `replaceAsked`.
class FakeViewerStudio final : public ViewerStudio, public ViewerFileDialogs
{
public:
    QString target;
    QString openTarget;
    QStringList proposed;  // the save dialog's suggested name and starting folder, per dialog
    bool replace = true;
    QStringList replaceAsked;
    QString language = QStringLiteral("en-US");
    int localeReads = 0;
    int treeReloads = 0;
    QList<ViewerEditedExport> recorded;
    QList<QUrl> launched;

    QCoro::Task<QString> chooseSaveFile(QString, QString suggestedName, QString folder) override
    {
        proposed << suggestedName << folder;
        const QString chosen = target;
        co_return chosen;
    }
    QCoro::Task<bool> confirmReplace(QString path) override
    {
        replaceAsked << path;
        const bool answer = replace;
        co_return answer;
    }
    QCoro::Task<QString> chooseOpenFile(QString, QString) override
    {
        const QString chosen = openTarget;
        co_return chosen;
    }
    void openExternal(const QUrl &url) override { launched.append(url); }
    [[nodiscard]] QString locale() const override
    {
        ++const_cast<FakeViewerStudio *>(this)->localeReads;
        return language;
    }
    void recordEditedExport(const ViewerEditedExport &edit) override { recorded.append(edit); }
    void reloadFileTree() override { ++treeReloads; }
    [[nodiscard]] Analytics analytics() const override { return {}; }
};

} // namespace zorv::test
