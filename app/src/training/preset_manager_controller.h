#pragma once

#include "core/job_state.h"
#include "training/preset_prompt.h"
#include "training/training_preset_repository.h"
#include "training/training_preset_transfer.h"
#include "ui/save_target.h"

#include <QHash>
#include <QObject>
#include <QUrl>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace zorv {

// The presets read from a transfer file, before anything is stored. An item whose values fail
// the checks a typed value must pass is listed with the reasons and is not imported.
class PresetImportPreviewController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the preset manager")
    Q_PROPERTY(QString sourceLine READ sourceLine CONSTANT FINAL)
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged FINAL)
    Q_PROPERTY(QString importLabel READ importLabel CONSTANT FINAL)
    Q_PROPERTY(bool canImport READ canImport NOTIFY itemsChanged FINAL)
    // Storing the chosen items; its outcome carries the store's refusal when it stopped part-way.
    Q_PROPERTY(zorv::JobState *job READ job CONSTANT FINAL)

public:
    PresetImportPreviewController(QString fileName, PresetImportPreview preview, TrainingPresetRepository *repository,
                                  QObject *parent = nullptr);

    [[nodiscard]] QString sourceLine() const;
    [[nodiscard]] QVariantList items() const;
    [[nodiscard]] QString importLabel() const;
    [[nodiscard]] bool canImport() const { return !_finished && !_job.running() && !importable().isEmpty(); }
    [[nodiscard]] JobState *job() { return &_job; }
    // The reasons an item may not be imported; empty when it may.
    [[nodiscard]] const QStringList &refusals(int index) const { return _refusals[index]; }

    // "keepBoth" or "replace"; only an item in conflict with a user preset takes a choice.
    Q_INVOKABLE void setChoice(int index, const QString &choice);
    Q_INVOKABLE void importAll();
    Q_INVOKABLE void cancel();

signals:
    void itemsChanged();
    // The dialog has ended, emitted once: after the import (stored presets, and the store's refusal text when it
    // stopped part-way) or after a cancel (empty list, empty text).
    void finished(const QList<TrainingPreset> &stored, const QString &error);

private:
    [[nodiscard]] QList<PresetImportItem> importable() const;
    void onImported(const PresetChange &change);

    QString _fileName;
    PresetImportPreview _preview;
    QPointer<TrainingPresetRepository> _repository;
    QList<QStringList> _refusals;
    QHash<int, ImportConflict> _choices;
    JobState _job;
    bool _finished = false;
};

// Lists every preset (built-ins first), duplicates any, renames and deletes user presets, and
// moves the checked user presets to and from a transfer file. `onChanged` runs after every change
// of the stored presets.
class PresetManagerController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the training settings dialog")
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged FINAL)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged FINAL)
    Q_PROPERTY(zorv::PresetPrompt *prompt READ prompt CONSTANT FINAL)
    Q_PROPERTY(zorv::PresetImportPreviewController *preview READ preview NOTIFY previewChanged FINAL)

public:
    PresetManagerController(TrainingPresetRepository *repository, std::function<void()> onChanged,
                            QObject *parent = nullptr);

    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] QString status() const { return _status; }
    [[nodiscard]] PresetPrompt *prompt() const { return _prompt; }
    [[nodiscard]] PresetImportPreviewController *preview() const { return _preview; }
    [[nodiscard]] const QSet<QString> &selected() const { return _selected; }
    [[nodiscard]] QStringList selectedForExport() const;

    Q_INVOKABLE void setChecked(const QString &id, bool checked);
    Q_INVOKABLE void duplicate(const QString &id);
    Q_INVOKABLE void rename(const QString &id);
    Q_INVOKABLE void remove(const QString &id);
    // True when there is something to export (the screen then asks for a path); else the status
    // line says to check a preset.
    Q_INVOKABLE bool prepareExport();
    // Writes the checked presets to `target` (a file URL or a path; the extension is added when
    // missing). A target that cannot be written, or a drive without room for the file, says why in
    // a message before any question; one that is there is replaced only when the user confirms.
    Q_INVOKABLE void exportTo(const QUrl &target);
    Q_INVOKABLE void importFrom(const QString &path);
    // Where the export and import pickers open: the folder of the last export or import of this
    // run, else the user's documents folder (a file URL).
    Q_INVOKABLE QUrl transferFolder() const;
    Q_INVOKABLE void done();

    // ".zorvpreset" appended unless the path already ends with it, ignoring case.
    [[nodiscard]] static QString withExtension(const QString &path);

signals:
    void rowsChanged();
    void statusChanged();
    void previewChanged();
    void closed();

private:
    void writeExport(const QString &path, const QByteArray &bytes, int count);
    // Says in a message and on the status line why nothing was exported to `path`.
    void refuseExport(const QString &path, const SaveProblem &problem);
    void changed(const QString &message);
    void setStatus(const QString &status);
    void onPreviewFinished(const QList<TrainingPreset> &stored, const QString &error);

    QPointer<TrainingPresetRepository> _repository;
    std::function<void()> _onChanged;
    QSet<QString> _selected;
    QString _status;
    PresetPrompt *_prompt = nullptr;
    PresetImportPreviewController *_preview = nullptr;
};

// Whether an id names a built-in preset.
[[nodiscard]] bool isBuiltInPresetId(const QString &id);

} // namespace zorv
