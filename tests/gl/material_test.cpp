// Materials on a real context: deferred upload at the first bind, the sampler numbering,
// cube maps, glyph images, copies and destruction, and the imported-material constructor.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <assimp/material.h>
#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "gl_fixture.h"
#include "render/Material.h"
#include "render/ShaderProgram.h"

namespace {

namespace fs = std::filesystem;
using gltest::GlTest;

// A DXT1 or DXT5 file of the given size; block bytes are arbitrary but valid.
std::vector<std::uint8_t> ddsBytes(std::uint32_t width, std::uint32_t height, const char* fourCC, std::uint8_t seed) {
    const std::uint32_t blockBytes = std::strcmp(fourCC, "DXT1") == 0 ? 8 : 16;
    const std::uint32_t size = blockBytes * ((width + 3) / 4) * ((height + 3) / 4);
    std::vector<std::uint8_t> b(128 + size, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    std::memcpy(b.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);
    put(12, height);
    put(16, width);
    put(20, size);
    put(76, 32);
    put(80, 0x4);
    std::memcpy(b.data() + 84, fourCC, 4);
    for (std::uint32_t i = 0; i < size; ++i) {
        b[128 + i] = static_cast<std::uint8_t>(seed + i * 13);
    }
    return b;
}

class MaterialTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        dir = fs::temp_directory_path() /
              ("klav_material_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Nothing of another test's binding may look like ours.
        for (GLenum unit : {0u, 1u, 10u}) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        }
    }
    void TearDown() override {
        fs::remove_all(dir);
        GlTest::TearDown();
    }

    std::string file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A linked textured material made current, as the model drawing does before bind.
    static void prepare(Material& m) {
        m.getProgram()->loadPhong();
        m.getProgram()->link();
        ASSERT_TRUE(m.getProgram()->isLinked());
        m.getProgram()->use();
    }

    static int uniformInt(const Material& m, GLint location) {
        int v = -1;
        glGetUniformiv(m.getProgram()->getId(), location, &v);
        return v;
    }

    static GLuint boundOn(GLenum unit, GLenum binding) {
        glActiveTexture(GL_TEXTURE0 + unit);
        GLint name = 0;
        glGetIntegerv(binding, &name);
        return static_cast<GLuint>(name);
    }

    fs::path dir;
};

