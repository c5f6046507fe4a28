/*
 * Gives drawable geometry a fixed build order and turns point clouds into collision hulls. setUp
 * builds every child first, then runs this mesh's creation steps, clamps indexCount, computes a
 * bounding sphere over the whole sub-tree, builds an optional collision shape and uploads to one
 * vertex array. draw sets up lazily and issues one indexed call for this mesh alone.
 * cookConvexHull drops non-finite points, takes the exact hull, thins large hulls to extreme
 * points and reduces the result to at most maxHullVertices. Small helpers convert importer
 * matrices and do homogeneous and plane arithmetic.
 */
#include "render/Mesh.h"

#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <LinearMath/btConvexHull.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <cmath>

Mesh::Mesh() = default;

// Deliberately no glDelete*: a mesh may outlive the context, and the names go with it.
Mesh::~Mesh() = default;

// Draws nothing while there are no vertices or upload never created a vertex array, so name 0 is
// never bound for drawing.
void Mesh::draw() {
    if (!isSetUp) {
        setUp();
    }
    if (vertices.empty() || vertexArrays[0] == 0) {
        return;
    }
    glBindVertexArray(vertexArrays[0]);
    glDrawElements(drawMode, static_cast<GLsizei>(indexCount), GL_UNSIGNED_INT, nullptr);
}

// Children go first so a subclass's createCollisionGeometry can read their finished hulls;
// vertices precede indices so index checks can compare against vertices.size().
void Mesh::setUp() {
    for (const auto& child : children) {
        if (child) {
            child->setUp();
        }
    }
    createVertices();
    createIndices();
    // A creation step may claim more indices than it wrote; never upload or draw past them.
    indexCount = std::min<std::uint32_t>(indexCount, static_cast<std::uint32_t>(indices.size()));
    createNormals();
    createTexCoords();
    createCollisionGeometry();
    // Bounds run after the children's setUp, so collectVertices sees their finished positions.
    computeBounds();
    // Upload comes last, after indexCount is clamped, so the element buffer never reads past
    // indices.
    upload();
    isSetUp = true;
}

// Recursive concatenation: own 3 positions plus a child's 2 yields 5, in depth-first order.
std::vector<glm::vec3> Mesh::collectVertices() const {
    std::vector<glm::vec3> result = vertices;
    for (const auto& child : children) {
        if (child) {
            std::vector<glm::vec3> below = child->collectVertices();
            result.insert(result.end(), below.begin(), below.end());
        }
    }
    return result;
}

bool Mesh::isConvexHull() const { return getConvexHull() != nullptr; }

// The type check comes before the downcast; any other shape kind gives nullptr instead of a wrong
// cast.
btConvexHullShape* Mesh::getConvexHull() const {
    if (collisionGeometry == nullptr || collisionGeometry->getShapeType() != CONVEX_HULL_SHAPE_PROXYTYPE) {
        return nullptr;
    }
    return static_cast<btConvexHullShape*>(collisionGeometry);
}

void Mesh::computeBounds() {
    boundingRadius = 0.0f;
    const std::vector<glm::vec3> points = collectVertices();
    glm::vec3 sum(0.0f);
    for (const glm::vec3& p : points) {
        sum += p;
    }
    // An empty tree gives 0/0 here on purpose: the frustum test treats the centre as unseen.
    boundingCenter = sum / static_cast<float>(points.size());
    // The radius is the largest distance from the centroid: points (0,0,0) and (2,0,0) give centre
    // (1,0,0) and radius 1.
    for (const glm::vec3& p : points) {
        const glm::vec3 d = p - boundingCenter;
        const float squared = d.x * d.x + d.y * d.y + d.z * d.z;
        const float distance = static_cast<float>(std::sqrt(static_cast<double>(squared)));
        boundingRadius = std::max(boundingRadius, distance);
    }
}

// By default a mesh has no shape, so collisionGeometry stays nullptr.
void Mesh::createCollisionGeometry() {}

// Attribute slots are 0 for positions, 2 for normals and 3 for texture coordinates, stored in
// buffers[0], [2] and [3]; buffers[1] holds indices.
void Mesh::upload() {
    if (vertices.empty()) {
        return;
    }
    // A mesh set up again (text) reuses its names instead of leaking new ones.
    if (vertexArrays[0] == 0) {
        glGenVertexArrays(1, &vertexArrays[0]);
        glGenBuffers(4, buffers);
    }
    glBindVertexArray(vertexArrays[0]);

    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(glm::vec3)), vertices.data(),
                 GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);

    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    // Only the first indexCount indices are sent, matching what draw asks for.
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCount * sizeof(std::uint32_t)), indices.data(),
                 GL_STATIC_DRAW);

    if (!normals.empty()) {
        glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(normals.size() * sizeof(glm::vec3)), normals.data(),
                     GL_STATIC_DRAW);
        glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(2);
    }
    if (!texCoords.empty()) {
        glBindBuffer(GL_ARRAY_BUFFER, buffers[3]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(texCoords.size() * sizeof(glm::vec2)), texCoords.data(),
                     GL_STATIC_DRAW);
        glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(3);
    }

    // Vertex array first, so it keeps its element buffer.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Returns nullptr only when every point is non-finite or the reduction fails.
