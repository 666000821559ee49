#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

namespace zorv {

class PreferencesStore;

// Where the studio's file and folder dialogs open: the folder last used for the same kind of file,
// else the kind's home folder (videos in Videos, frames and masks in Pictures, everything else in
// Documents), else the user's profile folder. Never the process's working folder, which for a
// started-from-source studio is the checkout.
//
// Kinds are short lower-case names ("videos", "projects", ...); the last folder per kind lives in
// the preferences store under "dialog_folders/<kind>", so it survives restarts. QML reaches the
// application's instance as the singleton `DialogFolders`.
class DialogFolders : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit DialogFolders(PreferencesStore &store, QObject *parent = nullptr);

    // The application's instance, over the application's preferences store.
    static DialogFolders *create(QQmlEngine *, QJSEngine *);

    // The folder a dialog of `kind` opens in, as a file URL; always an existing folder.
    [[nodiscard]] Q_INVOKABLE QUrl folderFor(const QString &kind) const;
    // Keeps where the user was when a dialog of `kind` was accepted: `folder` (the folder the
    // dialog showed), or the folder holding `chosen` when `folder` is not a local folder. Unknown
    // kinds and addresses that are not local files are ignored.
    Q_INVOKABLE void remember(const QString &kind, const QUrl &folder, const QUrl &chosen = {});

    // The home folder of `kind` when nothing was used yet (may not exist).
    [[nodiscard]] static QString homeFolder(const QString &kind);
    [[nodiscard]] static bool isKnownKind(const QString &kind);

private:
    PreferencesStore &_store;
};

} // namespace zorv
