/*
 * Builds the geometry of four simple shapes (a point, a UV sphere, a box and a torus): their
 * vertex positions, triangle indices, normals, texture coordinates and physics shapes. Each shape
 * overrides the same create steps, and each step appends to or fills the vectors it shares with
 * the others: vertices, indices, normals and texCoords. The counts must agree: one normal and one
 * texture coordinate per vertex. The torus indices and the torus physics shape read the vertices,
 * so createVertices must run before them. Each static create builds a shape with new and runs
 * setUp before returning it.
 */
#include "render/Mesh.h"

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>

#include <cmath>

namespace {
constexpr float pi = 3.14159265358979323846f;

// The angle is widened to double and the result rounded once to float, so every vertex comes from
// the double-precision sine and cosine.
float sinf64(float a) { return static_cast<float>(std::sin(static_cast<double>(a))); }
float cosf64(float a) { return static_cast<float>(std::cos(static_cast<double>(a))); }
} // namespace

// ---- Point ----

Point::Point() { drawMode = GL_POINTS; }
Point::~Point() = default;

// A single vertex at the origin, drawn as one GL_POINTS index.
void Point::createVertices() { vertices.emplace_back(0.0f, 0.0f, 0.0f); }

void Point::createIndices() {
    indices.assign(1, 0u);
    indexCount = 1;
}

// A point has no surface, so it adds no normals or texture coordinates.
void Point::createNormals() {}
void Point::createTexCoords() {}

// ---- Sphere ----

Sphere* Sphere::create(float radius, int sectors, int stacks) {
    auto* sphere = new Sphere(radius, sectors, stacks);
    sphere->setUp();
    return sphere;
}

Sphere::Sphere(float radius, int sectors, int stacks) : radius(radius), sectors(sectors), stacks(stacks) {}
Sphere::~Sphere() = default;

// Builds stacks + 1 rings of sectors + 1 vertices each, from the south pole (phi = -pi/2) up to
// the north pole. Ring i's vertices sit at index i * (sectors + 1) + j, and column j = sectors
// repeats column 0 so the texture wraps. For example, sectors 4 and stacks 2 give 3 rings of 5,
// which is 15 vertices.
void Sphere::createVertices() {
    const float stackStep = pi / static_cast<float>(stacks);
    const float sectorStep = 2.0f * pi / static_cast<float>(sectors);
    for (int i = 0; i <= stacks; ++i) {
        const float phi = static_cast<float>(i) * stackStep - pi / 2.0f;
        const float cosPhi = cosf64(phi);
        const float sinPhi = sinf64(phi);
        for (int j = 0; j <= sectors; ++j) {
            const float theta = static_cast<float>(j) * sectorStep;
            vertices.emplace_back(radius * (sinf64(theta) * cosPhi), radius * sinPhi,
                                  radius * (cosf64(theta) * cosPhi));
        }
    }
}

void Sphere::createIndices() {
    // The second triangle of each ring-0 vertex would reach below the south pole, where it
    // has no area; it is left out, so ring 0 writes three indices per vertex.
    indices.clear();
    // b is the number of vertices per ring. Vertex v + b is the same column one ring up, and v -
    // sectors is one column right, one ring down.
    const int b = sectors + 1;
    if (stacks <= 0 || b <= 0) {
        indexCount = 0;
        return;
    }
    const int count = b * stacks;
    indices.reserve(6 * static_cast<std::size_t>(count));
    auto add = [this](int a, int c, int d) {
        indices.push_back(static_cast<std::uint32_t>(a));
        indices.push_back(static_cast<std::uint32_t>(c));
        indices.push_back(static_cast<std::uint32_t>(d));
    };
    for (int v = 0; v < count; ++v) {
        const bool firstRing = v < b;
        // Take sectors 4 (b 5) and v 6: this adds (6, 7, 11) and (7, 6, 2). For the last column, v
        // 9 adds (9, 5, 14) and (5, 9, 0): ring 1's column 0, and ring 0's column 0.
        if (v % b != sectors) {
            add(v, v + 1, v + b);
            if (!firstRing) {
                add(v + 1, v, v - sectors);
            }
        } else {
            add(v, v - sectors, v + b);
            if (!firstRing) {
                add(v - sectors, v, v - 2 * sectors - 1);
            }
        }
    }
    indexCount = static_cast<std::uint32_t>(indices.size());
}

