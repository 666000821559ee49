#pragma once

#include "system/command_service.h"
#include "core/json.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

namespace zorv {

// A video's displayed size and frame rate, from its metadata.
struct VideoResolution {
    int videoWidth = 0;
    int videoHeight = 0;
    int maxFps = 0;  // the frame rate rounded to the nearest whole number

    // {"videoWidth", "videoHeigt", "maxFps"}: the record's stored key is spelled that way.
    [[nodiscard]] QVariantMap toVariantMap() const;
};

// Metadata reads with exiftool (the tools folder's copy first, then the system's).
//
// File names reach exiftool so that none can be taken for an option: every path is made absolute
// before use. Argument files hold one argument per line, so an argument holding a control
// character (a line break, a tab, …) is refused (the run fails without starting exiftool).
class ExiftoolService
{
public:
    // Every run goes through the `commands` it is given.
    // Runs exiftool over an argument file "args.txt" in a fresh "zorv_exiftool_*" folder of the
    // temporary folder: "-charset", "filename=utf8", `options`, then `paths` (made absolute). The
    // folder is always removed. Output that is not valid UTF-8 fails the run (exit code -1 with
    // the reason as stderr), as does an argument with a control character. The exit code is not judged.
    static QCoro::Task<CommandResult> runExiftool(CommandService &commands, QStringList options,
                                                  QStringList paths = {});

    // Every tag of one file with its group names ("-json -s -G0:1"); an empty object on any
    // failure.
    static QCoro::Task<Json> getMetadata(CommandService &commands, QString path);

    // The same for many files, 40 per exiftool run, one run after another; a run that fails adds
    // nothing and the next still runs. Files whose names hold a control character are left out
    // (they get no entry). Callers match entries to files through "SourceFile".
    static QCoro::Task<std::vector<Json>> getMetadataBatch(CommandService &commands, QStringList paths);

    // Every tag of one image, plain names ("-json"); an empty object on any failure.
    static QCoro::Task<Json> getImageExif(CommandService &commands, QString path);

    // The displayed size (width and height swapped for a rotation of ±90 or ±270) and the frame
    // rate (30 when untagged) of a video. None when exiftool exits non-zero or lists nothing; also
    // none, with `error` filled, when it cannot start or its output is malformed.
    static QCoro::Task<std::optional<VideoResolution>> updateVideoResolution(CommandService &commands, QString path,
                                                                               QString *error = nullptr);

    // Files per exiftool run of getMetadataBatch.
    static constexpr int kBatchSize = 40;

    // The text of the argument file for `options` and `paths`, or none when an argument holds a
    // control character.
    [[nodiscard]] static std::optional<QByteArray> argumentFile(const QStringList &options, const QStringList &paths);
};

// The tag reads the frame controllers make; exiftool in the studio, a double in tests. Each read
// answers empty (an empty object, no entries, none) on any failure and never throws.
class MediaTags
{
public:
    virtual ~MediaTags() = default;

    // Plain-named tags of one image ("-json"), for the information panel.
    virtual QCoro::Task<Json> imageTags(QString path) = 0;
    // Grouped tags of one file ("-json -s -G0:1").
    virtual QCoro::Task<Json> groupedTags(QString path) = 0;
    // Grouped tags of many files, matched back through "SourceFile".
    virtual QCoro::Task<std::vector<Json>> groupedTagsOfMany(QStringList paths) = 0;
    // Displayed size of a video (turned by its rotation).
    virtual QCoro::Task<std::optional<VideoResolution>> videoResolution(QString path) = 0;
};

// The reads through ExiftoolService, run through the `commands` it is given.
class ExiftoolMediaTags : public MediaTags
{
public:
    explicit ExiftoolMediaTags(CommandService &commands) : _commands(&commands) {}
    [[nodiscard]] static std::shared_ptr<MediaTags> make(CommandService &commands)
    {
        return std::make_shared<ExiftoolMediaTags>(commands);
    }

    QCoro::Task<Json> imageTags(QString path) override;
    QCoro::Task<Json> groupedTags(QString path) override;
    QCoro::Task<std::vector<Json>> groupedTagsOfMany(QStringList paths) override;
    QCoro::Task<std::optional<VideoResolution>> videoResolution(QString path) override;

private:
    CommandService *_commands;
};

} // namespace zorv
