// Loaded into a child process (LD_PRELOAD), this makes the process's file system one without unnamed
// files, as FAT and exFAT drives and network shares are: every open with O_TMPFILE fails as it
// fails there, and writers fall back to a named temporary file.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using OpenFunction = int (*)(const char *, int, ...);
using OpenAtFunction = int (*)(int, const char *, int, ...);

bool asksForUnnamedFile(int flags)
{
    return (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & O_CREAT) || asksForUnnamedFile(flags) ? mode_t(va_arg(arguments, int)) : 0;
}

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// What the real function answers, or the refusal a drive without unnamed files gives.
template <typename Call>
int unlessUnnamed(int flags, Call call)
{
    if (asksForUnnamedFile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return call();
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    static const auto real = next<OpenFunction>("open");
    return unlessUnnamed(flags, [&] { return real(path, flags, mode); });
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    static const auto real = next<OpenFunction>("open64");
    return unlessUnnamed(flags, [&] { return real(path, flags, mode); });
}

int openat(int folder, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    static const auto real = next<OpenAtFunction>("openat");
    return unlessUnnamed(flags, [&] { return real(folder, path, flags, mode); });
}

int openat64(int folder, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    static const auto real = next<OpenAtFunction>("openat64");
    return unlessUnnamed(flags, [&] { return real(folder, path, flags, mode); });
}

} // extern "C"
