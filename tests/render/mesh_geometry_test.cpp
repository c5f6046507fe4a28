// Geometry, bounds and collision shapes of the primitives, built without an OpenGL context:
// the upload step is the only one that needs one, so these meshes skip it.
#include "render/Mesh.h"

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <assimp/matrix4x4.inl>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Wraps any mesh type so that setUp can run in a test without an OpenGL context. The constructors
// are inherited unchanged and only upload becomes an empty override, so the vertex, index, normal
// and texture data and the bounds stay in memory for the checks.
template <class T>
struct NoGl : T {
    using T::T;
    void upload() override {}
};

// A bare Mesh whose only geometry is the positions placed in own before setUp. It makes no
// indices, normals or texture coordinates, so trees of these test bounds and traversal alone.
struct Group : Mesh {
    std::vector<glm::vec3> own;
    void createVertices() override { vertices = own; }
    void createIndices() override {}
    void createNormals() override {}
    void createTexCoords() override {}
    void upload() override {}
};

// Compares component by component against an absolute tolerance, since positions built from sines
// and cosines rarely equal the expected floats exactly.
void expectVec3(glm::vec3 actual, glm::vec3 expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Checks that each of the first indexCount indices, the ones a draw call would use, names an
// existing vertex. ASSERT returns only from this helper, so the calling test goes on after a
// failure.
void expectIndicesInRange(const Mesh& mesh) {
    ASSERT_LE(mesh.indexCount, mesh.indices.size());
    for (std::uint32_t i = 0; i < mesh.indexCount; ++i) {
        ASSERT_LT(mesh.indices[i], mesh.vertices.size()) << "index " << i;
    }
}

// Returns the unnormalised cross product of the triangle whose indices start at position first.
// Its length is twice the triangle's area, and it points to the side from which a, b, c run
// counter-clockwise, so a positive dot with an outward direction means the triangle faces out.
glm::vec3 triangleNormal(const Mesh& mesh, std::size_t first) {
    const glm::vec3 a = mesh.vertices[mesh.indices[first]];
    const glm::vec3 b = mesh.vertices[mesh.indices[first + 1]];
    const glm::vec3 c = mesh.vertices[mesh.indices[first + 2]];
    return glm::cross(b - a, c - a);
}

} // namespace

// A mesh that has not been set up has no GL names, no collision shape and no parent. It also has
// an identity local transform and draws triangles.
TEST(MeshTest, NewMeshHasInitialState) {
    Group mesh;
    EXPECT_EQ(mesh.boundingRadius, 0.0f);
    EXPECT_FALSE(mesh.isSetUp);
    EXPECT_EQ(mesh.drawMode, static_cast<GLenum>(GL_TRIANGLES));
    EXPECT_EQ(mesh.indexCount, 0u);
    EXPECT_EQ(mesh.vertexArrays[0], 0u);
    EXPECT_EQ(mesh.buffers[3], 0u);
    EXPECT_EQ(mesh.getCollisionGeometry(), nullptr);
    EXPECT_FALSE(mesh.isConvexHull());
    EXPECT_EQ(mesh.parent, nullptr);
    EXPECT_EQ(mesh.localTransform, glm::mat4(1.0f));
    EXPECT_EQ(mesh.getMaterialIndex(), 0u);
}

// A single vertex gives a centre at that vertex and a radius of 0.
TEST(MeshTest, PointIsOneVertexAtTheOrigin) {
    NoGl<Point> point;
    point.setUp();
    EXPECT_TRUE(point.isSetUp);
    EXPECT_EQ(point.drawMode, static_cast<GLenum>(GL_POINTS));
    ASSERT_EQ(point.vertices.size(), 1u);
    EXPECT_EQ(point.getVertex(0), glm::vec3(0.0f));
    EXPECT_EQ(point.indexCount, 1u);
    EXPECT_EQ(point.indices, std::vector<std::uint32_t>{0u});
    EXPECT_TRUE(point.normals.empty());
    EXPECT_TRUE(point.texCoords.empty());
    EXPECT_EQ(point.getCollisionGeometry(), nullptr);
    EXPECT_EQ(point.boundingCenter, glm::vec3(0.0f));
    EXPECT_EQ(point.boundingRadius, 0.0f);
}

