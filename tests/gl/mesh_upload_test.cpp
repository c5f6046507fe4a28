// What a mesh leaves on the graphics card: one vertex array with the fixed attribute numbers
// (0 position, 2 normal, 3 texture coordinate) and its element buffer; lazy set-up at the
// first draw; no OpenGL name released when the mesh goes.
#include "gl_fixture.h"

#include "render/Mesh.h"

#include <memory>

namespace {

// Loose builds only positions and indices from `own`, with one index per vertex, so three vertices
// give indices 0, 1, 2 and an indexCount of 3; normals and texture coordinates stay empty.
struct Loose : Mesh {
    std::vector<glm::vec3> own;
    void createVertices() override { vertices = own; }
    void createIndices() override {
        indices.clear();
        for (std::uint32_t i = 0; i < own.size(); ++i) indices.push_back(i);
        // indexCount is kept equal to the number of indices pushed above, which is what the index
        // buffer size check below relies on.
        indexCount = static_cast<std::uint32_t>(indices.size());
    }
    void createNormals() override {}
    void createTexCoords() override {}
};

// Binds the vertex array only for the query and then restores binding 0; the result stays -1 if
// the query writes nothing.
GLint attributeEnabled(GLuint vao, GLuint index) {
    GLint enabled = -1;
    glBindVertexArray(vao);
    glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    glBindVertexArray(0);
    return enabled;
}

// Uses the GL_COPY_READ_BUFFER binding point, which is not part of vertex array state, so the size
// query disturbs neither the array buffer nor any vertex array's element buffer.
GLint bufferSize(GLuint buffer) {
    GLint bytes = -1;
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &bytes);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return bytes;
}

GLint boundVertexArray() {
    GLint vao = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    return vao;
}

class MeshUploadTest : public gltest::GlTest {};

} // namespace

// Each built-in primitive must upload its arrays when it is created, leaving attribute 1 off and
// attributes 2 and 3 on only when it has normals or texture coordinates.
TEST_F(MeshUploadTest, PrimitivesUploadTheirArraysAtCreation) {
    struct Case {
        const char* name;
        std::unique_ptr<Mesh> mesh;
        bool normals, texCoords;
    };
    // The torus is the one case without texture coordinates, so attribute 3 must stay off and
    // buffers[3] is not checked.
    Case cases[] = {
        {"sphere", std::unique_ptr<Mesh>(Sphere::create(1.0f, 16, 8)), true, true},
        {"cuboid", std::unique_ptr<Mesh>(Cuboid::create(1.0f, 2.0f, 3.0f)), true, true},
        {"torus", std::unique_ptr<Mesh>(Torus::create(1.0f, 0.25f, 16, 8)), true, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh& mesh = *c.mesh;
        EXPECT_TRUE(mesh.isSetUp);
        ASSERT_NE(mesh.vertexArrays[0], 0u);
        // A second vertex array name of zero shows that set-up makes only one vertex array.
        EXPECT_EQ(mesh.vertexArrays[1], 0u);
        EXPECT_EQ(boundVertexArray(), 0); // left unbound after the upload
        const GLint vertexCount = static_cast<GLint>(mesh.vertices.size());
        // Sizes in bytes: 12 per position or normal (three floats), 4 per index (32-bit), 8 per
        // texture coordinate (two floats).
        EXPECT_EQ(bufferSize(mesh.buffers[0]), 12 * vertexCount);
        EXPECT_EQ(bufferSize(mesh.buffers[1]), 4 * static_cast<GLint>(mesh.indexCount));
        EXPECT_EQ(attributeEnabled(mesh.vertexArrays[0], 0), GL_TRUE);
        EXPECT_EQ(attributeEnabled(mesh.vertexArrays[0], 1), GL_FALSE);
        EXPECT_EQ(attributeEnabled(mesh.vertexArrays[0], 2), c.normals ? GL_TRUE : GL_FALSE);
        EXPECT_EQ(attributeEnabled(mesh.vertexArrays[0], 3), c.texCoords ? GL_TRUE : GL_FALSE);
        if (c.normals) {
            EXPECT_EQ(bufferSize(mesh.buffers[2]), 12 * vertexCount);
        }
        if (c.texCoords) {
            EXPECT_EQ(bufferSize(mesh.buffers[3]), 8 * vertexCount);
        }
        // The vertex array keeps its element buffer.
        glBindVertexArray(mesh.vertexArrays[0]);
        // The element buffer binding is stored in the vertex array, so it is read while that array
        // is bound.
        GLint elements = 0;
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
        glBindVertexArray(0);
        EXPECT_EQ(static_cast<GLuint>(elements), mesh.buffers[1]);
        // Drawing leaves the mesh's vertex array bound.
        mesh.draw();
        EXPECT_EQ(boundVertexArray(), static_cast<GLint>(mesh.vertexArrays[0]));
        // Unbinding here lets the next case's check that the upload leaves nothing bound start
        // from 0.
        glBindVertexArray(0);
    }
}

// A Loose mesh stays unset until draw calls its create functions; the second draw must not rebuild
// it, so the vertex count and the vertex array name stay the same.
TEST_F(MeshUploadTest, UnbuiltMeshSetsItselfUpAtItsFirstDraw) {
    Loose mesh;
    mesh.own = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_FALSE(mesh.isSetUp);
    mesh.draw();
    EXPECT_TRUE(mesh.isSetUp);
    EXPECT_NE(mesh.vertexArrays[0], 0u);
    EXPECT_EQ(mesh.vertices.size(), 3u);
    const GLuint vao = mesh.vertexArrays[0];
    mesh.draw(); // no second set-up
    EXPECT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertexArrays[0], vao);
    // Draw leaves the mesh's vertex array bound, so it is unbound before the fixture's teardown.
    glBindVertexArray(0);
}

// With no positions, set-up still counts as done but creates no vertex array or position buffer,
// and draw then binds nothing.
TEST_F(MeshUploadTest, MeshWithoutPositionsMakesNoVertexArrayAndDrawsNothing) {
    Loose mesh;
    mesh.setUp();
    EXPECT_TRUE(mesh.isSetUp);
    EXPECT_EQ(mesh.vertexArrays[0], 0u);
    EXPECT_EQ(mesh.buffers[0], 0u);
    mesh.draw();
    EXPECT_EQ(boundVertexArray(), 0);
}

TEST_F(MeshUploadTest, PointDrawsAsAPoint) {
    struct Dot : Point {};
    Dot dot;
    dot.setUp();
    EXPECT_EQ(dot.drawMode, static_cast<GLenum>(GL_POINTS));
    // A point has one 32-bit index (4 bytes) and no normals, so attribute 2 stays off.
    EXPECT_EQ(bufferSize(dot.buffers[1]), 4);
    EXPECT_EQ(attributeEnabled(dot.vertexArrays[0], 2), GL_FALSE);
    dot.draw();
    glBindVertexArray(0);
}

// Deleting a mesh leaves its vertex array and position buffer names alive; the test removes the
// vertex array itself afterwards.
TEST_F(MeshUploadTest, DestroyingAMeshReleasesNoName) {
    Sphere* sphere = Sphere::create(1.0f, 8, 4);
    const GLuint vao = sphere->vertexArrays[0];
    const GLuint positions = sphere->buffers[0];
    delete sphere;
    EXPECT_EQ(glIsVertexArray(vao), GL_TRUE);
    EXPECT_EQ(glIsBuffer(positions), GL_TRUE);
    glDeleteVertexArrays(1, &vao);
}
