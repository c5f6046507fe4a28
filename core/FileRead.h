#pragma once
// Files the game reads by path are data from outside. Only a regular file (or a link to
// one) is read: a folder, a FIFO, a device, a socket or a dangling link reads exactly like a
// file that cannot be opened, so nothing blocks on a FIFO without a writer and nothing reads
// a folder or an endless device.
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>

// The file opened for reading ("rb"), or null with errno set: open()'s own error (ENOENT for
// a missing file or a dangling link), EISDIR for a folder, ENXIO for any other file that is
// not regular. The caller closes it.
std::FILE* openRegularFile(const char* path);

// The rest of an opened file into text; false with errno set when reading fails or the file
// holds more than maxBytes (EFBIG). text is then empty.
bool readWholeStream(std::FILE* file, std::string& text,
                     std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// The whole file into text; false with errno set when it cannot be opened (as above), cannot
// be read, or holds more than maxBytes (EFBIG). text is then empty.
bool readRegularFile(const std::string& path, std::string& text,
                     std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
