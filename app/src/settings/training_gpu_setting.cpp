/*
 * Backs a GPU selection row with the listed GPUs and the stored choice. start() runs list(), which
 * waits for the GPU listing, reads the stored setting and hands both to apply(). The entries and
 * the current index are computed from that state on each read, and choose() maps an index back to
 * a stored value.
 */
#include "settings/training_gpu_setting.h"

#include "settings/settings_service.h"

#include <QPointer>

#include <cmath>

namespace zorv {

using namespace Qt::StringLiterals;

namespace {

const QString kSettingKey = u"training_gpu"_s;
const QString kAuto = u"auto"_s;

// A QPointer, so once the runner is destroyed a new listing finds null and shows no GPU.
QPointer<CommandService> &gpuListingCommands()
{
    static QPointer<CommandService> commands;
    return commands;
}

} // namespace

void TrainingGpuSetting::useCommands(CommandService *commands)
{
    gpuListingCommands() = commands;
}

TrainingGpuSetting::TrainingGpuSetting(QObject *parent)
    : QObject(parent)
{
}

void TrainingGpuSetting::setSettings(SettingsService *settings)
{
    if (_settings == settings)
        return;
    _settings = settings;
    emit settingsChanged();
}

void TrainingGpuSetting::start()
{
    list();
}

QCoro::Task<> TrainingGpuSetting::list()
{
    QPointer<TrainingGpuSetting> self(this);
    QList<EngineGpu> gpus;
    if (CommandService *commands = gpuListingCommands().data())
        gpus = co_await EngineGpuService::listEngineGpus(*commands);
    // The row may have been destroyed during the wait, so no member is touched before this check.
    // The setting is read after the wait and so includes a change made meanwhile.
    if (!self)
        co_return;
    QString stored;
    if (SettingsService *settings = self->_settings.data())
        stored = settings->getString(kSettingKey).value_or(QString());
    self->apply(gpus, stored);
}

void TrainingGpuSetting::apply(const QList<EngineGpu> &gpus, const QString &stored)
{
    _gpus = gpus;
    _choice = kAuto;
    for (const EngineGpu &gpu : gpus) {
        if (gpu.index == stored)
            _choice = stored;
    }
    // Set even for an empty list, which separates "no GPU found" from "not listed yet".
    _listed = true;
    emit changed();
}

QVariantList TrainingGpuSetting::entries() const
{
    QVariantList entries;
    if (_gpus.size() > 1)
        entries << QVariantMap{{u"value"_s, kAuto}, {u"label"_s, QString()}};
    for (const EngineGpu &gpu : _gpus)
        entries << QVariantMap{{u"value"_s, gpu.index}, {u"label"_s, gpuLabel(gpu)}};
    return entries;
}

int TrainingGpuSetting::currentIndex() const
{
    if (_gpus.isEmpty())
        return -1;
    // One GPU: that GPU, whatever the setting holds.
    if (_gpus.size() == 1)
        return 0;
    for (qsizetype i = 0; i < _gpus.size(); ++i) {
        // Entry 0 is "auto", hence the shift: with GPUs "0" and "1" and the choice "1", i is 1 and
        // the result is 2.
        if (_gpus.at(i).index == _choice)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

void TrainingGpuSetting::choose(int index)
{
    // An index equal to the GPU count is valid because of the "auto" entry: two GPUs accept 0 to
    // 2, and 2 picks _gpus.at(1).
    if (_gpus.size() < 2 || index < 0 || index > _gpus.size())
        return;
    const QString value = index == 0 ? kAuto : _gpus.at(index - 1).index;
    if (SettingsService *settings = _settings.data())
        settings->setSetting(kSettingKey, Json(toStd(value)));
    if (value != _choice) {
        _choice = value;
        emit changed();
    }
}

QString TrainingGpuSetting::gpuLabel(const EngineGpu &gpu)
{
    // Rounds to the nearest whole number: 16376 / 1024 is about 15.99 and shows as 16.
    const auto gigabytes = static_cast<qint64>(std::llround(static_cast<double>(gpu.memory) / 1024.0));
    return u"GPU %1: %2 (%3 GB)"_s.arg(gpu.index, gpu.name, QString::number(gigabytes));
}

} // namespace zorv
