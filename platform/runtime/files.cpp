/*
 * Thin wrappers over POSIX file calls that report failure as kNoFile or -1 instead of throwing.
 */
#include "platform/runtime/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rt {

int fileOpenShared(const std::string& path)
{
    if (path.empty())
        return kNoFile;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kNoFile;
    struct stat st;
    // Directories and devices are refused only after opening, so the descriptor is closed here to
    // keep it from leaking.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNoFile;
    }
    return fd;
}

long fileRead(int handle, void* buffer, size_t size)
{
    if (handle < 0)
        return -1;
    for (;;) {
        ssize_t n = ::read(handle, buffer, size);
        if (n >= 0)
            return static_cast<long>(n);
        // A read interrupted by a signal is retried. Any other error gives -1.
        if (errno != EINTR)
            return -1;
    }
}

void fileClose(int handle)
{
    if (handle >= 0)
        ::close(handle);
}

}  // namespace rt