// With no vertices anywhere in the tree the centre comes out NaN, as a mean over zero positions
// would, while the radius stays 0.
TEST(MeshTest, TreeWithoutVerticesHasZeroRadiusAndUndefinedCentre) {
    Group root;
    root.children.push_back(std::make_shared<Group>());
    root.setUp();
    EXPECT_EQ(root.boundingRadius, 0.0f);
    EXPECT_TRUE(std::isnan(root.boundingCenter.x));
}

// Four points on the x axis: the root's -2 first, then the child's 4 and 2, then the grandchild's
// 0, so a node's own vertices come before its children's. The root's centre is their mean,
// (-2+4+2+0)/4 = 1, and its radius is the farthest distance from it, |4-1| = |-2-1| = 3. The child
// alone covers 4, 2 and 0: mean 2, radius 2.
TEST(MeshTest, BoundsCoverTheWholeTreeAndChildrenAreSetUpFirst) {
    auto child = std::make_shared<Group>();
    child->own = {{4, 0, 0}, {2, 0, 0}};
    auto grandchild = std::make_shared<Group>();
    grandchild->own = {{0, 0, 0}};
    child->children.push_back(grandchild);
    Group root;
    root.own = {{-2, 0, 0}};
    root.children.push_back(child);
    root.setUp();
    EXPECT_TRUE(child->isSetUp);
    EXPECT_TRUE(grandchild->isSetUp);
    const std::vector<glm::vec3> all = root.collectVertices();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], glm::vec3(-2, 0, 0));
    EXPECT_EQ(all[1], glm::vec3(4, 0, 0));
    EXPECT_EQ(all[3], glm::vec3(0, 0, 0));
    expectVec3(root.boundingCenter, {1, 0, 0});
    EXPECT_FLOAT_EQ(root.boundingRadius, 3.0f);
    expectVec3(child->boundingCenter, {2, 0, 0});
    EXPECT_FLOAT_EQ(child->boundingRadius, 2.0f);
}

