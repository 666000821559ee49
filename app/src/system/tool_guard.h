#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class QProcess;

namespace zorv {

// What ties a started program, and every process it starts in turn, to the studio's process: when
// the studio ends, however it ends (a crash, a kill -9 included), they end too, and a program the
// user keeps (a file manager) is left out.
//
// Linux: the program runs under the tool guard (host/tool_guard), a small program beside the
// library. The guard watches a pipe whose one write end the studio holds, which closes when the
// studio's process is gone whichever thread started the program, and is a child subreaper, so
// orphans and processes that left the tool's process group or session stay below it and are ended
// with the rest; it also ends what the program left running when the program itself ends.
// QProcess sees the guard's front process: the program's exit code or signal, its standard streams,
// its process group; stop signals sent to it reach the program.
//
// Windows: the studio joins a job object that ends every process in it when its last handle
// closes, which the studio's end does; processes inherit the job, and a program the user keeps is
// started outside it.
class ToolGuard
{
public:
    // Arranges for `process` to start under the guard; call before QProcess::start, in any order
    // with setting its program, arguments, folder and environment (what start() runs is read when
    // it starts). Null when there is no guard here (no guard program, or not Linux); the caller
    // then ties the process to the studio as well as it can.
    static std::shared_ptr<ToolGuard> attach(QProcess &process);

    // Between fork and exec, in the child (async-signal-safe): replaces the child by the guard,
    // which runs the program. Returns only when the guard could not be started (or the program was
    // not found when the start began: QProcess then reports the failure itself).
    void execInChild() const noexcept;

    // The guard program beside the library; "" when there is none.
    [[nodiscard]] static QString guardProgram();

    // Windows: makes the studio's process a member of its job, once; true when it is (every
    // process it starts from then on is, unless started with keepPastStudioFlags()). Elsewhere
    // false.
    static bool joinStudioJob();
    // Windows: the creation flags that start a process outside the studio's job; 0 when the
    // studio is in no job of its own. Elsewhere 0.
    [[nodiscard]] static unsigned long keepPastStudioFlags();

private:
    explicit ToolGuard(int studioPipe);
    void prepare(const QProcess &process);

    int _studioPipe;
    bool _ready = false;
    bool _inheritEnvironment = true;
    std::vector<QByteArray> _arguments;
    std::vector<QByteArray> _environment;
    std::vector<char *> _argv;
    std::vector<char *> _envp;
};

} // namespace zorv
