// The OpenGL start-up check: fallback program, fixed mesh, release, and the fatal paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <unistd.h>
#include <vector>

#include "gl_fixture.h"
#include "render/GlHelpers.h"

namespace {

// Each test starts and ends with graphics released, so no fallback program or mesh from an earlier
// test is seen.
class GlHelpers : public gltest::GlTest {
protected:
    void SetUp() override {
        gltest::GlTest::SetUp();
        shutdownGraphics();
        // initGraphics keeps a program that is already current, so none may be current for the
        // tests that expect the fallback.
        glUseProgram(0);
    }
    // Releases before the base class checks for leftover GL errors, so errors from the release are
    // caught too.
    void TearDown() override {
        shutdownGraphics();
        gltest::GlTest::TearDown();
    }
};

// Reads the current program name from GL state; 0 when none is current.
GLuint currentProgram() {
    GLint id = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &id);
    return static_cast<GLuint>(id);
}

// A program of our own, as the game's first ShaderProgram::use would make current.
GLuint otherProgram() {
    // Replaces only the fragment stage and keeps the default vertex source; the caller owns the
    // returned program and deletes it.
    DefaultProgram scratch;
    scratch.fragmentSource = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(0, 1, 0, 1); }";
    GLuint id = scratch.link();
    scratch.id = 0; // keep it alive past the scratch object
    return id;
}

// Fatal paths print on standard output, pause for Enter and exit with status 1. The child
// gets empty input and writes its standard output where the death test reads.
void fatally(void (*body)()) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    // Standard error stands in for standard output, since the death test matches what the child
    // writes there.
    dup2(2, 1);
    // The body is expected to end the child with status 1 and never return.
    body();
}

TEST(DefaultSources, AreExactly) {
    // The lengths are pinned as well, so a change of whitespace alone also fails.
    EXPECT_EQ(defaultVertexSource.size(), 122u);
    EXPECT_EQ(defaultFragmentSource.size(), 124u);
    EXPECT_EQ(defaultVertexSource,
              "#version 330 core\nlayout(location = 0) in vec3 position;\nvoid main() {\n"
              "\tgl_Position = vec4(position.xy, -position.z, 1);\n}");
    EXPECT_EQ(defaultFragmentSource,
              "#version 330 core \nuniform vec3 fragColor = vec3(1, 0, 0); \nout vec4 color; \n"
              "void main() {  \n\tcolor = vec4(fragColor, 1); \n}");
    // A fresh program has no GL name yet and holds both default sources.
    DefaultProgram program;
    EXPECT_EQ(program.id, 0u);
    EXPECT_EQ(program.vertexSource, defaultVertexSource);
    EXPECT_EQ(program.fragmentSource, defaultFragmentSource);
}

TEST_F(GlHelpers, WithoutAProgramTheFallbackIsMadeCurrent) {
    // SetUp left no program current, so the fallback is built and made current.
    ASSERT_TRUE(initGraphics());
    ASSERT_NE(defaultProgram, nullptr);
    GLuint id = defaultProgram->id;
    EXPECT_NE(id, 0u);
    EXPECT_EQ(currentProgram(), id);
    GLint linked = 0;
    GLint attached = -1;
    glGetProgramiv(id, GL_LINK_STATUS, &linked);
    glGetProgramiv(id, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(linked, GL_TRUE);
    EXPECT_EQ(attached, 0) << "shaders are detached and deleted once linked";
    GLfloat color[3] = {0, 0, 0};
    // Nothing set the uniform, so it still holds the initializer written in the fragment source.
    glGetUniformfv(id, glGetUniformLocation(id, "fragColor"), color);
    EXPECT_EQ(std::vector<GLfloat>(color, color + 3), (std::vector<GLfloat>{1, 0, 0})) << "red unless set";
}

TEST_F(GlHelpers, TheFixedMeshIsUploaded) {
    ASSERT_TRUE(initGraphics());
    ASSERT_NE(builtinMeshVao, 0u);
    EXPECT_TRUE(glIsBuffer(builtinMeshVertexBuffer));
    EXPECT_TRUE(glIsBuffer(builtinMeshIndexBuffer));

    GLint binding = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &binding);
    // initGraphics leaves the vertex array unbound, so later code that binds its own finds nothing
    // left over.
    EXPECT_EQ(binding, 0) << "vertex array unbound afterwards";
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ(binding, 0);

    // Attribute 0 is the vertex source's position input: three tightly packed floats.
    glBindVertexArray(builtinMeshVao);
    GLint enabled = 0, size = 0, type = 0, normalized = -1, stride = -1, elements = 0, source = 0;
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalized);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &source);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
    EXPECT_EQ(enabled, GL_TRUE);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(type, GL_FLOAT);
    EXPECT_EQ(normalized, GL_FALSE);
    EXPECT_EQ(stride, 0);
    EXPECT_EQ(static_cast<GLuint>(source), builtinMeshVertexBuffer);
    EXPECT_EQ(static_cast<GLuint>(elements), builtinMeshIndexBuffer);

    GLint bytes = 0, usage = 0;
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    // 6912 bytes of 4-byte indices make 1728 indices, the size of the vector below.
    EXPECT_EQ(bytes, 6912);
    EXPECT_EQ(usage, GL_STATIC_DRAW);
    std::vector<GLuint> indices(1728);
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, 6912, indices.data());
    glBindVertexArray(0);
    // Together with the next check: every index is below 512 and all 512 values occur, so no
    // vertex is out of range or unused.
    EXPECT_LT(*std::max_element(indices.begin(), indices.end()), 512u);
    EXPECT_EQ(std::set<GLuint>(indices.begin(), indices.end()).size(), 512u) << "every position used";

    glBindBuffer(GL_ARRAY_BUFFER, builtinMeshVertexBuffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // 512 positions of three 4-byte floats make 6144 bytes, which matches the attribute layout
    // checked above.
    EXPECT_EQ(bytes, 6144);
    EXPECT_EQ(usage, GL_STATIC_DRAW);
}