void Sphere::createNormals() {
    normals.reserve(normals.size() + vertices.size());
    for (const glm::vec3& p : vertices) {
        // The sphere is centred at the origin, so the normalised position is the outward unit
        // normal.
        normals.push_back(p / glm::length(p));
    }
}

void Sphere::createTexCoords() {
    // Uses the same ring and column order as createVertices, so texture coordinate k belongs to
    // vertex k: u = j / sectors and v = i / stacks.
    for (int i = 0; i <= stacks; ++i) {
        for (int j = 0; j <= sectors; ++j) {
            texCoords.emplace_back(static_cast<float>(j) / static_cast<float>(sectors),
                                   static_cast<float>(i) / static_cast<float>(stacks));
        }
    }
}

void Sphere::createCollisionGeometry() {
    // collisionGeometry is a plain pointer into the member that owns the shape, and is valid only
    // while that member lives.
    collisionSphere = std::make_unique<btSphereShape>(radius);
    collisionGeometry = collisionSphere.get();
}

// ---- Cuboid ----

Cuboid* Cuboid::create(float height, float width, float depth) {
    auto* cuboid = new Cuboid(height, width, depth);
    cuboid->setUp();
    return cuboid;
}

Cuboid::Cuboid(float height, float width, float depth) : height(height), width(width), depth(depth) {}
Cuboid::~Cuboid() = default;

void Cuboid::createVertices() {
    // Three copies of the corners so that each face has its own normals: z faces, y faces, x faces.
    for (int copy = 0; copy < 3; ++copy) {
        for (int c = 0; c < 8; ++c) {
            // Bit 0 of c picks +x, bit 1 picks +y and bit 2 picks +z. The vertex index is copy * 8
            // + c, so vertex 13 is copy 1 with c = 5, at (w/2, -h/2, d/2).
            vertices.emplace_back((c & 1) ? width / 2.0f : -width / 2.0f, (c & 2) ? height / 2.0f : -height / 2.0f,
                                  (c & 4) ? depth / 2.0f : -depth / 2.0f);
        }
    }
}

void Cuboid::createIndices() {
    // Indices 0 to 7 form the z faces, 8 to 15 the y faces and 16 to 23 the x faces. For example,
    // +y uses 10, 11, 14 and 15, the copy-1 corners whose bit 1 is set.
    static constexpr std::uint32_t faces[36] = {
        2,  1,  0,  1,  2,  3,  // -z
        4,  5,  6,  5,  7,  6,  // +z
        14, 11, 10, 15, 11, 14, // +y
        8,  9,  12, 9,  13, 12, // -y
        19, 21, 17, 23, 21, 19, // +x
        16, 20, 18, 18, 20, 22, // -x
    };
    indices.assign(std::begin(faces), std::end(faces));
    indexCount = 36;
}

void Cuboid::createNormals() {
    // Indexed by vertex. In copy 1, bit 1 of c sets the sign of y; in copy 2, bit 0 sets the sign
    // of x.
    static const glm::vec3 table[24] = {
        {0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, 1},  {0, 0, 1},  {0, 0, 1},  {0, 0, 1},
        {0, -1, 0}, {0, -1, 0}, {0, 1, 0},  {0, 1, 0},  {0, -1, 0}, {0, -1, 0}, {0, 1, 0},  {0, 1, 0},
        {-1, 0, 0}, {1, 0, 0},  {-1, 0, 0}, {1, 0, 0},  {-1, 0, 0}, {1, 0, 0},  {-1, 0, 0}, {1, 0, 0},
    };
    normals.insert(normals.end(), std::begin(table), std::end(table));
}

void Cuboid::createTexCoords() {
    static const glm::vec2 table[24] = {
        {0, 1}, {1, 1}, {0, 0}, {1, 0}, {0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}, {1, 0}, {0, 1}, {1, 1},
        {0, 1}, {1, 1}, {0, 0}, {1, 0}, {0, 0}, {1, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}, {1, 1}, {0, 1},
    };
    texCoords.insert(texCoords.end(), std::begin(table), std::end(table));
}