TEST_F(MaterialTest, DefaultsAndItsOwnProgram) {
    Material m;
    EXPECT_EQ(m.getColor(), glm::vec3(0.0f));
    EXPECT_FLOAT_EQ(m.getKa(), 0.1f);
    EXPECT_FLOAT_EQ(m.getKd(), 0.7f);
    EXPECT_FLOAT_EQ(m.getKs(), 0.1f);
    EXPECT_EQ(m.getShininess(), 2);
    EXPECT_FLOAT_EQ(m.getStaticFriction(), 0.5f);
    EXPECT_FLOAT_EQ(m.getDynamicFriction(), 0.5f);
    EXPECT_FLOAT_EQ(m.getRestitution(), 0.5f);
    EXPECT_FLOAT_EQ(m.getOpacity(), 1.0f);
    EXPECT_EQ(m.name, "");
    ASSERT_NE(m.getProgram(), nullptr);
    EXPECT_EQ(m.getProgram()->material, &m);
    EXPECT_FALSE(m.getProgram()->isLinked());
    EXPECT_TRUE(m.getProgram()->shaders.empty());
    EXPECT_EQ(m.cubeMapTexture, 0u);
    EXPECT_FALSE(m.dirty);
    EXPECT_TRUE(m.compressed);

    m.setPhong(0.2f, 0.3f, 0.4f, 9);
    m.setColor({1.0f, 2.0f, 3.0f});
    m.setOpacity(0.5f);
    EXPECT_FLOAT_EQ(m.getKa(), 0.2f);
    EXPECT_FLOAT_EQ(m.getKd(), 0.3f);
    EXPECT_FLOAT_EQ(m.getKs(), 0.4f);
    EXPECT_EQ(m.getShininess(), 9);
    EXPECT_EQ(m.getColor(), glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_FLOAT_EQ(m.getOpacity(), 0.5f);
}

TEST_F(MaterialTest, WithoutTexturesBindUploadsNothingEvenWithACubeMap) {
    Material m;
    const std::string face = file("face.dds", ddsBytes(8, 8, "DXT1", 1));
    m.setCubeMap(face.c_str(), face.c_str(), face.c_str(), face.c_str(), face.c_str(), face.c_str());
    prepare(m);
    m.getProgram()->setInt(UniformLocation::Toggle, 7);
    m.bind();
    EXPECT_TRUE(m.textureIds.empty());
    EXPECT_EQ(m.cubeMapTexture, 0u);
    EXPECT_TRUE(m.dirty);
    EXPECT_EQ(uniformInt(m, 119), 7);
    EXPECT_EQ(boundOn(10, GL_TEXTURE_BINDING_CUBE_MAP), 0u);
}

TEST_F(MaterialTest, FirstBindUploadsTheTopLevelOnce) {
    const std::vector<std::uint8_t> bytes = ddsBytes(8, 8, "DXT1", 3);
    Material m;
    m.addTexture(file("t.dds", bytes).c_str());
    EXPECT_TRUE(m.dirty);
    ASSERT_EQ(m.textures.size(), 1u);
    EXPECT_TRUE(m.textureIds.empty()) << "nothing is uploaded before the first bind";
    prepare(m);
    m.bind();
    EXPECT_FALSE(m.dirty);
    ASSERT_EQ(m.textureIds.size(), 1u);
    const GLuint id = m.textureIds[0];
    EXPECT_EQ(glIsTexture(id), GL_TRUE);
    EXPECT_EQ(boundOn(0, GL_TEXTURE_BINDING_2D), id);
    GLint width = 0, height = 0, format = 0, compressedSize = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &compressedSize);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 8);
    EXPECT_EQ(format, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
    ASSERT_EQ(compressedSize, 32);
    std::vector<std::uint8_t> back(32);
    glGetCompressedTexImage(GL_TEXTURE_2D, 0, back.data());
    EXPECT_EQ(std::memcmp(back.data(), bytes.data() + 128, 32), 0);
    GLint minFilter = 0, wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(wrap, GL_REPEAT);
    EXPECT_EQ(uniformInt(m, 110), 0);
    EXPECT_EQ(uniformInt(m, 119), 0);

    // The second bind only binds.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    m.getProgram()->setInt(UniformLocation::Toggle, 5);
    m.bind();
    EXPECT_EQ(m.textureIds.size(), 1u);
    EXPECT_EQ(m.textureIds[0], id);
    EXPECT_EQ(uniformInt(m, 119), 5);
    EXPECT_EQ(boundOn(0, GL_TEXTURE_BINDING_2D), id);
}

TEST_F(MaterialTest, DiffuseAndSpecularGoOnUnitsZeroAndOne) {
    Material m;
    m.addTexture(file("d.dds", ddsBytes(4, 4, "DXT5", 1)).c_str());
    m.addTexture(file("s.dds", ddsBytes(16, 8, "DXT1", 2)).c_str());
    prepare(m);
    m.bind();
    ASSERT_EQ(m.textureIds.size(), 2u);
    EXPECT_EQ(uniformInt(m, 110), 0);
    EXPECT_EQ(uniformInt(m, 111), 1);
    EXPECT_EQ(boundOn(0, GL_TEXTURE_BINDING_2D), m.textureIds[0]);
    EXPECT_EQ(boundOn(1, GL_TEXTURE_BINDING_2D), m.textureIds[1]);
}

// The 1x1 texture bound on a unit, read back as one RGBA texel; (-1) when not 1x1.
glm::ivec4 plainTexel(GLenum unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    if (width != 1 || height != 1) return glm::ivec4(-1);
    unsigned char texel[4] = {1, 2, 3, 4};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    return {texel[0], texel[1], texel[2], texel[3]};
}

