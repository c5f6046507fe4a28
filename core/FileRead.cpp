/*
 * Opens a path only when it names a regular file, then reads the opened stream in chunks up to a
 * size cap; readRegularFile joins the two and closes the file. On every failure errno holds the
 * first error, and a failed read leaves text empty.
 */
#include "core/FileRead.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// close() may set errno itself; restoring it keeps the error of the call that actually failed.
void closeKeepingErrno(int fd) {
    const int error = errno;
    ::close(fd);
    errno = error;
}

} // namespace

std::FILE* openRegularFile(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come. The type is
    // asked of the opened file itself, so nothing can be swapped in between.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        closeKeepingErrno(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK was only needed for open(), so it is cleared before the stream takes the
    // descriptor.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        closeKeepingErrno(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        closeKeepingErrno(fd);
    }
    return file;
}

bool readWholeStream(std::FILE* file, std::string& text, std::size_t maxBytes) {
    text.clear();
    // Grows text by a 64 KiB chunk, then shrinks it to what fread returned. A short read ends the
    // loop, and so does passing maxBytes, so the text is never more than one chunk past the cap.
    // For a 100 KiB file the reads are 64 KiB, then 36 KiB.
    constexpr std::size_t chunk = 64u << 10;
    std::size_t n = 0;
    // Cleared so that a stream error which leaves errno unset can be reported as EIO.
    errno = 0;
    do {
        const std::size_t had = text.size();
        text.resize(had + chunk);
        n = std::fread(text.data() + had, 1, chunk, file);
        text.resize(had + n);
    } while (n == chunk && text.size() <= maxBytes);
    int error = 0;
    if (std::ferror(file) != 0) {
        error = errno != 0 ? errno : EIO;
    } else if (text.size() > maxBytes) {
        error = EFBIG;
    }
    if (error != 0) {
        text.clear();
        errno = error;
        return false;
    }
    return true;
}

bool readRegularFile(const std::string& path, std::string& text, std::size_t maxBytes) {
    text.clear();
    std::FILE* file = openRegularFile(path.c_str());
    if (file == nullptr) {
        return false;
    }
    bool read = false;
    try {
        read = readWholeStream(file, text, maxBytes);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    const int error = errno;
    std::fclose(file);
    errno = error;
    return read;
}
