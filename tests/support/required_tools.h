#pragma once

#include <QString>
#include <QStringList>

#include <initializer_list>

namespace zorv::test {

// Whether an outside program the set-up installs (COLMAP, ffmpeg, exiftool, …) must be there.
// scripts/run-tests.sh sets ZORV_REQUIRE_TOOLS=1, so under `make test` (and CI, which runs it) a
// missing program is a broken set-up and fails its tests; a test run by hand without it skips.
[[nodiscard]] bool toolsRequired();

// The programs of `tools` that are not on the PATH, in the order given.
[[nodiscard]] QStringList missingTools(std::initializer_list<const char *> tools);

// "colmap is not installed", "exiftool and ffmpeg are not installed".
[[nodiscard]] QString notInstalled(const QStringList &tools);

// Reports what is missing at `file`:`line`: a failure when toolsRequired(), else a skip. The
// caller returns at once, as after QFAIL or QSKIP: ZORV_REQUIRE does both.
void reportMissing(const QString &message, const char *file, int line);

} // namespace zorv::test

// Ends the test function unless `found`: a failure saying `message` under `make test`, a skip
// otherwise. For a set-up that is more than programs on the PATH (the stand-in engine).
#define ZORV_REQUIRE(found, message) \
    do { \
        if (!(found)) { \
            ::zorv::test::reportMissing(message, __FILE__, __LINE__); \
            return; \
        } \
    } while (false)

// Ends the test function when one of the named programs is not on the PATH, naming them:
//     ZORV_REQUIRE_TOOLS("exiftool", "ffmpeg");
#define ZORV_REQUIRE_TOOLS(...) \
    do { \
        const QStringList zorvMissingTools = ::zorv::test::missingTools({__VA_ARGS__}); \
        ZORV_REQUIRE(zorvMissingTools.isEmpty(), ::zorv::test::notInstalled(zorvMissingTools)); \
    } while (false)