// 64 sectors and 32 stacks give 65 columns per ring, the first repeated as the seam, and 33 rings
// from pole to pole: 65 * 33 = 2145 vertices.
TEST(SphereTest, SixtyFourBySixtyFour) {
    NoGl<Sphere> sphere(2.0f, 64, 32);
    sphere.setUp();
    ASSERT_EQ(sphere.vertices.size(), 2145u);
    expectIndicesInRange(sphere);
    // Ring 0 leaves out the triangles below the south pole: three indices per vertex.
    EXPECT_EQ(sphere.indexCount, 6u * 65u * 32u - 3u * 65u);
    EXPECT_EQ(sphere.indices.size(), sphere.indexCount);
    // Rings 1 to 31 contribute 390 indices each, after ring 0's 195.
    for (int ring = 1; ring < 32; ++ring) {
        // Ring r's block starts after ring 0's 195 indices and r - 1 full blocks of 390. Its first
        // triangle joins vertex r*65, the next one along the ring and the one above it in ring
        // r+1; for ring 2 that is begin 585, indices 130, 131 and 195.
        const std::size_t begin = 195 + static_cast<std::size_t>(ring - 1) * 390;
        const std::uint32_t v = static_cast<std::uint32_t>(ring * 65);
        EXPECT_EQ(sphere.indices[begin], v) << ring;
        EXPECT_EQ(sphere.indices[begin + 1], v + 1) << ring;
        EXPECT_EQ(sphere.indices[begin + 2], v + 65) << ring;
    }
    // Ring 0 collapses onto the south pole (0, -2, 0), and the last ring, from index 32*65 = 2080,
    // onto the north pole; any column of it will do.
    expectVec3(sphere.getVertex(0), {0, -2, 0});
    expectVec3(sphere.getVertex(32 * 65 + 10), {0, 2, 0});
    // The seam column repeats the first.
    expectVec3(sphere.getVertex(16 * 65 + 64), sphere.getVertex(16 * 65));
    ASSERT_EQ(sphere.normals.size(), sphere.vertices.size());
    ASSERT_EQ(sphere.texCoords.size(), sphere.vertices.size());
    for (std::size_t i = 0; i < sphere.vertices.size(); ++i) {
        EXPECT_NEAR(glm::length(sphere.vertices[i]), 2.0f, 1e-5f);
        // On a sphere centred at the origin the unit normal is the position divided by the radius.
        expectVec3(sphere.normals[i], sphere.vertices[i] / 2.0f);
    }
    // u is column/64 and v is ring/32. Vertex 64 is the last column of ring 0, vertex 2144 the
    // last column of the last ring, and column 16 of ring 16 gives 16/64 = 0.25 and 16/32 = 0.5.
    EXPECT_EQ(sphere.texCoords[0], glm::vec2(0, 0));
    EXPECT_EQ(sphere.texCoords[64], glm::vec2(1, 0));
    EXPECT_EQ(sphere.texCoords[2144], glm::vec2(1, 1));
    EXPECT_FLOAT_EQ(sphere.texCoords[16 * 65 + 16].x, 0.25f);
    EXPECT_FLOAT_EQ(sphere.texCoords[16 * 65 + 16].y, 0.5f);
    // Every triangle with area faces outwards.
    for (std::size_t t = 0; t + 2 < sphere.indexCount; t += 3) {
        const glm::vec3 n = triangleNormal(sphere, t);
        // Triangles squeezed onto a pole have zero area and no direction, so they are skipped
        // rather than checked.
        if (glm::length(n) < 1e-6f) continue;
        // The sum of the three corners is three times the centroid; only its sign against the
        // normal matters, so it is not divided.
        const glm::vec3 centroid = sphere.vertices[sphere.indices[t]] + sphere.vertices[sphere.indices[t + 1]] +
                                   sphere.vertices[sphere.indices[t + 2]];
        EXPECT_GT(glm::dot(n, centroid), 0.0f) << "triangle " << t / 3;
    }
    // The centre is the mean of the positions; the repeated seam column pulls it towards +z.
    glm::vec3 mean(0.0f);
    for (const glm::vec3& p : sphere.vertices) mean += p;
    mean /= 2145.0f;
    expectVec3(sphere.boundingCenter, mean);
    EXPECT_GT(sphere.boundingCenter.z, 0.0f);
    float farthest = 0.0f;
    for (const glm::vec3& p : sphere.vertices) farthest = std::max(farthest, glm::length(p - mean));
    // The radius runs from that off-origin centre to the farthest vertex, which is why it exceeds
    // 2 while the collision sphere keeps exactly 2.
    EXPECT_NEAR(sphere.boundingRadius, farthest, 1e-5f);
    EXPECT_GT(sphere.boundingRadius, 2.0f);
    auto* shape = dynamic_cast<btSphereShape*>(sphere.getCollisionGeometry());
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape, sphere.collisionSphere.get());
    EXPECT_FLOAT_EQ(shape->getRadius(), 2.0f);
    EXPECT_FALSE(sphere.isConvexHull());
}

// Vertex counts follow (sectors + 1) * (stacks + 1) when both are at least 0, and any negative
// count gives none. For example, 2 by 1 gives 3 * 2 = 6 and 0 by 3 gives 1 * 4 = 4.
TEST(SphereTest, DegenerateCountsMakeNoIndexOutOfRange) {
    struct Case {
        int sectors, stacks;
        std::size_t vertices;
    };
    for (const Case& c : {Case{-1, 4, 0}, Case{4, -1, 0}, Case{0, 3, 4}, Case{3, 0, 4}, Case{1, 1, 4}, Case{2, 1, 6}}) {
        NoGl<Sphere> sphere(1.0f, c.sectors, c.stacks);
        sphere.setUp();
        EXPECT_EQ(sphere.vertices.size(), c.vertices) << c.sectors << "x" << c.stacks;
        expectIndicesInRange(sphere);
    }
}

struct CuboidCase {
    float height, width, depth;
};