TEST_F(MaterialTest, AnEmptyTextureIsNotUploadedAndItsUnitSamplesPlainWhite) {
    Material m;
    m.addTexture((dir / "missing.dds").string().c_str());
    m.addTexture(file("s.dds", ddsBytes(8, 8, "DXT1", 2)).c_str());
    prepare(m);
    m.bind();
    ASSERT_EQ(m.textureIds.size(), 2u);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m.textureIds[0]);
    GLint width = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 0) << "nothing uploaded for the empty image";

    m.bind();
    EXPECT_NE(boundOn(0, GL_TEXTURE_BINDING_2D), m.textureIds[0]);
    EXPECT_EQ(plainTexel(0), glm::ivec4(255, 255, 255, 255));
    EXPECT_EQ(boundOn(1, GL_TEXTURE_BINDING_2D), m.textureIds[1]);
    // Each sampler names the unit its texture, or the plain one, is bound on.
    EXPECT_EQ(uniformInt(m, 110), 0);
    EXPECT_EQ(uniformInt(m, 111), 1);
}

TEST_F(MaterialTest, WithoutAnyImageUnitZeroStillHoldsADefinedTexture) {
    // Whatever unit 0 held before, a render target say, is not what the material samples.
    GLuint leftOver = 0;
    glGenTextures(1, &leftOver);
    glBindTexture(GL_TEXTURE_2D, leftOver);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    struct Case {
        const char* name;
        bool compressed;
        glm::ivec4 texel;
    };
    for (const Case& c : {Case{"colour material: white", true, {255, 255, 255, 255}},
                          Case{"coverage material (glyphs): nothing covered", false, {0, 0, 0, 0}}}) {
        SCOPED_TRACE(c.name);
        Material m;
        m.compressed = c.compressed;
        prepare(m);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, leftOver);
        m.bind();
        EXPECT_NE(boundOn(0, GL_TEXTURE_BINDING_2D), leftOver);
        EXPECT_EQ(plainTexel(0), c.texel);
        EXPECT_TRUE(m.textureIds.empty());
    }
    glDeleteTextures(1, &leftOver);
}

TEST_F(MaterialTest, CubeMapOfSixFacesOnUnitTen) {
    Material m;
    m.addTexture(file("d.dds", ddsBytes(8, 8, "DXT1", 1)).c_str());
    std::vector<std::string> faces;
    for (int i = 0; i < 6; ++i) {
        faces.push_back(file("face" + std::to_string(i) + ".dds", ddsBytes(16, 16, "DXT5", std::uint8_t(i))));
    }
    m.setCubeMap(faces[0].c_str(), faces[1].c_str(), faces[2].c_str(), faces[3].c_str(), faces[4].c_str(),
                 faces[5].c_str());
    ASSERT_EQ(m.cubeMapFaces.size(), 6u);
    prepare(m);
    m.bind();
    ASSERT_NE(m.cubeMapTexture, 0u);
    EXPECT_EQ(boundOn(10, GL_TEXTURE_BINDING_CUBE_MAP), m.cubeMapTexture);
    for (GLenum face = 0; face < 6; ++face) {
        GLint width = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_TEXTURE_WIDTH, &width);
        EXPECT_EQ(width, 16) << face;
        const DDSImage& image = *m.cubeMapFaces[face];
        ASSERT_EQ(image.size, 256);
        GLint compressedSize = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE,
                                 &compressedSize);
        ASSERT_EQ(compressedSize, image.size);
        std::vector<std::uint8_t> back(static_cast<std::size_t>(image.size));
        glGetCompressedTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, back.data());
        EXPECT_EQ(std::memcmp(back.data(), image.data, back.size()), 0) << face;
    }
    GLint wrapR = 0;
    glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, &wrapR);
    EXPECT_EQ(wrapR, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(uniformInt(m, 119), 1);
    EXPECT_EQ(uniformInt(m, 120), 10);
}

