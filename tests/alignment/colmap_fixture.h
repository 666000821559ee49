/*
 * Lays out a temporary tools folder by linking in the programs found under ZORV_TOOLS_DIR, and
 * publishes the paths of a record file and a script file through environment variables. A test
 * writes the script before running a pipeline and reads the record afterwards. The readers parse
 * the record file anew on each call, so they reflect whatever has been recorded by then.
 */
#pragma once

// A throw-away profile whose tools folder holds the recording COLMAP (as the launcher "colmap"),
// the real cubemap converter and the magick front, plus a project with generated frames.

#include "test_profile.h"

#include "core/json.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTest>

namespace zorv::test {

// Keep one alive at a time: the environment belongs to the whole process, so a second fixture
// would redirect the first and unset its variables on destruction.
class ColmapFixture
{
public:
    ColmapFixture()
    {
        const QString tools = QString::fromLocal8Bit(qgetenv("ZORV_TOOLS_DIR"));
        const QString bin = _profile.path(QStringLiteral("app_support/bin"));
        // Creates both bin and its colmap subfolder, which must exist before links can be placed
        // in them.
        QDir().mkpath(bin + QStringLiteral("/colmap"));
        QFile::link(tools + QStringLiteral("/colmap/recording_colmap.py"), bin + QStringLiteral("/colmap/colmap"));
        QFile::link(tools + QStringLiteral("/cubemap/pano_cubemap"), bin + QStringLiteral("/pano_cubemap"));
        QFile::link(tools + QStringLiteral("/magick/magick"), bin + QStringLiteral("/magick"));
        _bin = bin;
        qputenv("ZORV_COLMAP_RECORD", recordPath().toLocal8Bit());
        qputenv("ZORV_COLMAP_SCRIPT", _profile.path(QStringLiteral("script.json")).toLocal8Bit());
    }

    ~ColmapFixture()
    {
        qunsetenv("ZORV_COLMAP_RECORD");
        qunsetenv("ZORV_COLMAP_SCRIPT");
    }

    [[nodiscard]] QString bin() const { return _bin; }
    [[nodiscard]] QString project() const { return _profile.path(QStringLiteral("project")); }
    [[nodiscard]] QString colmap() const { return project() + QStringLiteral("/colmap"); }
    [[nodiscard]] QString recordPath() const { return _profile.path(QStringLiteral("record.jsonl")); }
    [[nodiscard]] QString path(const QString &relative) const { return _profile.path(relative); }

    // {"<command>": [{"exit": 1, "stderr": "..."}, ...]}: the recording COLMAP's script.
    void script(const QByteArray &json) const { writeFile(_profile.path(QStringLiteral("script.json")), json); }

    // The recorded argument lists of the pipeline's steps, in call order; the "help" question a
    // pipeline asks first is no step and is left out (see capabilityQuestions()).
    [[nodiscard]] QList<QStringList> calls() const
    {
        // value(0) yields an empty string for a call without arguments, so such a call counts as a
        // step.
        QList<QStringList> result;
        for (const QStringList &call : allCalls()) {
            if (call.value(0) != QStringLiteral("help"))
                result << call;
        }
        return result;
    }

    [[nodiscard]] int capabilityQuestions() const
    {
        return int(allCalls().size() - calls().size());
    }

    [[nodiscard]] QList<QStringList> allCalls() const
    {
        QList<QStringList> result;
        const QList<QByteArray> lines = readFile(recordPath()).split('\n');
        for (const QByteArray &line : lines) {
            // Splitting after the last newline leaves an empty piece, which is no record.
            if (line.trimmed().isEmpty())
                continue;
            QStringList argv;
            // Every non-blank line must be a complete JSON object; the result is dereferenced
            // unchecked.
            const auto record = parseJson(line);
            for (const auto &arg : record->at("argv"))
                argv << QString::fromStdString(arg.get<std::string>());
            result << argv;
        }
        return result;
    }

    [[nodiscard]] QStringList commands() const
    {
        QStringList names;
        for (const QStringList &call : calls())
            names << call.value(0);
        return names;
    }

    // Skips "help" calls just as calls() does, so entry i is the working folder of step i.
    [[nodiscard]] QStringList recordedFolders() const
    {
        QStringList folders;
        for (const QByteArray &line : readFile(recordPath()).split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const auto record = parseJson(line);
            const auto &argv = record->at("argv");
            // Emptiness is tested first, because argv[0] is not valid on an empty array.
            if (argv.empty() || argv[0] != "help")
                folders << QString::fromStdString(record->at("cwd").get<std::string>());
        }
        return folders;
    }

    // A JPEG of the given size with a simple pattern.
    static bool writeImage(const QString &path, int width, int height, int seed = 0)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(width, height, QImage::Format_RGB32);
        // Seeds 0, 1 and 10 give hues 0, 37 and 10 (370 wraps round). Use no negative seed, since
        // % would keep its sign.
        image.fill(QColor::fromHsv((seed * 37) % 360, 200, 200));
        QPainter painter(&image);
        painter.fillRect(width / 4, height / 4, width / 2, height / 2, Qt::white);
        // Painting must end before the image is saved.
        painter.end();
        return image.save(path, "JPG");
    }

private:
    TestProfile _profile;
    QString _bin;
};

} // namespace zorv::test
