#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zorv {

// The engine manifest "engine_files.json" in the tools folder: the relative path of every file
// that the last engine installation unpacked there, so that the next installation can delete
// exactly those before it writes its own, without touching the other tools that share the folder.
// Written compactly, keys in this order:
//   {"engineVersion":"1.2.0.3","writtenAt":"2025-03-04T10:11:12.345678","files":["gsplat/a", ...]}
class EngineManifest
{
public:
    static constexpr const char *kFileName = "engine_files.json";

    // Receives the session-log lines of a removal; `error` marks the error lines.
    using LogSink = std::function<void(const QString &text, bool error)>;

    // The one rule for archive entry names, shared by unpacking and by removal: backslashes are
    // read as "/"; a name that is empty, begins with "/", begins with a drive letter and ":", or
    // has a ".." segment is refused (nullopt). Otherwise the name with "/" separators.
    [[nodiscard]] static std::optional<QString> safeEntryName(const QString &name);

    // First segments that removal never touches: the other tools of the folder.
    [[nodiscard]] static bool isKeptTool(const QString &firstSegment);

    // Writes the manifest over any earlier one; false when it could not be written (callers go on
    // without one: the next installation then removes the engine folder whole).
    static bool write(const QString &toolsDir, const QString &engineVersion, const QStringList &files);

    // The entries the manifest names, as written; nullopt when there is no usable manifest
    // (missing, unreadable, or "files" not a list). Entries that are not text are left out.
    static std::optional<QStringList> read(const QString &toolsDir, const LogSink &log);

    // Deletes the files the manifest names (kept tools and refused names skipped) and then the
    // folders they leave empty. The number of files deleted, or nullopt when there is no usable
    // manifest (missing, unreadable, or "files" not a list).
    static std::optional<int> removeFilesFromManifest(const QString &toolsDir, const LogSink &log);

    // Removes each folder of `folders` that is empty, then its parents while they are empty,
    // deepest first; never the tools folder itself nor anything outside it.
    static void removeEmptyDirs(const QSet<QString> &folders, const QString &toolsDir);

    // Removes the previous engine before a new one is unpacked: by manifest, or, without a usable
    // manifest, the whole engine folder. Failures are logged and never stop the installation.
    static void removePreviousEngine(const QString &toolsDir, const QString &engineDir, const LogSink &log);

    // Local time in ISO 8601 without a zone, with milliseconds, and with microseconds when they
    // are not zero (the clock gives milliseconds, so they never are here).
    [[nodiscard]] static QString localTimestamp();
};

} // namespace zorv
