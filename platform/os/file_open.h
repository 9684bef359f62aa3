// Opening files by path safely: input files only when they are regular files
// (a FIFO or a device named where a file was expected must not block the
// program or be read as data), output files readable by their owner alone.
#pragma once

#include <cstdio>
#include <string>

namespace Talvex::Os {

// Opens `path` read-only when it is a regular file and returns the
// descriptor (blocking, close-on-exec); -1 otherwise, with `why` saying why
// ("No such file or directory", "is a FIFO", "is a directory", ...). Never
// waits for a writer on a FIFO, and never opens a device.
int OpenRegularFile(const std::string& path, std::string* why = nullptr);

// A small file of the kernel's (/proc, /sys) read whole; empty when it cannot
// be read. A process may end between finding it and reading its files, which
// then fail with ESRCH: such a process simply has nothing to tell.
std::string ReadKernelFile(const std::string& path);

// OpenRegularFile and close: whether `path` can be read as a regular file.
bool ProbeRegularFile(const std::string& path, std::string* why = nullptr);

// Opens `path` for writing, created if missing, with mode 0600 whatever the
// umask or the mode an existing file had; a symbolic link in its place is
// refused. `extraFlags` may add O_TRUNC, O_EXCL, O_APPEND or read access
// (O_RDWR). -1 with errno on failure.
int OpenPrivateFile(const std::string& path, int extraFlags = 0);

// OpenPrivateFile as a stdio stream: `mode` is "w", "wb", "w+" or "w+b".
FILE* OpenPrivateStream(const std::string& path, const char* mode);

}  // namespace Talvex::Os
