// Reading DDS files: the top level of DXT1/3/5 images, and the empty image for anything
// else, without reading past the data.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "render/Dds.h"

// Array allocations of this test program go through here, so that a test can see how much
// loadDds asks for: the image's data is its only array.
namespace {
// Largest array size requested while watching is set; atomics because the replaced operator new[]
// serves every thread of the program.
std::atomic<std::size_t> largestArray{0};
// Set only around a single loadDds call, so allocations by the test framework do not count.
std::atomic<bool> watching{false};

// Raises largestArray to bytes when larger: on failure compare_exchange_weak reloads seen, and the
// loop stops once the stored value is at least bytes. A zero-byte request gets one byte since
// malloc(0) may return null, which would make new[] throw.
void* countedArray(std::size_t bytes) noexcept {
    if (watching.load()) {
        std::size_t seen = largestArray.load();
        while (bytes > seen && !largestArray.compare_exchange_weak(seen, bytes)) {
        }
    }
    return std::malloc(bytes == 0 ? 1 : bytes);
}
} // namespace

// Replaces the global array new so that every new[] in the program is counted; a null malloc
// result becomes bad_alloc, since new[] must report failure by throwing.
void* operator new[](std::size_t bytes) {
    if (void* p = countedArray(bytes)) return p;
    throw std::bad_alloc();
}
// The nothrow form returns null instead of throwing.
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return countedArray(bytes); }
// Every array comes from malloc, so each array delete form releases it with free.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;

// Writes value little-endian, low byte first: 0x1000 at offset 20 becomes 00 10 00 00.
void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Builds a minimal DDS file: the 4-byte magic, a 124-byte header, then dataBytes of data from
// offset 128. The defaults describe a 4x4 DXT1 image of one 8-byte block, so each case changes
// only the fields it tests.
struct DdsFile {
    std::string magic = "DDS ";
    std::uint32_t width = 4;
    std::uint32_t height = 4;
    std::uint32_t linearSize = 8;
    std::string fourCC = "DXT1";
    std::size_t dataBytes = 8; // bytes actually following the header
    std::size_t cut = 0;       // when non-zero, the file is cut to this many bytes

    // Fields go to the standard DDS offsets: header size at 4, flags at 8, height at 12, width at
    // 16, linear size at 20, pixel format size at 76, its flags at 80 and the FourCC at 84.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> b(128 + dataBytes, 0);
        std::memcpy(b.data(), magic.data(), 4);
        put32(b, 4, 124);
        put32(b, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000); // caps, height, width, pixel format, linear size
        put32(b, 12, height);
        put32(b, 16, width);
        put32(b, 20, linearSize);
        put32(b, 76, 32);
        put32(b, 80, 0x4); // four-character code present
        std::memcpy(b.data() + 84, fourCC.data(), 4);
        // Adjacent data bytes differ by 7, so copying from a wrong offset fails the byte
        // comparison.
        for (std::size_t i = 0; i < dataBytes; ++i) {
            b[128 + i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        // The cut applies after everything is written, so a file can end inside the header or
        // inside the data.
        if (cut != 0) {
            b.resize(cut);
        }
        return b;
    }
};

class Dds : public ::testing::Test {
protected:
    // Each test gets its own temporary directory named after it, so tests do not share files, and
    // TearDown removes it with everything in it.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("klav_dds_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The ofstream is a temporary destroyed at the end of the statement, so the file is closed and
    // flushed before the path is returned and loaded.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // The empty image: null data and zero width, height, size and format.
    static void expectEmpty(const DDSImage& image) {
        EXPECT_EQ(image.data, nullptr);
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
        EXPECT_EQ(image.size, 0);
        EXPECT_EQ(image.format, 0u);
    }