TEST_F(GlHelpers, AProgramAlreadyCurrentIsKept) {
    // A program current before the check, as after the game's own first use of a shader.
    GLuint own = otherProgram();
    glUseProgram(own);
    ASSERT_TRUE(initGraphics());
    EXPECT_EQ(defaultProgram, nullptr);
    EXPECT_EQ(currentProgram(), own);
    EXPECT_NE(builtinMeshVao, 0u) << "the mesh is uploaded all the same";
    // Made by this test, so released by it.
    glUseProgram(0);
    glDeleteProgram(own);
}

TEST_F(GlHelpers, ASecondCheckReplacesAndDestroysTheFallback) {
    ASSERT_TRUE(initGraphics());
    GLuint first = defaultProgram->id;
    GLuint firstMesh = builtinMeshVao;
    // Without this, the fallback just made would count as a program already current, and the
    // second check would keep it.
    glUseProgram(0);
    ASSERT_TRUE(initGraphics());
    ASSERT_NE(defaultProgram, nullptr);
    EXPECT_NE(defaultProgram->id, first);
    // The first fallback program is deleted, not leaked.
    EXPECT_FALSE(glIsProgram(first));
    EXPECT_EQ(currentProgram(), defaultProgram->id);
    // The first mesh is not left behind unnamed.
    EXPECT_TRUE(builtinMeshVao == firstMesh || !glIsVertexArray(firstMesh));
}

TEST_F(GlHelpers, ShutdownReleasesBothOnce) {
    ASSERT_TRUE(initGraphics());
    GLuint program = defaultProgram->id;
    GLuint vao = builtinMeshVao, vertices = builtinMeshVertexBuffer, indices = builtinMeshIndexBuffer;
    shutdownGraphics();
    EXPECT_EQ(defaultProgram, nullptr);
    EXPECT_FALSE(glIsProgram(program));
    // Release also clears the current program.
    EXPECT_EQ(currentProgram(), 0u);
    EXPECT_FALSE(glIsVertexArray(vao));
    EXPECT_FALSE(glIsBuffer(vertices));
    EXPECT_FALSE(glIsBuffer(indices));
    EXPECT_EQ(builtinMeshVao, 0u);
    shutdownGraphics(); // nothing left to release
}

TEST_F(GlHelpers, WithoutAContextNothingIsMade) {
    GLFWwindow* context = glfwGetCurrentContext();
    // With no context current, initGraphics must bail out before any GL call.
    glfwMakeContextCurrent(nullptr);
    ::testing::internal::CaptureStdout();
    bool ok = initGraphics();
    std::string out = ::testing::internal::GetCapturedStdout();
    shutdownGraphics(); // releases nothing, makes no OpenGL call
    // Restored before the checks, so TearDown's error query runs with a context.
    glfwMakeContextCurrent(context);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "No context available. Exiting.\n");
    EXPECT_EQ(defaultProgram, nullptr);
    EXPECT_EQ(builtinMeshVao, 0u);
}

TEST_F(GlHelpers, WithoutTheLoaderNothingIsMade) {
    // Saved so that it can be restored right after the call; GLEW_VERSION_3_0 reads this flag, and
    // later tests need the loader's real answer.
    GLboolean saved = GLEW_VERSION_3_0;
    __GLEW_VERSION_3_0 = GL_FALSE; // what an uninitialised loader reports
    ::testing::internal::CaptureStdout();
    bool ok = initGraphics();
    std::string out = ::testing::internal::GetCapturedStdout();
    __GLEW_VERSION_3_0 = saved;
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "GLEW not available. Exiting.\n");
    EXPECT_EQ(defaultProgram, nullptr);
    EXPECT_EQ(builtinMeshVao, 0u);
}

using GlHelpersDeathTest = GlHelpers;

TEST_F(GlHelpersDeathTest, AShaderThatDoesNotCompileEndsTheProcess) {
    // The threadsafe style runs the child as a fresh run of this test instead of a fork of the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The third argument is a regex: the source's parentheses and braces are escaped, and (.|\n)*
    // spans whatever lines come before the pause prompt.
    EXPECT_EXIT(fatally([] {
                    DefaultProgram program;
                    program.fragmentSource = "#version 330 core\nvoid main() { nonsense; }";
                    program.link();
                }),
                ::testing::ExitedWithCode(1),
                "Failed to compile shader: #version 330 core\nvoid main\\(\\) \\{ nonsense; \\}\n"
                "(.|\n)*Press Enter to continue");
}

// Both stages compile, so the failure comes at the link step and its message ends with the pause
// prompt.
TEST_F(GlHelpersDeathTest, AProgramThatDoesNotLinkEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fatally([] {
                    DefaultProgram program;
                    // Compiles, but a stage without main does not link.
                    program.fragmentSource = "#version 330 core\nout vec4 c;\nvoid helper() { c = vec4(1); }";
                    program.link();
                }),
                ::testing::ExitedWithCode(1), "Failed to link shader program:\n(.|\n)*Press Enter to continue");
}

TEST_F(GlHelpersDeathTest, AShaderThatCannotBeCreatedEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fatally([] {
                    DefaultProgram program;
                    GLuint shader = 0;
                    // 0x1234 is not a shader type, so GL cannot create the shader; the message
                    // prints the type in decimal, 4660.
                    program.compileShader(0x1234, shader, defaultVertexSource);
                }),
                ::testing::ExitedWithCode(1), "Failed to create 4660\nPress Enter to continue");
}

} // namespace