std::unique_ptr<btConvexHullShape> cookConvexHull(const std::vector<glm::vec3>& points) {
    btAlignedObjectArray<btVector3> input;
    input.reserve(static_cast<int>(points.size()));
    for (const glm::vec3& p : points) {
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) {
            input.push_back(btVector3(p.x, p.y, p.z));
        }
    }
    if (input.size() == 0) {
        return nullptr;
    }

    // The exact hull first (fast on large inputs); the reduction then only sees its vertices.
    btConvexHullComputer exact;
    // The stride skips each btVector3's padding; both shrink values are 0, so the hull is not
    // shrunk.
    exact.compute(&input[0].x(), static_cast<int>(sizeof(btVector3)), input.size(), 0.0f, 0.0f);
    // Its vertices are quantised; take the input points they stand for.
    btAlignedObjectArray<btVector3> corners;
    for (int i = 0; i < exact.original_vertex_index.size(); ++i) {
        const int original = exact.original_vertex_index[i];
        // Indices outside the input are skipped rather than read.
        if (original >= 0 && original < input.size()) {
            corners.push_back(input[original]);
        }
    }
    // If the exact hull named no input point, every input point goes to the next step.
    if (corners.size() == 0) {
        corners = input;
    }
    // The reduction below is quadratic in its input; thin very large hulls first to their
    // extreme points in evenly spread directions, which keeps their shape.
    constexpr int directionCount = 1024;
    if (corners.size() > directionCount) {
        btAlignedObjectArray<btVector3> extremes;
        std::vector<char> taken(static_cast<std::size_t>(corners.size()), 0);
        // This is the golden angle; stepping by it while y runs from top to bottom spreads the
        // directions evenly over the sphere.
        const double golden = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
        for (int d = 0; d < directionCount; ++d) {
            // For d = 0, y = 1 - 1/1024, about 0.999; the last direction sits just as close to -1.
            const double y = 1.0 - 2.0 * (d + 0.5) / directionCount;
            const double ring = std::sqrt(1.0 - y * y);
            const btVector3 direction(static_cast<btScalar>(ring * std::cos(golden * d)), static_cast<btScalar>(y),
                                      static_cast<btScalar>(ring * std::sin(golden * d)));
            int best = 0;
            btScalar bestDot = corners[0].dot(direction);
            for (int i = 1; i < corners.size(); ++i) {
                const btScalar dot = corners[i].dot(direction);
                if (dot > bestDot) {
                    bestDot = dot;
                    best = i;
                }
            }
            // Several directions can share one extreme point; the flag keeps it once, so at most
            // 1024 points survive.
            if (!taken[static_cast<std::size_t>(best)]) {
                taken[static_cast<std::size_t>(best)] = 1;
                extremes.push_back(corners[best]);
            }
        }
        corners = extremes;
    }

    auto hull = std::make_unique<btConvexHullShape>();
    // At most 255 points need no reduction; the library is not called.
    if (corners.size() <= maxHullVertices) {
        for (int i = 0; i < corners.size(); ++i) {
            hull->addPoint(corners[i], false);
        }
    } else {
        HullDesc desc(QF_TRIANGLES, static_cast<unsigned>(corners.size()), &corners[0]);
        desc.mMaxVertices = maxHullVertices;
        HullLibrary library;
        HullResult result;
        if (library.CreateConvexHull(desc, result) != QE_OK || result.mNumOutputVertices == 0) {
            library.ReleaseResult(result);
            return nullptr;
        }
        // The library honours the limit; the cap keeps the promise even if it did not.
        const int count = std::min<int>(static_cast<int>(result.mNumOutputVertices), maxHullVertices);
        for (int i = 0; i < count; ++i) {
            hull->addPoint(result.m_OutputVertices[i], false);
        }
        library.ReleaseResult(result);
    }
    // Points were added without updating the box, so it is computed once here.
    hull->recalcLocalAabb();
    return hull;
}

// Example: m.a4, the translation x, lands in r[3][0], which getTranslation reads.
glm::mat4 toGlm(const aiMatrix4x4& m) {
    // glm is indexed [column][row]; the importer's a1..a4 is its first row.
    glm::mat4 r;
    r[0][0] = m.a1;
    r[1][0] = m.a2;
    r[2][0] = m.a3;
    r[3][0] = m.a4;
    r[0][1] = m.b1;
    r[1][1] = m.b2;
    r[2][1] = m.b3;
    r[3][1] = m.b4;
    r[0][2] = m.c1;
    r[1][2] = m.c2;
    r[2][2] = m.c3;
    r[3][2] = m.c4;
    r[0][3] = m.d1;
    r[1][3] = m.d2;
    r[2][3] = m.d3;
    r[3][3] = m.d4;
    return r;
}

glm::vec3 getTranslation(const glm::mat4& m) { return glm::vec3(m[3][0], m[3][1], m[3][2]); }

glm::vec3 divideByW(glm::vec4 v) {
    if (v.w == 0.0f) {
        return glm::vec3(v.x, v.y, v.z);
    }
    return glm::vec3(v.x / v.w, v.y / v.w, v.z / v.w);
}

// The length is taken in double; (0,0,2,4) becomes (0,0,1,2), so a dot with (p,1) gives signed
// distance.
glm::vec4 normalizePlane(glm::vec4 plane) {
    const double x = plane.x, y = plane.y, z = plane.z;
    const float length = static_cast<float>(std::sqrt(x * x + y * y + z * z));
    return plane / length;
}
