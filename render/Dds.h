#pragma once
// One texture image as the game uploads it: the top level of a DXT1/3/5 DDS file,
// or (for glyphs) tightly packed 8-bit coverage values.
#include <cstdint>

#include <GL/glew.h>

struct DDSImage {
    std::uint8_t* data = nullptr; // owned, allocated with new[]
    int width = 0;
    int height = 0;
    int size = 0; // bytes the upload passes
    GLenum format = 0;

    DDSImage() = default;
    // Takes ownership of `data` (an array from new[]).
    DDSImage(std::uint8_t* data, int width, int height, int size, GLenum format);
    ~DDSImage();

    DDSImage(DDSImage&& other) noexcept;
    DDSImage& operator=(DDSImage&& other) noexcept;
    DDSImage(const DDSImage&) = delete;
    DDSImage& operator=(const DDSImage&) = delete;
};

// Reads the top level of a DDS file, and only that. Anything it cannot use (missing file, no
// "DDS " magic, a FourCC other than DXT1/DXT3/DXT5, a header too short, a linear size smaller
// than the top level needs, a file shorter than its top level) gives the empty image: null
// data and all fields 0.
DDSImage loadDds(const char* path);