void Cuboid::createCollisionGeometry() {
    // btBoxShape takes half extents, so the box spans the full width, height and depth.
    collisionBox = std::make_unique<btBoxShape>(btVector3(width / 2.0f, height / 2.0f, depth / 2.0f));
    collisionGeometry = collisionBox.get();
}

// ---- Torus ----

Torus* Torus::create(float majorRadius, float minorRadius, int ringSegments, int tubeSegments) {
    auto* torus = new Torus(majorRadius, minorRadius, ringSegments, tubeSegments);
    torus->setUp();
    return torus;
}

Torus::Torus(float majorRadius, float minorRadius, int ringSegments, int tubeSegments)
    : majorRadius(majorRadius), minorRadius(minorRadius), ringSegments(ringSegments), tubeSegments(tubeSegments) {}
Torus::~Torus() = default;

void Torus::createVertices() {
    // Stops before the division by zero in ringStep. A tubeSegments of 0 or less makes no
    // vertices, as the inner loop never runs.
    if (ringSegments <= 0) {
        return;
    }
    const float ringStep = 2.0f * pi / static_cast<float>(ringSegments);
    const float tubeStep = 2.0f * pi / static_cast<float>(tubeSegments);
    float u = 0.0f;
    float v = 0.0f; // grows across rings; never reset
    for (int i = 0; i < ringSegments; ++i) {
        const float cosU = cosf64(u);
        const float sinU = sinf64(u);
        for (int j = 0; j < tubeSegments; ++j) {
            // Vertex i * m + j lies on tube circle i. Because v carries on across rings, ring 1
            // starts at 2 pi, which the sine and cosine treat as 0, up to float drift.
            const float w = majorRadius + minorRadius * cosf64(v);
            vertices.emplace_back(w * cosU, w * sinU, minorRadius * sinf64(v));
            v += tubeStep;
        }
        u += ringStep;
    }
}

void Torus::createIndices() {
    indices.clear();
    const int n = ringSegments;
    const int m = tubeSegments;
    const int count = static_cast<int>(vertices.size());
    // The modulo arithmetic below needs count; if the vertices are missing, the shape has no
    // indices.
    if (n <= 0 || m <= 0 || count == 0) {
        indexCount = 0;
        return;
    }
    indices.reserve(6 * static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
    auto add = [this](int a, int b, int c) {
        indices.push_back(static_cast<std::uint32_t>(a));
        indices.push_back(static_cast<std::uint32_t>(b));
        indices.push_back(static_cast<std::uint32_t>(c));
    };
    // Each vertex starts two triangles toward the next ring; % count joins the last ring to the
    // first. For n 3, m 4 (count 12), c 8 gives (8, 0, 9) and (9, 0, 1).
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k <= m - 2; ++k) {
            const int c = i * m + k;
            add(c, (c + m) % count, (c + 1) % count);
            add((c + 1) % count, (c + m) % count, (c + m + 1) % count);
        }
        // The last tube segment closes on column 0 of its own ring (c - m + 1). For example, c 11
        // adds (11, 0, 8) and (0, 11, 3).
        const int c = i * m + m - 1;
        const int e = (i + 1) * m;
        add(c, e % count, c - m + 1);
        add(e % count, c, (c + m) % count);
    }
    indexCount = static_cast<std::uint32_t>(indices.size());
}

void Torus::createNormals() {
    if (ringSegments <= 0) {
        return;
    }
    const float ringStep = 2.0f * pi / static_cast<float>(ringSegments);
    float u = 0.0f;
    std::size_t index = 0;
    for (int i = 0; i < ringSegments; ++i) {
        const glm::vec3 centre(majorRadius * cosf64(u), majorRadius * sinf64(u), 0.0f);
        for (int j = 0; j < tubeSegments && index < vertices.size(); ++j, ++index) {
            // This is the offset from the tube's centre on the major circle, so it has length
            // minorRadius and is not normalised. The index bound stops the loop at the number of
            // vertices present.
            normals.push_back(vertices[index] - centre);
        }
        u += ringStep;
    }
}

void Torus::createTexCoords() {}

void Torus::createCollisionGeometry() {
    // Built from the vertices, so createVertices must have filled them first.
    collisionHull = cookConvexHull(vertices);
    collisionGeometry = collisionHull.get();
}