class CuboidTest : public ::testing::TestWithParam<CuboidCase> {};

TEST_P(CuboidTest, FacesTexturesBoundsAndBox) {
    const CuboidCase c = GetParam();
    // The constructor takes height, width, depth in that order, while positions put width on x,
    // height on y and depth on z, as half below shows.
    NoGl<Cuboid> cuboid(c.height, c.width, c.depth);
    cuboid.setUp();
    ASSERT_EQ(cuboid.vertices.size(), 24u);
    ASSERT_EQ(cuboid.indexCount, 36u);
    expectIndicesInRange(cuboid);
    ASSERT_EQ(cuboid.normals.size(), 24u);
    ASSERT_EQ(cuboid.texCoords.size(), 24u);
    const glm::vec3 half(c.width / 2, c.height / 2, c.depth / 2);
    // The 24 vertices are the 8 corners three times, once per pair of opposite faces. Within each
    // group of 8, bit 0 of the corner picks the sign of x, bit 1 of y and bit 2 of z, so vertex 5
    // (binary 101) sits at (+x, -y, +z).
    for (int v = 0; v < 24; ++v) {
        const int corner = v % 8;
        const glm::vec3 expected((corner & 1) ? half.x : -half.x, (corner & 2) ? half.y : -half.y,
                                 (corner & 4) ? half.z : -half.z);
        EXPECT_EQ(cuboid.getVertex(v), expected) << v;
        // Each normal points out of the face its vertex serves.
        const glm::vec3 n = cuboid.normals[static_cast<std::size_t>(v)];
        const int axis = 2 - v / 8; // z faces first, then y, then x
        glm::vec3 outward(0.0f);
        // The normal lies along the group's axis, with the sign of the corner's coordinate on it:
        // vertex 13 is corner 5 in the y group, so its normal is (0, -1, 0).
        outward[axis] = expected[axis] > 0 ? 1.0f : -1.0f;
        EXPECT_EQ(n, outward) << v;
        const glm::vec2 uv = cuboid.texCoords[static_cast<std::size_t>(v)];
        // Each face maps its four corners onto the four corners of the texture.
        EXPECT_TRUE((uv.x == 0 || uv.x == 1) && (uv.y == 0 || uv.y == 1)) << v;
    }
    EXPECT_EQ(cuboid.texCoords[0], glm::vec2(0, 1));
    EXPECT_EQ(cuboid.texCoords[10], glm::vec2(0, 1));
    EXPECT_EQ(cuboid.texCoords[20], glm::vec2(1, 0));
    EXPECT_EQ(cuboid.texCoords[23], glm::vec2(0, 1));
    // Counter-clockwise from outside, and every triangle uses one face's vertices.
    for (std::size_t t = 0; t < 36; t += 3) {
        // All three vertices of a triangle must share one normal, so the face normal can be taken
        // from the first.
        const glm::vec3 faceNormal = cuboid.normals[cuboid.indices[t]];
        for (int k = 1; k < 3; ++k) EXPECT_EQ(cuboid.normals[cuboid.indices[t + k]], faceNormal);
        EXPECT_GT(glm::dot(triangleNormal(cuboid, t), faceNormal), 0.0f) << "triangle " << t / 3;
    }
    expectVec3(cuboid.boundingCenter, {0, 0, 0});
    // For a box centred at the origin the farthest vertex is a corner, so the radius is the
    // half-diagonal; for the unit cube that is sqrt(0.25 * 3).
    EXPECT_NEAR(cuboid.boundingRadius, glm::length(half), 1e-6f);
    auto* box = dynamic_cast<btBoxShape*>(cuboid.getCollisionGeometry());
    ASSERT_NE(box, nullptr);
    // getHalfExtentsWithMargin adds Bullet's collision margin back, so these must equal the mesh's
    // geometric half sizes.
    const btVector3 extents = box->getHalfExtentsWithMargin();
    EXPECT_FLOAT_EQ(extents.x(), half.x);
    EXPECT_FLOAT_EQ(extents.y(), half.y);
    EXPECT_FLOAT_EQ(extents.z(), half.z);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CuboidTest,
                         ::testing::Values(CuboidCase{1, 1, 1}, CuboidCase{2, 1, 3}, CuboidCase{0.5f, 4, 0.25f}));

