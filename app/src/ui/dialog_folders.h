#pragma once

#include <QHash>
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

    // The folder a dialog of `kind` opens in, as a file URL; always an existing folder. A folder
    // that a save of the kind named before it was there (rememberSave) counts once it is.
    [[nodiscard]] Q_INVOKABLE QUrl folderFor(const QString &kind);
    // The folder a dialog opens in when its caller asks for `requested`: that one when it is an
    // existing local folder, else folderFor(`kind`) (the documents folder without a kind).
    [[nodiscard]] Q_INVOKABLE QUrl openingFolder(const QUrl &requested, const QString &kind);
    // Keeps where the user was when a dialog of `kind` was accepted: `folder` (the folder the
    // dialog showed), or the folder holding `chosen` when `folder` is not a local folder. Unknown
    // kinds and addresses that are not local files are ignored.
    Q_INVOKABLE void remember(const QString &kind, const QUrl &folder, const QUrl &chosen = {});
    // Keeps where a save dialog of `kind` accepted for the file `saved` saved: the folder holding
    // it. Until that folder is there (the writer makes it after the dialog has closed), the
    // dialog's own `shown` folder is kept; the saved one replaces it once it is there.
    Q_INVOKABLE void rememberSave(const QString &kind, const QUrl &saved, const QUrl &shown);

    // The home folder of `kind` when nothing was used yet (may not exist).
    [[nodiscard]] static QString homeFolder(const QString &kind);
    [[nodiscard]] static bool isKnownKind(const QString &kind);

private:
    PreferencesStore &_store;
    // Per kind, the folder a save named that was not there yet when it was accepted.
    QHash<QString, QString> _awaited;
};

} // namespace zorv