TEST_F(MaterialTest, CubeMapWithABadFaceStaysOff) {
    const std::string texture = file("d.dds", ddsBytes(8, 8, "DXT1", 1));
    const std::string good = file("good.dds", ddsBytes(16, 16, "DXT1", 1));
    const std::string other = file("other.dds", ddsBytes(8, 8, "DXT1", 1));
    const std::string missing = (dir / "missing.dds").string();
    for (const std::string& bad : {missing, other}) {
        SCOPED_TRACE(bad);
        Material copy;
        copy.addTexture(texture.c_str());
        copy.setCubeMap(good.c_str(), good.c_str(), bad.c_str(), good.c_str(), good.c_str(), good.c_str());
        prepare(copy);
        copy.getProgram()->setInt(UniformLocation::Toggle, 1);
        copy.bind();
        EXPECT_EQ(uniformInt(copy, 119), 0);
        EXPECT_EQ(gltest::pendingErrors(), "");
    }
}

TEST_F(MaterialTest, ImageMagickTexturesUpload) {
    if (std::system("convert -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    const std::string rgba = (dir / "rgba.dds").string();
    const std::string rgb = (dir / "rgb.dds").string();
    ASSERT_EQ(std::system(("convert -size 32x16 gradient:red-blue -alpha on " + rgba).c_str()), 0);
    ASSERT_EQ(std::system(("convert -size 32x32 xc:#802010 -alpha off -define dds:mipmaps=0 " + rgb).c_str()), 0);
    Material m;
    m.addTexture(rgba.c_str());
    m.setCubeMap(rgb.c_str(), rgb.c_str(), rgb.c_str(), rgb.c_str(), rgb.c_str(), rgb.c_str());
    prepare(m);
    m.bind();
    EXPECT_EQ(m.textures[0]->format, GLenum(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT));
    EXPECT_EQ(boundOn(0, GL_TEXTURE_BINDING_2D), m.textureIds[0]);
    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(uniformInt(m, 119), 1);
}

TEST_F(MaterialTest, GlyphRowsUploadTightlyPacked) {
    // Three bytes a row: with the default 4-byte unpack alignment the rows would shear.
    const int w = 3, h = 2;
    auto* bytes = new std::uint8_t[w * h]{10, 20, 30, 40, 50, 60};
    Material m;
    m.textures.push_back(std::make_shared<DDSImage>(bytes, w, h, w * h, GL_RED));
    m.dirty = true;
    m.compressed = false;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    m.getProgram()->loadText();
    m.getProgram()->link();
    m.getProgram()->use();
    ASSERT_EQ(gltest::pendingErrors(), "");
    m.bind();
    ASSERT_EQ(gltest::pendingErrors(), "");
    ASSERT_EQ(m.textureIds.size(), 1u);
    EXPECT_EQ(boundOn(0, GL_TEXTURE_BINDING_2D), m.textureIds[0]);
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(format, GL_RED);
    std::vector<std::uint8_t> back(w * h, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back.data());
    EXPECT_EQ(back, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

TEST_F(MaterialTest, DestructionDeletesItsTextures) {
    std::vector<GLuint> ids;
    GLuint cube = 0;
    {
        Material m;
        m.addTexture(file("d.dds", ddsBytes(8, 8, "DXT1", 1)).c_str());
        const std::string face = file("f.dds", ddsBytes(8, 8, "DXT1", 2));
        m.setCubeMap(face.c_str(), face.c_str(), face.c_str(), face.c_str(), face.c_str(), face.c_str());
        prepare(m);
        m.bind();
        ids = m.textureIds;
        cube = m.cubeMapTexture;
    }
    EXPECT_EQ(glIsTexture(ids[0]), GL_FALSE);
    EXPECT_EQ(glIsTexture(cube), GL_FALSE);

    // Never bound, with faces: only the cube-map name 0, which the driver ignores.
    {
        Material m;
        const std::string face = file("f.dds", ddsBytes(8, 8, "DXT1", 2));
        m.setCubeMap(face.c_str(), face.c_str(), face.c_str(), face.c_str(), face.c_str(), face.c_str());
    }
}

TEST_F(MaterialTest, CopiesShareProgramAndImages) {
    Material original;
    original.setColor({0.5f, 0.25f, 1.0f});
    original.addTexture(file("d.dds", ddsBytes(8, 8, "DXT1", 1)).c_str());
    prepare(original);
    Material copy(original);
    EXPECT_EQ(copy.program, original.program);
    EXPECT_EQ(copy.textures[0], original.textures[0]);
    EXPECT_EQ(copy.getColor(), original.getColor());
    EXPECT_TRUE(copy.dirty);
    // The program keeps the material that made it.
    EXPECT_EQ(copy.getProgram()->material, &original);

    // Each copy taken before the first bind makes its own names.
    original.bind();
    copy.bind();
    ASSERT_EQ(copy.textureIds.size(), 1u);
    EXPECT_NE(copy.textureIds[0], original.textureIds[0]);
}

TEST_F(MaterialTest, CopiesOfAnUploadedMaterialDrawWithItsTexturesUntilTheLastOneGoes) {
    auto original = std::make_unique<Material>();
    original->addTexture(file("d.dds", ddsBytes(8, 8, "DXT1", 1)).c_str());
    prepare(*original);
    original->bind();
    const GLuint id = original->textureIds[0];
    {
        Material copy(*original);
        EXPECT_FALSE(copy.dirty) << "nothing to upload again";
        ASSERT_EQ(copy.textureIds.size(), 1u);
        EXPECT_EQ(copy.textureIds[0], id);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
        copy.bind();
        EXPECT_EQ(boundOn(0, GL_TEXTURE_BINDING_2D), id);
    }
    EXPECT_EQ(glIsTexture(id), GL_TRUE) << "the copy deleted the original's texture";

    // The last holder may be a copy, an assigned one, a moved one or one in a growing list.
    Material assigned;
    assigned = *original;
    EXPECT_EQ(assigned.textureIds, original->textureIds);
    Material moved(std::move(*original));
    EXPECT_EQ(moved.textureIds[0], id);
    EXPECT_TRUE(original->textureIds.empty()); // NOLINT(bugprone-use-after-move): it gave its names away
    original.reset();
    std::vector<Material> list;
    for (int i = 0; i < 8; ++i) {
        list.push_back(moved); // reallocations move the elements
    }
    { const Material gone(std::move(moved)); }
    assigned = Material();
    EXPECT_EQ(glIsTexture(id), GL_TRUE) << "the list still draws with it";
    list.clear();
    EXPECT_EQ(glIsTexture(id), GL_FALSE) << "deleted with the last material that held it";
}

TEST_F(MaterialTest, ACopyThatChangesItsTexturesUploadsItsOwnAndLeavesTheOriginalsAlone) {
    Material original;
    original.addTexture(file("d.dds", ddsBytes(8, 8, "DXT1", 1)).c_str());
    prepare(original);
    original.bind();
    const GLuint id = original.textureIds[0];
    {
        Material copy(original);
        copy.addTexture(file("s.dds", ddsBytes(4, 4, "DXT1", 2)).c_str());
        copy.bind();
        ASSERT_EQ(copy.textureIds.size(), 2u);
        EXPECT_NE(copy.textureIds[0], id);
        EXPECT_EQ(glIsTexture(id), GL_TRUE);
    }
    EXPECT_EQ(glIsTexture(id), GL_TRUE);
    original.bind();
    EXPECT_EQ(boundOn(0, GL_TEXTURE_BINDING_2D), id);
}

TEST_F(MaterialTest, TheProgramForgetsAMaterialThatIsGone) {
    auto maker = std::make_unique<Material>();
    Material copy(*maker);
    maker.reset();
    EXPECT_EQ(copy.getProgram()->material, nullptr);
    copy.getProgram()->loadPhongNoTextures();
    copy.getProgram()->link(); // uploads nothing instead of reading freed memory
    EXPECT_TRUE(copy.getProgram()->isLinked());
}

// The imported-material constructor reads textures from assets/textures/ under the
// working directory: a folder of its own with the real shaders linked in.
class ImportedMaterialTest : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        previous = fs::current_path();
        const fs::path realAssets = fs::path(KLAV_BINARY_DIR) / "assets";
        fs::create_directories(dir / "assets" / "textures");
        for (const auto& entry : fs::directory_iterator(realAssets)) {
            if (entry.path().filename() != "textures") {
                fs::create_symlink(entry.path(), dir / "assets" / entry.path().filename());
            }
        }
        fs::current_path(dir);
    }
    void TearDown() override {
        fs::current_path(previous);
        MaterialTest::TearDown();
    }
    fs::path previous;
};

TEST_F(ImportedMaterialTest, DiffuseAndSpecularTexturesGivePhong) {
    file("assets/textures/hull.dds", ddsBytes(8, 8, "DXT1", 1));
    file("assets/textures/shine.dds", ddsBytes(8, 8, "DXT5", 2));
    aiMaterial imported;
    const aiColor3D diffuse(0.5f, 0.25f, 0.125f);
    imported.AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
    const float shininess = 12.0f;
    imported.AddProperty(&shininess, 1, AI_MATKEY_SHININESS);
    const float opacity = 0.75f;
    imported.AddProperty(&opacity, 1, AI_MATKEY_OPACITY);
    const aiString name("Hull");
    imported.AddProperty(&name, AI_MATKEY_NAME);
    const aiString diffusePath("hull.dds");
    imported.AddProperty(&diffusePath, AI_MATKEY_TEXTURE_DIFFUSE(0));
    const aiString specularPath("shine.dds");
    imported.AddProperty(&specularPath, AI_MATKEY_TEXTURE_SPECULAR(0));

    Material m(&imported);
    EXPECT_EQ(m.getColor(), glm::vec3(0.5f, 0.25f, 0.125f));
    EXPECT_EQ(m.getShininess(), 12);
    EXPECT_FLOAT_EQ(m.getOpacity(), 0.75f);
    EXPECT_EQ(m.name, "Hull");
    EXPECT_FLOAT_EQ(m.getStaticFriction(), 0.5f);
    ASSERT_EQ(m.textures.size(), 2u);
    EXPECT_EQ(m.textures[0]->width, 8);
    EXPECT_EQ(m.textures[1]->format, GLenum(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT));
    ASSERT_TRUE(m.getProgram()->isLinked());
    EXPECT_EQ(glGetUniformLocation(m.getProgram()->getId(), "diffuseMap"), 110);
    m.getProgram()->use();
    m.bind();
    EXPECT_EQ(uniformInt(m, 110), 0);
    EXPECT_EQ(uniformInt(m, 111), 1);
}

TEST_F(ImportedMaterialTest, WithoutADiffuseTextureTheUntexturedPreset) {
    aiMaterial imported;
    const aiString specularPath("shine.dds");
    imported.AddProperty(&specularPath, AI_MATKEY_TEXTURE_SPECULAR(0));
    Material m(&imported);
    EXPECT_EQ(m.getColor(), glm::vec3(0.0f)) << "no diffuse colour reads as black";
    EXPECT_EQ(m.getShininess(), 2);
    EXPECT_FLOAT_EQ(m.getOpacity(), 1.0f);
    EXPECT_EQ(m.name, "");
    EXPECT_TRUE(m.textures.empty());
    ASSERT_TRUE(m.getProgram()->isLinked());
    EXPECT_EQ(glGetUniformLocation(m.getProgram()->getId(), "diffuseMap"), -1);
    EXPECT_EQ(glGetUniformLocation(m.getProgram()->getId(), "kd"), 21);

    // A texture that is no DDS file still picks the textured preset; the image is empty.
    aiMaterial withBadTexture;
    const aiString png("picture.png");
    withBadTexture.AddProperty(&png, AI_MATKEY_TEXTURE_DIFFUSE(0));
    Material textured(&withBadTexture);
    ASSERT_EQ(textured.textures.size(), 1u);
    EXPECT_EQ(textured.textures[0]->width, 0);
    EXPECT_EQ(glGetUniformLocation(textured.getProgram()->getId(), "diffuseMap"), 110);
    textured.getProgram()->use();
    textured.bind();
    EXPECT_EQ(gltest::pendingErrors(), "");
}

} // namespace