TEST(CuboidTest, UnitCubeRadiusIsHalfTheDiagonal) {
    NoGl<Cuboid> cuboid(1, 1, 1);
    cuboid.setUp();
    EXPECT_FLOAT_EQ(cuboid.boundingRadius, std::sqrt(3.0f) / 2.0f);
}

// A ring radius of 1 and a tube radius of 0.25, with 32 segments round the ring and 8 round the
// tube, give 32 * 8 = 256 vertices with no repeated seam. Two triangles per vertex give 256 * 6 =
// 1536 indices.
TEST(TorusTest, ThirtyTwoByEight) {
    NoGl<Torus> torus(1.0f, 0.25f, 32, 8);
    torus.setUp();
    ASSERT_EQ(torus.vertices.size(), 256u);
    EXPECT_EQ(torus.indexCount, 1536u);
    expectIndicesInRange(torus);
    EXPECT_TRUE(torus.texCoords.empty());
    ASSERT_EQ(torus.normals.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_NEAR(glm::length(torus.normals[i]), 0.25f, 1e-5f);
        // Normals have the tube radius, 0.25, as their length, not 1. The vertex's place round the
        // tube, i % 8, sets its height: vertex 2 is a quarter turn round, at z = 0.25.
        EXPECT_NEAR(torus.vertices[i].z, 0.25f * std::sin(static_cast<double>(i % 8) * 2 * M_PI / 8), 1e-3);
    }
    // Vertex 0 is the outer point of the first tube circle, 1 + 0.25 along x.
    expectVec3(torus.getVertex(0), {1.25f, 0, 0});
    // Outward faces: the triangle normal leans the same way as the vertex normals.
    for (std::size_t t = 0; t < torus.indexCount; t += 3) {
        // The vertex normals are summed, not averaged, since only the sign of the sum's dot with
        // the face normal counts.
        const glm::vec3 n = torus.normals[torus.indices[t]] + torus.normals[torus.indices[t + 1]] +
                            torus.normals[torus.indices[t + 2]];
        EXPECT_GT(glm::dot(triangleNormal(torus, t), n), 0.0f) << "triangle " << t / 3;
    }
    EXPECT_NEAR(glm::length(torus.boundingCenter), 0.0f, 1e-5f);
    // The centre is at the origin by symmetry, and the radius reaches the outermost circle, 1 +
    // 0.25 = 1.25.
    EXPECT_NEAR(torus.boundingRadius, 1.25f, 1e-5f);
    // Unlike the sphere and the cuboid, the torus collides through a convex hull of more than 3
    // and at most maxHullVertices points.
    ASSERT_TRUE(torus.isConvexHull());
    btConvexHullShape* hull = torus.getConvexHull();
    EXPECT_EQ(hull, torus.collisionHull.get());
    EXPECT_GT(hull->getNumPoints(), 3);
    EXPECT_LE(hull->getNumPoints(), maxHullVertices);
}

// Zero, negative and single segment counts must still give indices within the vertices and one
// normal per vertex.
TEST(TorusTest, DegenerateSegmentCountsDoNotFault) {
    for (auto [n, m] : {std::pair{0, 8}, {8, 0}, {-3, 4}, {1, 1}, {3, 1}}) {
        NoGl<Torus> torus(1.0f, 0.25f, n, m);
        torus.setUp();
        expectIndicesInRange(torus);
        EXPECT_EQ(torus.normals.size(), torus.vertices.size());
    }
}

