#pragma once

#include <GL/glew.h>
#include <assimp/matrix4x4.h>
#include <glm/glm.hpp>

#include <cstdint>
#include <memory>
#include <vector>

class btCollisionShape;
class btSphereShape;
class btBoxShape;
class btConvexHullShape;

// Base of all drawable geometry. A mesh builds itself once through the creation steps
// (children first), computes a bounding sphere over its whole sub-tree, optionally makes a
// Bullet collision shape it owns, uploads into one vertex array and draws with one indexed
// draw call. Destroying a mesh makes no OpenGL call, so it needs no current context; the
// vertex array and buffers stay with the context.
class Mesh {
public:
    Mesh();
    virtual ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // Draws this mesh only (not its children); sets it up first if nothing did.
    virtual void draw();
    // Builds the children, then this mesh.
    virtual void setUp();

    // Own positions followed by each child's, depth first, untransformed.
    std::vector<glm::vec3> collectVertices() const;
    unsigned getMaterialIndex() const { return materialIndex; }
    // The shape physics builds a body from; nullptr when the mesh has none. Owned by the mesh
    // and possibly shared by many bodies, so never rescale it.
    btCollisionShape* getCollisionGeometry() const { return collisionGeometry; }
    // True when the collision shape is a convex hull (physics makes its own scaled copy).
    bool isConvexHull() const;
    // The collision shape as a hull, or nullptr when it is none or not a hull.
    btConvexHullShape* getConvexHull() const;
    glm::vec3 getVertex(int index) const { return vertices.at(static_cast<std::size_t>(index)); }

    glm::vec3 boundingCenter{0.0f};
    float boundingRadius = 0.0f;
    bool isSetUp = false;
    GLenum drawMode = GL_TRIANGLES;
    std::vector<glm::vec3> vertices;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> texCoords;
    std::vector<std::uint32_t> indices;
    std::uint32_t indexCount = 0;
    GLuint vertexArrays[2] = {0, 0};
    GLuint buffers[4] = {0, 0, 0, 0};
    btCollisionShape* collisionGeometry = nullptr; // points at a shape owned by the subclass
    std::vector<std::shared_ptr<Mesh>> children;
    Mesh* parent = nullptr;
    glm::mat4 localTransform{1.0f};
    unsigned materialIndex = 0;

protected:
    // Creation steps, run only inside setUp, in this order.
    virtual void createVertices() = 0;
    virtual void createIndices() = 0;
    virtual void createNormals() = 0;
    virtual void createTexCoords() = 0;
    virtual void computeBounds();
    virtual void createCollisionGeometry();
    virtual void upload();
};

// One vertex at the origin drawn as a point; particle systems build on it.
class Point : public Mesh {
public:
    Point();
    ~Point() override;

protected:
    void createVertices() override;
    void createIndices() override;
    void createNormals() override;
    void createTexCoords() override;
};

// UV sphere around the origin, rings from the south pole (ring 0) to the north pole.
class Sphere : public Mesh {
public:
    // Builds and uploads a sphere (needs the OpenGL context). The caller owns the result.
    static Sphere* create(float radius, int sectors, int stacks);
    // Sets the fields only; nothing is built until setUp.
    Sphere(float radius, int sectors, int stacks);
    ~Sphere() override;

    float radius = 0.0f;
    int sectors = 0;
    int stacks = 0;
    std::unique_ptr<btSphereShape> collisionSphere;

protected:
    void createVertices() override;
    void createIndices() override;
    void createNormals() override;
    void createTexCoords() override;
    void createCollisionGeometry() override;
};

// Axis-aligned box centred on the origin; every face has its own four vertices.
class Cuboid : public Mesh {
public:
    static Cuboid* create(float height, float width, float depth);
    Cuboid(float height, float width, float depth);
    ~Cuboid() override;

    float height = 0.0f; // along y
    float width = 0.0f;  // along x
    float depth = 0.0f;  // along z
    std::unique_ptr<btBoxShape> collisionBox;

protected:
    void createVertices() override;
    void createIndices() override;
    void createNormals() override;
    void createTexCoords() override;
    void createCollisionGeometry() override;
};

// Ring in the xy plane around the z axis; collides as a convex hull of its positions.
class Torus : public Mesh {
public:
    static Torus* create(float majorRadius, float minorRadius, int ringSegments, int tubeSegments);
    Torus(float majorRadius, float minorRadius, int ringSegments, int tubeSegments);
    ~Torus() override;

    float majorRadius = 0.0f;
    float minorRadius = 0.0f;
    int ringSegments = 0;
    int tubeSegments = 0;
    std::unique_ptr<btConvexHullShape> collisionHull;

protected:
    void createVertices() override;
    void createIndices() override;
    void createNormals() override;
    void createTexCoords() override;
    void createCollisionGeometry() override;
};

// Convex hull of the points, reduced to at most maxHullVertices vertices. Non-finite points
// are ignored. Returns nullptr when no hull can be made (no usable point).
constexpr int maxHullVertices = 255;
std::unique_ptr<btConvexHullShape> cookConvexHull(const std::vector<glm::vec3>& points);

// Importer's row-major matrix to glm's column-major matrix of the same transform.
glm::mat4 toGlm(const aiMatrix4x4& m);
// x, y, z of the fourth column.
glm::vec3 getTranslation(const glm::mat4& m);
// (x/w, y/w, z/w), or (x, y, z) when w is exactly 0.
glm::vec3 divideByW(glm::vec4 v);
// All four components divided by the length of (x, y, z).
glm::vec4 normalizePlane(glm::vec4 plane);