    fs::path dir;
};

TEST_F(Dds, ReadsTheTopLevelOfCompressedImages) {
    struct Good {
        const char* name;
        DdsFile file;
        int size;
        GLenum format;
    };
    // The expected size is the top level alone: 4x4-pixel blocks rounded up, 8 bytes each for DXT1
    // and 16 for DXT3 and DXT5; 6x6 DXT1 is 2 x 2 x 8 = 32 and 5x3 DXT1 is 2 x 1 x 8 = 16. Each
    // FourCC maps to its own format value: DXT1 0x83F1, DXT3 0x83F2, DXT5 0x83F3.
    const std::vector<Good> cases = {
        {"6x6 DXT1", {"DDS ", 6, 6, 32, "DXT1", 32}, 32, 0x83F1},
        {"1x1 DXT5", {"DDS ", 1, 1, 16, "DXT5", 16}, 16, 0x83F3},
        {"16x8 DXT5", {"DDS ", 16, 8, 128, "DXT5", 128}, 128, 0x83F3},
        {"4x4 DXT3", {"DDS ", 4, 4, 16, "DXT3", 16}, 16, 0x83F2},
        {"5x3 DXT1", {"DDS ", 5, 3, 16, "DXT1", 16}, 16, 0x83F1},
        // A mipmap chain after the top level is not part of the image.
        {"8x8 DXT1 with mipmaps", {"DDS ", 8, 8, 32, "DXT1", 32 + 8 + 8}, 32, 0x83F1},
        {"linear size beyond the top level", {"DDS ", 4, 4, 64, "DXT1", 64}, 8, 0x83F1},
        // The claim beyond the top level is neither read nor needed.
        {"linear size far beyond the file", {"DDS ", 16, 16, 0x0FFFFFFFu, "DXT1", 128}, 128, 0x83F1},
        {"linear size near 4 GiB", {"DDS ", 4, 4, 0xFFFFFFF0u, "DXT1", 8}, 8, 0x83F1},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = c.file.bytes();
        // Each case overwrites good.dds before loading it.
        const DDSImage image = loadDds(write("good.dds", bytes).c_str());
        ASSERT_NE(image.data, nullptr);
        EXPECT_EQ(image.width, static_cast<int>(c.file.width));
        EXPECT_EQ(image.height, static_cast<int>(c.file.height));
        EXPECT_EQ(image.size, c.size);
        EXPECT_EQ(image.format, c.format);
        // The data must be exactly the bytes after the 128-byte header.
        EXPECT_EQ(std::memcmp(image.data, bytes.data() + 128, static_cast<std::size_t>(c.size)), 0);
    }
}

TEST_F(Dds, EverythingElseGivesTheEmptyImage) {
    struct Bad {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    auto file = [](auto change) {
        DdsFile f;
        change(f);
        return f.bytes();
    };
    // Rejected cases: short or wrong headers, FourCCs other than upper-case DXT1, DXT3 and DXT5,
    // zero sizes, a linear size below the top level (8x8 DXT1 needs 32, given 31), block counts
    // that overflow, and data shorter than the top level.
    const std::vector<Bad> cases = {
        {"empty file", {}},
        {"shorter than the magic", {'D', 'D', 'S'}},
        {"magic only", {'D', 'D', 'S', ' '}},
        {"header cut short", file([](DdsFile& f) { f.cut = 100; })},
        {"header one byte short", file([](DdsFile& f) { f.cut = 127; })},
        {"wrong magic", file([](DdsFile& f) { f.magic = "DDS_"; })},
        {"a PNG under a .dds name", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}},
        {"DX10 header", file([](DdsFile& f) { f.fourCC = "DX10"; })},
        {"uncompressed pixels", file([](DdsFile& f) { f.fourCC = std::string(4, '\0'); })},
        {"lower-case FourCC", file([](DdsFile& f) { f.fourCC = "dxt1"; })},
        {"DXT2", file([](DdsFile& f) { f.fourCC = "DXT2"; })},
        {"linear size smaller than the top level", file([](DdsFile& f) {
             f.width = 8;
             f.height = 8;
             f.linearSize = 31;
             f.dataBytes = 31;
         })},
        {"linear size zero", file([](DdsFile& f) {
             f.linearSize = 0;
             f.dataBytes = 0;
         })},
        {"width zero", file([](DdsFile& f) { f.width = 0; })},
        {"height zero", file([](DdsFile& f) { f.height = 0; })},
        // Sizes whose block count overflows 32 bits or the int fields.
        {"huge width", file([](DdsFile& f) {
             // A width of 0xFFFFFFFF rounds up to 0x40000000 blocks; at 8 bytes each that no
             // longer fits in 32 bits.
             f.width = 0xFFFFFFFFu;
             f.linearSize = 0xFFFFFFFFu;
         })},
        {"huge height", file([](DdsFile& f) {
             // A height of 0x80000000 gives 0x20000000 block rows, 0x100000000 bytes at width 4.
             f.height = 0x80000000u;
             f.linearSize = 0x80000000u;
         })},
        {"data one byte short of the top level", file([](DdsFile& f) {
             f.width = 8;
             f.height = 8;
             f.linearSize = 32;
             f.dataBytes = 32;
             f.cut = 128 + 31;
         })},
        {"no data at all", file([](DdsFile& f) { f.cut = 128; })},
        // The largest image the header may name, in a file that holds almost nothing of it.
        {"huge image, tiny file", file([](DdsFile& f) {
             // 16384 x 16384 in DXT5 is 4096 x 4096 blocks of 16 bytes, 0x10000000 bytes, matching
             // the linear size, while the file holds only the default 8.
             f.width = 16384;
             f.height = 16384;
             f.fourCC = "DXT5";
             f.linearSize = 0x10000000u;
         })},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        expectEmpty(loadDds(write("bad.dds", c.bytes).c_str()));
    }
    // A missing file, a directory and a null path also give the empty image.
    expectEmpty(loadDds((dir / "missing.dds").string().c_str()));
    expectEmpty(loadDds(dir.string().c_str())); // a folder
    expectEmpty(loadDds(nullptr));
}

TEST_F(Dds, AllocatesOnlyWhatTheTopLevelNeeds) {
    struct Claim {
        const char* name;
        DdsFile file;
        bool image;
    };
    // With only 128 real bytes on disk, no array above 128 bytes may be requested: the 16x16 DXT1
    // top level is 4 x 4 x 8 = 128 bytes and loads despite its 256 MiB claim, while the 256 MiB
    // image is refused without a large allocation.
    const std::vector<Claim> cases = {
        {"a forged linear size of 256 MiB", {"DDS ", 16, 16, 0x0FFFFFFFu, "DXT1", 128}, true},
        {"a forged image of 256 MiB", {"DDS ", 16384, 16384, 0x10000000u, "DXT5", 128}, false},
    };
    for (const Claim& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("claim.dds", c.file.bytes());
        // The counter is reset and watched only around loadDds, so only its arrays are measured.
        largestArray = 0;
        watching = true;
        const DDSImage image = loadDds(path.c_str());
        watching = false;
        EXPECT_EQ(image.data != nullptr, c.image);
        EXPECT_LE(largestArray.load(), 128u);
    }
}

TEST_F(Dds, MovingTakesTheData) {
    DDSImage a = loadDds(write("a.dds", DdsFile{}.bytes()).c_str());
    std::uint8_t* data = a.data;
    ASSERT_NE(data, nullptr);
    // Moving hands over the data pointer and leaves the source with null data, so one image holds
    // the buffer.
    DDSImage b(std::move(a));
    EXPECT_EQ(a.data, nullptr); // NOLINT(bugprone-use-after-move): the moved-from side is checked
    EXPECT_EQ(b.data, data);
    DDSImage c;
    c = std::move(b);
    EXPECT_EQ(b.data, nullptr); // NOLINT(bugprone-use-after-move): the moved-from side is checked
    EXPECT_EQ(c.data, data);
    EXPECT_EQ(c.width, 4);
    EXPECT_EQ(c.format, 0x83F1u);
}

// The asset pipeline's converter: DXT5 with an alpha channel, DXT1 without, and a mipmap
// chain unless told otherwise.
TEST_F(Dds, ReadsWhatImageMagickWrites) {
    // std::system returns non-zero when convert cannot run, and the test is then skipped instead
    // of failing.
    if (std::system("convert -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    struct Made {
        const char* options;
        int width, height;
        GLenum format;
        int size;
    };
    // With alpha the converter writes DXT5, where 16x8 is 4 x 2 blocks of 16 bytes = 128; without
    // alpha it writes DXT1 at 8 bytes per block = 64. The default mipmap chain still leaves only
    // the top level in the image, and mipmaps=0 gives a 6x6 DXT1 of 32.
    const std::vector<Made> cases = {
        {"-size 16x8 xc:#20c040 -alpha on", 16, 8, 0x83F3, 128},
        {"-size 16x8 xc:#20c040 -alpha off", 16, 8, 0x83F1, 64},
        {"-size 6x6 xc:red -alpha off -define dds:mipmaps=0", 6, 6, 0x83F1, 32},
    };
    for (const Made& m : cases) {
        SCOPED_TRACE(m.options);
        // The same path is reused, the converter overwriting the previous case's file.
        const std::string path = (dir / "made.dds").string();
        const std::string command = std::string("convert ") + m.options + " " + path;
        ASSERT_EQ(std::system(command.c_str()), 0);
        const DDSImage image = loadDds(path.c_str());
        EXPECT_EQ(image.width, m.width);
        EXPECT_EQ(image.height, m.height);
        EXPECT_EQ(image.format, m.format);
        EXPECT_EQ(image.size, m.size);
        EXPECT_NE(image.data, nullptr);
    }
}

} // namespace