// Seed 7 makes the 20000 points the same on every run. All lie on a sphere of radius 3, so each is
// a hull vertex and the cap has to drop most of them.
TEST(ConvexHullTest, ManyPointsReduceToAtMost255Vertices) {
    std::mt19937 random(7);
    std::normal_distribution<float> gauss;
    std::vector<glm::vec3> points;
    for (int i = 0; i < 20000; ++i) {
        points.push_back(glm::normalize(glm::vec3(gauss(random), gauss(random), gauss(random))) * 3.0f);
    }
    auto hull = cookConvexHull(points);
    ASSERT_NE(hull, nullptr);
    EXPECT_LE(hull->getNumPoints(), maxHullVertices);
    EXPECT_GE(hull->getNumPoints(), 100);
    // The hull's vertices are points of the input.
    for (int i = 0; i < hull->getNumPoints(); ++i) {
        const btVector3 p = hull->getUnscaledPoints()[i];
        EXPECT_NEAR(p.length(), 3.0f, 1e-4f);
    }
    // Still a good fit: it reaches close to the sphere in every direction.
    for (int d = 0; d < 200; ++d) {
        const btVector3 direction = btVector3(gauss(random), gauss(random), gauss(random)).normalized();
        float reach = 0.0f;
        for (int i = 0; i < hull->getNumPoints(); ++i)
            reach = std::max(reach, hull->getUnscaledPoints()[i].dot(direction));
        EXPECT_GT(reach, 2.85f);
    }
}

TEST(ConvexHullTest, SmallAndBadInputs) {
    // An empty list, and one whose points are all NaN or infinite, give no shape at all.
    EXPECT_EQ(cookConvexHull({}), nullptr);
    const float nan = std::nanf("");
    EXPECT_EQ(cookConvexHull({{nan, 0, 0}, {INFINITY, 1, 1}}), nullptr);
    // The NaN point is dropped and the interior point (0.1, 0.1, 0.1) is not a vertex, which
    // leaves the four corners of the tetrahedron.
    auto tetra = cookConvexHull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.1f, 0.1f, 0.1f}, {nan, 0, 0}});
    ASSERT_NE(tetra, nullptr);
    EXPECT_EQ(tetra->getNumPoints(), 4);
    // Flat and single-point inputs still give a usable shape.
    EXPECT_NE(cookConvexHull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}), nullptr);
    EXPECT_NE(cookConvexHull({{1, 2, 3}}), nullptr);
}

TEST(MathTest, ToGlmKeepsTheTransform) {
    // aiMatrix4x4 takes its values row by row while glm indexes column first, so toGlm transposes:
    // g[col][row] equals m[row][col]. For example, the 4 in row 0, column 3 lands in g[3][0], the
    // column where glm keeps translation.
    aiMatrix4x4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const glm::mat4 g = toGlm(m);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) EXPECT_EQ(g[col][row], m[row][col]) << row << "," << col;
    aiMatrix4x4 translation;
    // The translation lands in glm's fourth column, which getTranslation reads back.
    aiMatrix4x4::Translation(aiVector3D(1, 2, 3), translation);
    EXPECT_EQ(getTranslation(toGlm(translation)), glm::vec3(1, 2, 3));
}

TEST(MathTest, DivideByWAndNormalizePlane) {
    struct Case {
        glm::vec4 in;
        glm::vec3 out;
    };
    for (const Case& c :
         {Case{{2, 4, 6, 2}, {1, 2, 3}}, Case{{2, 4, 6, 0}, {2, 4, 6}}, Case{{1, 1, 1, -1}, {-1, -1, -1}}}) {
        // A w of 0 leaves x, y, z as they are instead of dividing by zero, and a negative w flips
        // their signs.
        EXPECT_EQ(divideByW(c.in), c.out);
    }
    // The normal (0, 3, 4) has length 5, so all four values are divided by 5, giving (0, 0.6, 0.8,
    // 2): the same plane, with a unit normal and w as a true distance.
    const glm::vec4 plane = normalizePlane({0, 3, 4, 10});
    EXPECT_FLOAT_EQ(plane.x, 0.0f);
    EXPECT_FLOAT_EQ(plane.y, 0.6f);
    EXPECT_FLOAT_EQ(plane.z, 0.8f);
    EXPECT_FLOAT_EQ(plane.w, 2.0f);
    glm::mat4 m(1.0f);
    m[3] = glm::vec4(7, 8, 9, 1);
    EXPECT_EQ(getTranslation(m), glm::vec3(7, 8, 9));
}
