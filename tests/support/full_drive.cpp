/*
 * Makes file writes fail on purpose: a small tmpfs can be filled or turned read-only, and a
 * process-wide limit caps file sizes. addRefusalRows lays out the test rows, mountSmallDriveForRow
 * acts on a row's `how`, and latinLeftIn looks for untranslated words in a notice. The mount and
 * the limit are system state, which the destructors undo.
 */
#include "full_drive.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/mount.h>

namespace zorv::test {

SmallDrive::SmallDrive(const QString &path, const QByteArray &size)
    : _path(path)
{
    QDir().mkpath(path);
    const QByteArray options = "size=" + size;
    _mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
    if (!_mounted)
        _refusal = QString::fromLocal8Bit(std::strerror(errno));
}

SmallDrive::~SmallDrive()
{
    // MNT_DETACH takes the mount out of the tree even while a file on it is open, where a plain
    // unmount would fail as busy.
    if (_mounted)
        ::umount2(QFile::encodeName(_path).constData(), MNT_DETACH);
}

bool SmallDrive::fill(const QString &name)
{
    QFile filler(QDir(_path).filePath(name));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    // Unbuffered writes make a full drive show up here as a short or failed write, which ends the
    // loop. A 1 MiB drive takes at most 256 such blocks.
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
    return true;
}

bool SmallDrive::makeReadOnly()
{
    // A remount sets the flags anew, so nosuid and nodev are repeated to keep them. It fails while
    // a file there is open for writing.
    return _mounted
        && ::mount(nullptr, QFile::encodeName(_path).constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                   nullptr)
        == 0;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    // By default this signal ends the process; ignored, it lets the write fail with EFBIG.
    _previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &_previous);
    // Only the soft limit is lowered, so the destructor can raise it again without privileges.
    rlimit small = _previous;
    small.rlim_cur = bytes;
    _set = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &_previous);
    // Restored after the limit, so the default action is not back while the small limit still
    // holds.
    std::signal(SIGXFSZ, _previousHandler);
}

QString latinLeftIn(const QString &notice, const QStringList &kept)
{
    QString rest = notice;
    for (const QString &words : kept) {
        if (!words.isEmpty())
            rest.remove(words);
    }
    rest.remove(QStringLiteral("FAT32"));
    // Takes out "3.5 MB" whole, but leaves "3 Bad", as the unit must end at a word boundary.
    rest.remove(QRegularExpression(QStringLiteral("\\d[\\d.,]*\\s*(?:[KMGT]i?B|bytes|B)\\b")));
    return rest.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))) ? rest : QString();
}

QString mountSmallDriveForRow(std::optional<SmallDrive> &drive, const QString &how, const QString &folder)
{
    if (how == QLatin1String("size limit"))
        return {};
    // The caller's optional keeps the mount alive after this returns; a failed mount stays in it
    // only to give its reason.
    drive.emplace(folder, "1m");
    if (drive->mounted())
        return {};
    return QStringLiteral("a small tmpfs cannot be mounted here (it takes an administrator): ") + drive->refusal();
}

void addRefusalRows(const std::function<void()> &columns,
                    const std::function<void(QTestData &, const Refusal &)> &values)
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("adviceKey");
    QTest::addColumn<int>("systemError");
    columns();
    const Refusal refusals[] = {
        {"a drive without room", QStringLiteral("no room"), QStringLiteral("save_advice_free_space"), 0, false},
        {"a read-only drive", QStringLiteral("read-only"), QStringLiteral("save_advice_read_only"), EROFS, false},
        {"a file past the size allowed", QStringLiteral("size limit"), QStringLiteral("save_advice_too_large"), EFBIG,
         true},
    };
    // Three refusals in three locales give nine rows, named like "a read-only drive, ko". Values
    // are streamed in column order, the four shared ones before the test's own.
    for (const Refusal &refusal : refusals) {
        for (const QString &locale : {QStringLiteral("en-US"), QStringLiteral("ko-KR"), QStringLiteral("ja-JP")}) {
            QTestData &row = QTest::addRow("%s, %s", refusal.name, qPrintable(locale.left(2)))
                << refusal.how << locale << refusal.adviceKey << refusal.systemError;
            values(row, refusal);
        }
    }
}

} // namespace zorv::test
