#pragma once

#include "settings/engine_gpu_service.h"
#include "settings/settings_service.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

namespace zorv {

// The settings page's training-GPU row. It lists the NVIDIA GPUs each time it starts and shows
// nothing for none, one disabled entry for one GPU, and "auto" plus one entry per GPU for more.
// A stored "training_gpu" whose GPU is not listed shows as "auto".
class TrainingGpuSetting : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool listed READ listed NOTIFY changed FINAL)
    Q_PROPERTY(int gpuCount READ gpuCount NOTIFY changed FINAL)
    // [{ "value", "label" }]: "auto" (label "" = the translated automatic entry) and the GPUs.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed FINAL)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed FINAL)
    Q_PROPERTY(QString choice READ choice NOTIFY changed FINAL)
    // Where "training_gpu" is read and stored; the page hands in the application's settings.
    // None: nothing is stored, and the stored choice reads as none.
    Q_PROPERTY(zorv::SettingsService *settings READ settings WRITE setSettings NOTIFY settingsChanged FINAL)

public:
    explicit TrainingGpuSetting(QObject *parent = nullptr);

    // The runner nvidia-smi is listed through. QML makes the rows, so the shell hands it over
    // once at start-up; until then a row lists no GPU.
    static void useCommands(CommandService *commands);

    // Lists the GPUs without waiting; the answer is dropped when the row is gone by then.
    Q_INVOKABLE void start();
    // Shows `gpus` with the stored setting `stored` ("auto" or an index; empty for none).
    void apply(const QList<EngineGpu> &gpus, const QString &stored);
    // Stores the entry at `index` under "training_gpu"; only offered with two or more GPUs.
    Q_INVOKABLE void choose(int index);

    [[nodiscard]] bool listed() const { return _listed; }
    [[nodiscard]] int gpuCount() const { return static_cast<int>(_gpus.size()); }
    [[nodiscard]] QVariantList entries() const;
    [[nodiscard]] int currentIndex() const;
    [[nodiscard]] QString choice() const { return _choice; }
    [[nodiscard]] SettingsService *settings() const { return _settings; }
    void setSettings(SettingsService *settings);

    // "GPU 1: NVIDIA RTX 4080 (16 GB)": memory in MiB shown as whole GB, rounded.
    [[nodiscard]] static QString gpuLabel(const EngineGpu &gpu);

signals:
    void changed();
    void settingsChanged();

private:
    QCoro::Task<> list();

    QList<EngineGpu> _gpus;
    QString _choice = QStringLiteral("auto");
    bool _listed = false;
    QPointer<SettingsService> _settings;
};

} // namespace zorv
