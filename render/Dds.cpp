#include "render/Dds.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "core/FileRead.h"

namespace {

constexpr std::size_t headerBytes = 124;
// Far beyond any texture the game draws; keeps a forged header from overflowing the int
// fields.
constexpr std::uint32_t maxDimension = 16384;

std::uint32_t readU32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

struct FileCloser {
    std::FILE* file;
    ~FileCloser() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

} // namespace

DDSImage::DDSImage(std::uint8_t* d, int w, int h, int s, GLenum f) : data(d), width(w), height(h), size(s), format(f) {}

DDSImage::~DDSImage() {
    delete[] data;
    data = nullptr;
}

DDSImage::DDSImage(DDSImage&& o) noexcept
    : data(std::exchange(o.data, nullptr)), width(o.width), height(o.height), size(o.size), format(o.format) {}

DDSImage& DDSImage::operator=(DDSImage&& o) noexcept {
    if (this != &o) {
        delete[] data;
        data = std::exchange(o.data, nullptr);
        width = o.width;
        height = o.height;
        size = o.size;
        format = o.format;
    }
    return *this;
}

DDSImage loadDds(const char* path) {
    if (path == nullptr) {
        return {};
    }
    FileCloser closer{openRegularFile(path)};
    std::FILE* file = closer.file;
    if (file == nullptr) {
        return {};
    }
    unsigned char magic[4];
    if (std::fread(magic, 1, sizeof magic, file) != sizeof magic || std::memcmp(magic, "DDS ", 4) != 0) {
        return {};
    }
    unsigned char header[headerBytes];
    if (std::fread(header, 1, headerBytes, file) != headerBytes) {
        return {};
    }
    // Header offsets are those of the file minus the 4 magic bytes.
    const std::uint32_t height = readU32(header + 8);
    const std::uint32_t width = readU32(header + 12);
    const std::uint32_t linearSize = readU32(header + 16);
    const unsigned char* fourCC = header + 80;

    GLenum format = 0;
    std::uint32_t blockBytes = 0;
    if (std::memcmp(fourCC, "DXT1", 4) == 0) {
        format = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
        blockBytes = 8;
    } else if (std::memcmp(fourCC, "DXT3", 4) == 0) {
        format = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
        blockBytes = 16;
    } else if (std::memcmp(fourCC, "DXT5", 4) == 0) {
        format = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
        blockBytes = 16;
    } else {
        return {};
    }
    if (width == 0 || height == 0 || width > maxDimension || height > maxDimension) {
        return {};
    }
    // At most 4096 * 4096 * 16 bytes: no overflow in 32 bits.
    const std::uint32_t size = blockBytes * ((width + 3) / 4) * ((height + 3) / 4);
    if (linearSize < size) {
        return {};
    }
    // Only the top level is read, whatever the header claims beyond it (a forged linear
    // size would otherwise cost its whole claim in memory), and a file without all of it is
    // no image: that is known before anything is allocated.
    const long dataStart = std::ftell(file);
    if (dataStart < 0 || std::fseek(file, 0, SEEK_END) != 0) {
        return {};
    }
    const long fileEnd = std::ftell(file);
    if (fileEnd < dataStart || static_cast<unsigned long>(fileEnd - dataStart) < size ||
        std::fseek(file, dataStart, SEEK_SET) != 0) {
        return {};
    }
    std::uint8_t* data = new (std::nothrow) std::uint8_t[size];
    if (data == nullptr) {
        return {};
    }
    if (std::fread(data, 1, size, file) != size) {
        delete[] data;
        return {};
    }
    return DDSImage(data, static_cast<int>(width), static_cast<int>(height), static_cast<int>(size), format);
}
