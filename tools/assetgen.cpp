// The game's asset generator. Writes every model as OBJ + MTL and every texture as a PPM
// (or PAM, with alpha) image into the folder given on the command line; make_assets.sh
// then converts them (ASCII FBX, DDS) into assets/. Everything is computed from fixed
// numbers and integer hashes, so each run writes the same bytes.
//
// Sizes are in file units; the model cache scales them (vessel 0.01, red cell 0.01, large
// virus 0.075, small virus 0.05, torpedo 0.35, hat 0.15) to the game's sizes.
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using glm::mat4;
using glm::vec2;
using glm::vec3;
using glm::vec4;

namespace {

constexpr float pi = 3.14159265358979f;

// ---------------------------------------------------------------- noise

std::uint32_t hash32(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

std::uint32_t hash3(int x, int y, int z, std::uint32_t seed) {
    std::uint32_t h = hash32(seed ^ 0x9e3779b9u);
    h = hash32(h ^ static_cast<std::uint32_t>(x));
    h = hash32(h ^ static_cast<std::uint32_t>(y) * 0x85ebca6bu);
    h = hash32(h ^ static_cast<std::uint32_t>(z) * 0xc2b2ae35u);
    return h;
}

// Uniform in [0, 1).
float unit(std::uint32_t h) { return static_cast<float>(h >> 8) / 16777216.0f; }

float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

// Value noise in [0, 1); with period > 0 the lattice wraps in x and y, so the pattern tiles.
float valueNoise(vec3 p, std::uint32_t seed, int period = 0) {
    const vec3 f = glm::floor(p);
    const vec3 t = p - f;
    const int x0 = static_cast<int>(f.x), y0 = static_cast<int>(f.y), z0 = static_cast<int>(f.z);
    auto wrap = [period](int i) { return period > 0 ? ((i % period) + period) % period : i; };
    float c[2][2][2];
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) c[dz][dy][dx] = unit(hash3(wrap(x0 + dx), wrap(y0 + dy), z0 + dz, seed));
    const float u = fade(t.x), v = fade(t.y), w = fade(t.z);
    auto lerp = [](float a, float b, float s) { return a + (b - a) * s; };
    const float a = lerp(lerp(c[0][0][0], c[0][0][1], u), lerp(c[0][1][0], c[0][1][1], u), v);
    const float b = lerp(lerp(c[1][0][0], c[1][0][1], u), lerp(c[1][1][0], c[1][1][1], u), v);
    return lerp(a, b, w);
}

float fbm(vec3 p, std::uint32_t seed, int octaves, int period = 0) {
    float sum = 0.0f, amplitude = 0.5f, total = 0.0f;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * valueNoise(p, seed + static_cast<std::uint32_t>(i) * 101u, period);
        total += amplitude;
        p *= 2.0f;
        period *= 2;
        amplitude *= 0.5f;
    }
    return sum / total;
}

// Distances to the nearest and second-nearest feature point (one per unit cell); with
// period > 0 the cells wrap in x and y.
vec2 voronoi(vec3 p, std::uint32_t seed, int period = 0) {
    const vec3 f = glm::floor(p);
    float d1 = 1e9f, d2 = 1e9f;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const vec3 cell = f + vec3(dx, dy, dz);
                int cx = static_cast<int>(cell.x), cy = static_cast<int>(cell.y);
                if (period > 0) {
                    cx = ((cx % period) + period) % period;
                    cy = ((cy % period) + period) % period;
                }
                const int cz = static_cast<int>(cell.z);
                const vec3 jitter(unit(hash3(cx, cy, cz, seed)), unit(hash3(cx, cy, cz, seed + 1u)),
                                  unit(hash3(cx, cy, cz, seed + 2u)));
                const float d = glm::length(cell + jitter - p);
                if (d < d1) {
                    d2 = d1;
                    d1 = d;
                } else if (d < d2) {
                    d2 = d;
                }
            }
    return {d1, d2};
}

float smoothstep(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

vec3 mix(vec3 a, vec3 b, float t) { return a + (b - a) * t; }

// ---------------------------------------------------------------- meshes

struct Vertex {
    vec3 p;
    vec3 n{0.0f};
    vec2 uv{0.0f};
};

// One piece of a model: a triangle list of one material.
struct Part {
    std::string material;
    std::vector<Vertex> v;
    std::vector<std::array<std::uint32_t, 3>> t;
    bool hasUv = false;
};

// A (rows + 1) x (cols + 1) grid of vertices at at(s, t), s and t in [0, 1]; the last column
// repeats the first in position so that texture coordinates reach 1.
Part grid(int rows, int cols, const std::function<vec3(float, float)>& at) {
    Part part;
    for (int i = 0; i <= rows; ++i)
        for (int j = 0; j <= cols; ++j) {
            const float s = static_cast<float>(i) / static_cast<float>(rows);
            const float t = static_cast<float>(j) / static_cast<float>(cols);
            part.v.push_back(Vertex{at(s, t), vec3(0.0f), vec2(t, s)});
        }
    const auto index = [cols](int i, int j) { return static_cast<std::uint32_t>(i * (cols + 1) + j); };
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            part.t.push_back({index(i, j), index(i, j + 1), index(i + 1, j + 1)});
            part.t.push_back({index(i, j), index(i + 1, j + 1), index(i + 1, j)});
        }
    return part;
}

// Surface of revolution about +z of the profile (z, r), first point to last.
Part revolveZ(const std::vector<vec2>& profile, int segments) {
    return grid(static_cast<int>(profile.size()) - 1, segments, [&](float s, float t) {
        const std::size_t k = static_cast<std::size_t>(std::lround(s * static_cast<float>(profile.size() - 1)));
        const float phi = 2.0f * pi * t;
        return vec3(profile[k].y * std::cos(phi), profile[k].y * std::sin(phi), profile[k].x);
    });
}

// A prism: the polygon (x, z) in the plane y = y0, extruded to y = y1, with both caps.
Part prism(const std::vector<vec2>& polygon, float y0, float y1) {
    Part part;
    const auto n = static_cast<std::uint32_t>(polygon.size());
    for (const vec2& q : polygon) part.v.push_back(Vertex{vec3(q.x, y0, q.y)});
    for (const vec2& q : polygon) part.v.push_back(Vertex{vec3(q.x, y1, q.y)});
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t j = (i + 1) % n;
        part.t.push_back({i, j, n + j});
        part.t.push_back({i, n + j, n + i});
    }
    // The walls come first (2n triangles), then the bottom cap, then the top cap.
    for (std::uint32_t i = 1; i + 1 < n; ++i) part.t.push_back({0, i + 1, i});
    for (std::uint32_t i = 1; i + 1 < n; ++i) part.t.push_back({n, n + i, n + i + 1});
    return part;
}

// An ellipsoid of radii r centred at c, with its first axis along +z.
Part ellipsoid(vec3 c, vec3 r, int sectors, int stacks) {
    return grid(stacks, sectors, [=](float s, float t) {
        const float theta = pi * s, phi = 2.0f * pi * t;
        return c + vec3(r.x * std::sin(theta) * std::cos(phi), r.y * std::sin(theta) * std::sin(phi),
                        -r.z * std::cos(theta));
    });
}

void transform(Part& part, const mat4& m) {
    for (Vertex& v : part.v) v.p = vec3(m * vec4(v.p, 1.0f));
}

float triangleArea(const Part& part, const std::array<std::uint32_t, 3>& tri) {
    return 0.5f * glm::length(glm::cross(part.v[tri[1]].p - part.v[tri[0]].p, part.v[tri[2]].p - part.v[tri[0]].p));
}

// Faces counter-clockwise seen from outside: for a closed part the signed volume is
// positive, for an open one (a tube) the faces look away from reference on the whole.
void orient(Part& part, vec3 reference) {
    double sum = 0.0;
    for (const auto& tri : part.t) {
        const vec3 a = part.v[tri[0]].p, b = part.v[tri[1]].p, c = part.v[tri[2]].p;
        sum += glm::dot(glm::cross(b - a, c - a), (a + b + c) / 3.0f - reference);
    }
    if (sum < 0.0)
        for (auto& tri : part.t) std::swap(tri[1], tri[2]);
    // Poles and seams of grids give triangles without area; they draw nothing.
    std::erase_if(part.t, [&](const auto& tri) { return triangleArea(part, tri) < 1e-9f; });
}

// Smooth normals, shared by every vertex at the same place (seams and poles included).
void smoothNormals(Part& part) {
    std::map<std::tuple<long, long, long>, vec3> sums;
    auto key = [](vec3 p) {
        return std::make_tuple(std::lround(p.x * 1e4f), std::lround(p.y * 1e4f), std::lround(p.z * 1e4f));
    };
    for (const auto& tri : part.t) {
        const vec3 a = part.v[tri[0]].p, b = part.v[tri[1]].p, c = part.v[tri[2]].p;
        const vec3 n = glm::cross(b - a, c - a);
        for (std::uint32_t i : tri) sums[key(part.v[i].p)] += n;
    }
    for (Vertex& v : part.v) {
        const vec3 n = sums[key(v.p)];
        v.n = glm::length(n) > 0.0f ? glm::normalize(n) : vec3(0.0f, 1.0f, 0.0f);
    }
}

// Faceted: every triangle gets vertices of its own with its face normal.
void flatNormals(Part& part) {
    Part flat;
    flat.material = part.material;
    flat.hasUv = part.hasUv;
    for (const auto& tri : part.t) {
        const vec3 a = part.v[tri[0]].p, b = part.v[tri[1]].p, c = part.v[tri[2]].p;
        const vec3 n = glm::normalize(glm::cross(b - a, c - a));
        const auto base = static_cast<std::uint32_t>(flat.v.size());
        for (std::uint32_t i : tri) flat.v.push_back(Vertex{part.v[i].p, n, part.v[i].uv});
        flat.t.push_back({base, base + 1, base + 2});
    }
    part = std::move(flat);
}

Part finished(Part part, const std::string& material, vec3 reference, bool faceted) {
    part.material = material;
    orient(part, reference);
    if (faceted) {
        flatNormals(part);
    } else {
        smoothNormals(part);
    }
    return part;
}

struct MaterialSpec {
    std::string name;
    vec3 diffuse;
    vec3 specular;
    float shininess;
    std::string texture; // file name under assets/textures/, or empty
};

struct ModelFile {
    std::string name;
    std::vector<MaterialSpec> materials;
    std::vector<Part> parts;
};

std::string number(float x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.5f", static_cast<double>(x));
    std::string s = buffer;
    if (s == "-0.00000") s = "0.00000";
    return s;
}

bool writeModel(const std::string& folder, const ModelFile& model) {
    const std::string mtlName = model.name + ".mtl";
    std::FILE* mtl = std::fopen((folder + "/" + mtlName).c_str(), "wb");
    std::FILE* obj = std::fopen((folder + "/" + model.name + ".obj").c_str(), "wb");
    if (mtl == nullptr || obj == nullptr) {
        if (mtl) std::fclose(mtl);
        if (obj) std::fclose(obj);
        return false;
    }
    for (const MaterialSpec& m : model.materials) {
        std::fprintf(mtl, "newmtl %s\n", m.name.c_str());
        std::fprintf(mtl, "Ka 0.1 0.1 0.1\n");
        std::fprintf(mtl, "Kd %s %s %s\n", number(m.diffuse.r).c_str(), number(m.diffuse.g).c_str(),
                     number(m.diffuse.b).c_str());
        std::fprintf(mtl, "Ks %s %s %s\n", number(m.specular.r).c_str(), number(m.specular.g).c_str(),
                     number(m.specular.b).c_str());
        std::fprintf(mtl, "Ns %s\nd 1.0\nillum 2\n", number(m.shininess).c_str());
        if (!m.texture.empty()) std::fprintf(mtl, "map_Kd %s\n", m.texture.c_str());
        std::fprintf(mtl, "\n");
    }
    std::fprintf(obj, "# %s, made by tools/assetgen\nmtllib %s\n", model.name.c_str(), mtlName.c_str());

    // One object per material, in the order the materials are listed. Positions and
    // normals share their numbering; texture coordinates count on their own.
    std::size_t positions = 0;
    std::size_t coordinates = 0;
    std::size_t triangles = 0;
    for (const MaterialSpec& m : model.materials) {
        std::fprintf(obj, "o %s\nusemtl %s\n", m.name.c_str(), m.name.c_str());
        for (const Part& part : model.parts) {
            if (part.material != m.name) continue;
            for (const Vertex& v : part.v) {
                std::fprintf(obj, "v %s %s %s\n", number(v.p.x).c_str(), number(v.p.y).c_str(), number(v.p.z).c_str());
                std::fprintf(obj, "vn %s %s %s\n", number(v.n.x).c_str(), number(v.n.y).c_str(), number(v.n.z).c_str());
                if (part.hasUv) std::fprintf(obj, "vt %s %s\n", number(v.uv.x).c_str(), number(v.uv.y).c_str());
            }
            for (const auto& tri : part.t) {
                std::fprintf(obj, "f");
                for (std::uint32_t i : tri) {
                    if (part.hasUv) {
                        std::fprintf(obj, " %zu/%zu/%zu", positions + 1 + i, coordinates + 1 + i, positions + 1 + i);
                    } else {
                        std::fprintf(obj, " %zu//%zu", positions + 1 + i, positions + 1 + i);
                    }
                }
                std::fprintf(obj, "\n");
            }
            positions += part.v.size();
            if (part.hasUv) coordinates += part.v.size();
            triangles += part.t.size();
        }
    }
    std::fclose(obj);
    std::fclose(mtl);
    std::printf("%-22s %6zu vertices %6zu triangles\n", model.name.c_str(), positions, triangles);
    return true;
}

// ---------------------------------------------------------------- shapes used by several models

// Maps +z onto direction; the other two axes are any pair perpendicular to it.
mat4 alongDirection(vec3 direction) {
    const vec3 d = glm::normalize(direction);
    const vec3 helper = std::fabs(d.y) < 0.9f ? vec3(0.0f, 1.0f, 0.0f) : vec3(1.0f, 0.0f, 0.0f);
    const vec3 e1 = glm::normalize(glm::cross(helper, d));
    const vec3 e2 = glm::cross(d, e1);
    return mat4(vec4(e1, 0.0f), vec4(e2, 0.0f), vec4(d, 0.0f), vec4(0.0f, 0.0f, 0.0f, 1.0f));
}

// Points spread evenly over the unit sphere (a Fibonacci lattice).
std::vector<vec3> spreadDirections(int count) {
    std::vector<vec3> result;
    const float golden = pi * (3.0f - std::sqrt(5.0f));
    for (int k = 0; k < count; ++k) {
        const float y = 1.0f - 2.0f * (static_cast<float>(k) + 0.5f) / static_cast<float>(count);
        const float ring = std::sqrt(std::max(0.0f, 1.0f - y * y));
        const float a = golden * static_cast<float>(k);
        result.emplace_back(ring * std::cos(a), y, ring * std::sin(a));
    }
    return result;
}

// A club-shaped spike standing on a sphere: a tapering stalk and a rounded crown.
void addSpike(std::vector<Part>& parts, vec3 direction, float foot, float neck, float stalkRadius, vec3 crown,
              int stalkSides, int crownSectors, int crownStacks, const std::string& material, bool faceted) {
    const mat4 frame = alongDirection(direction);
    Part stalk = revolveZ({vec2(foot, stalkRadius), vec2(neck, stalkRadius * 0.75f)}, stalkSides);
    transform(stalk, frame);
    parts.push_back(finished(stalk, material, direction * (0.5f * (foot + neck)), faceted));
    Part head = ellipsoid(vec3(0.0f, 0.0f, neck + crown.z * 0.6f), crown, crownSectors, crownStacks);
    transform(head, frame);
    parts.push_back(finished(head, material, direction * (neck + crown.z * 0.6f), faceted));
}

// ---------------------------------------------------------------- the models

// The player's vessel: a small yellow submarine, nose along +z, about 300 long, with a
// glass nose dome, portholes, a sail with dive planes and a periscope, four tail fins
// and a four-bladed propeller.
ModelFile vessel() {
    ModelFile model{"sub3",
                    {{"Hull", vec3(1.0f, 0.74f, 0.1f), vec3(0.6f), 40.0f, ""},
                     {"Window", vec3(0.3f, 0.85f, 1.0f), vec3(1.0f), 96.0f, ""},
                     {"Fins", vec3(0.12f, 0.26f, 0.42f), vec3(0.4f), 24.0f, ""},
                     {"Brass", vec3(0.9f, 0.62f, 0.25f), vec3(0.9f), 64.0f, ""}},
                    {}};
    std::vector<Part>& parts = model.parts;
    const float radius = 42.0f;
    const auto hullRadius = [radius](float z) {
        if (z >= 70.0f) {
            const float u = (z - 70.0f) / 80.0f;
            return radius * std::sqrt(std::max(0.0f, 1.0f - u * u));
        }
        if (z >= -50.0f) return radius;
        const float u = (-50.0f - z) / 85.0f;
        return radius * (1.0f - 0.75f * std::pow(u, 1.6f));
    };

    // Hull from the tail to the dome's collar.
    std::vector<vec2> hull;
    for (int i = 0; i <= 28; ++i) {
        const float z = -135.0f + 235.0f * static_cast<float>(i) / 28.0f;
        hull.emplace_back(z, hullRadius(z));
    }
    parts.push_back(finished(revolveZ(hull, 32), "Hull", vec3(0.0f), false));
    Part tailCap = revolveZ({vec2(-135.0f, hullRadius(-135.0f)), vec2(-135.0f, 0.0f)}, 32);
    parts.push_back(finished(tailCap, "Hull", vec3(0.0f, 0.0f, -100.0f), false));

    // Glass dome over the nose, behind a brass collar.
    std::vector<vec2> dome;
    for (int i = 0; i <= 8; ++i) {
        const float z = 100.0f + 50.0f * static_cast<float>(i) / 8.0f;
        dome.emplace_back(z, hullRadius(z));
    }
    parts.push_back(finished(revolveZ(dome, 32), "Window", vec3(0.0f, 0.0f, 100.0f), false));
    const float collar = hullRadius(100.0f);
    Part ring = revolveZ({vec2(96.0f, collar - 4.0f), vec2(96.0f, collar + 1.8f), vec2(104.0f, collar + 1.8f),
                          vec2(104.0f, collar - 4.0f), vec2(96.0f, collar - 4.0f)},
                         32);
    parts.push_back(finished(ring, "Brass", vec3(0.0f, 0.0f, 100.0f), false));

    // Three portholes a side, each a glass disc in a brass rim.
    for (float side : {1.0f, -1.0f}) {
        for (float z : {45.0f, 5.0f, -35.0f}) {
            const float surface = std::sqrt(hullRadius(z) * hullRadius(z) - 36.0f);
            const mat4 place = glm::translate(mat4(1.0f), vec3(side * (surface - 4.0f), 6.0f, z)) *
                               glm::rotate(mat4(1.0f), side * pi / 2.0f, vec3(0.0f, 1.0f, 0.0f));
            Part rim = revolveZ({vec2(0.0f, 0.0f), vec2(0.0f, 9.5f), vec2(5.2f, 9.5f), vec2(5.2f, 0.0f)}, 16);
            transform(rim, place);
            parts.push_back(finished(rim, "Brass", vec3(side * surface, 6.0f, z), true));
            Part glass = revolveZ({vec2(5.2f, 7.0f), vec2(6.4f, 6.2f), vec2(6.8f, 0.0f)}, 16);
            transform(glass, place);
            parts.push_back(finished(glass, "Window", vec3(side * (surface - 2.0f), 6.0f, z), false));
        }
    }

    // Sail: a streamlined tower on top, rounded at the front, longer at the back.
    std::vector<vec2> sail;
    for (int i = 0; i < 24; ++i) {
        const float a = 2.0f * pi * static_cast<float>(i) / 24.0f;
        const float c = std::cos(a);
        sail.emplace_back(11.0f * std::sin(a), 18.0f + (c > 0.0f ? 24.0f : 34.0f) * c);
    }
    Part walls = prism(sail, 28.0f, 72.0f);
    walls.t.resize(2 * sail.size()); // the walls only; the top gets its own flat normal
    parts.push_back(finished(walls, "Hull", vec3(0.0f, 50.0f, 14.0f), false));
    Part top = prism(sail, 71.0f, 72.0f);
    top.t.erase(top.t.begin(), top.t.begin() + static_cast<std::ptrdiff_t>(3 * sail.size() - 2));
    parts.push_back(finished(top, "Hull", vec3(0.0f, 0.0f, 14.0f), true));
    for (float side : {1.0f, -1.0f}) {
        Part plane = prism({vec2(side * 9.0f, 8.0f), vec2(side * 27.0f, 12.0f), vec2(side * 27.0f, 22.0f),
                            vec2(side * 9.0f, 30.0f)},
                           54.0f, 57.0f);
        parts.push_back(finished(plane, "Fins", vec3(side * 18.0f, 55.0f, 18.0f), true));
    }
    Part periscope = revolveZ({vec2(0.0f, 0.0f), vec2(0.0f, 2.2f), vec2(16.0f, 2.2f), vec2(16.0f, 0.0f)}, 10);
    transform(periscope, glm::translate(mat4(1.0f), vec3(0.0f, 70.0f, 30.0f)) *
                             glm::rotate(mat4(1.0f), -pi / 2.0f, vec3(1.0f, 0.0f, 0.0f)));
    parts.push_back(finished(periscope, "Brass", vec3(0.0f, 78.0f, 30.0f), true));
    Part eyepiece = prism({vec2(-3.0f, 26.0f), vec2(3.0f, 26.0f), vec2(3.0f, 39.0f), vec2(-3.0f, 39.0f)}, 83.0f, 89.0f);
    parts.push_back(finished(eyepiece, "Brass", vec3(0.0f, 86.0f, 32.0f), true));

    // Four tail fins in a cross.
    for (int k = 0; k < 4; ++k) {
        Part fin =
            prism({vec2(8.0f, -132.0f), vec2(58.0f, -141.0f), vec2(58.0f, -120.0f), vec2(8.0f, -88.0f)}, -2.5f, 2.5f);
        transform(fin, glm::rotate(mat4(1.0f), pi / 2.0f * static_cast<float>(k), vec3(0.0f, 0.0f, 1.0f)));
        const vec3 centre = vec3(glm::rotate(mat4(1.0f), pi / 2.0f * static_cast<float>(k), vec3(0, 0, 1)) *
                                 vec4(33.0f, 0.0f, -120.0f, 1.0f));
        parts.push_back(finished(fin, "Fins", centre, true));
    }

    // Propeller: a hub and four pitched blades behind the tail.
    Part hub = revolveZ({vec2(-131.0f, 0.0f), vec2(-131.0f, 9.0f), vec2(-140.0f, 8.0f), vec2(-147.0f, 5.0f),
                         vec2(-152.0f, 0.0f)},
                        16);
    parts.push_back(finished(hub, "Brass", vec3(0.0f, 0.0f, -140.0f), false));
    for (int k = 0; k < 4; ++k) {
        Part blade =
            prism({vec2(5.0f, -4.0f), vec2(27.0f, -8.0f), vec2(31.0f, 0.0f), vec2(27.0f, 8.0f), vec2(5.0f, 4.0f)},
                  -1.0f, 1.0f);
        const mat4 place = glm::rotate(mat4(1.0f), pi / 2.0f * static_cast<float>(k) + pi / 4.0f, vec3(0, 0, 1)) *
                           glm::translate(mat4(1.0f), vec3(0.0f, 0.0f, -141.0f)) *
                           glm::rotate(mat4(1.0f), 0.9f, vec3(1.0f, 0.0f, 0.0f));
        transform(blade, place);
        parts.push_back(finished(blade, "Brass", vec3(place * vec4(18.0f, 0.0f, 0.0f, 1.0f)), true));
    }
    return model;
}

// A red blood cell: the biconcave disc of Evans and Fung, 300 across, axis along +z.
ModelFile redBloodCell() {
    ModelFile model{"erythro", {{"Cell", vec3(0.6f, 0.035f, 0.05f), vec3(0.5f), 24.0f, ""}}, {}};
    const float radius = 150.0f;
    Part cell = grid(32, 40, [radius](float s, float t) {
        const float beta = pi * s;
        const float rho = std::sin(beta);
        const float r2 = rho * rho;
        const float z = radius * std::cos(beta) * 0.5f * (0.81f + 7.83f * r2 - 4.39f * r2 * r2) / 3.91f;
        const float phi = 2.0f * pi * t;
        return vec3(radius * rho * std::cos(phi), radius * rho * std::sin(phi), z);
    });
    model.parts.push_back(finished(cell, "Cell", vec3(0.0f), false));
    return model;
}

// The large virus: a textured ball studded with club-shaped spikes, 33 across.
ModelFile largeVirus() {
    ModelFile model{"corona_virus_texture",
                    {{"Envelope", vec3(1.0f), vec3(0.4f), 16.0f, "corona_virus.dds"},
                     {"Spikes", vec3(1.0f, 0.42f, 0.16f), vec3(0.5f), 20.0f, ""}},
                    {}};
    Part body = ellipsoid(vec3(0.0f), vec3(11.0f), 32, 16);
    body.hasUv = true;
    model.parts.push_back(finished(body, "Envelope", vec3(0.0f), false));
    for (const vec3& d : spreadDirections(40))
        addSpike(model.parts, d, 10.0f, 14.2f, 0.95f, vec3(1.9f, 1.9f, 1.5f), 6, 8, 4, "Spikes", false);
    return model;
}

// The small virus: a faceted icosphere, 16 across, with twenty stubby spikes to 24.
ModelFile smallVirus() {
    ModelFile model{"Corona_LowPoly",
                    {{"Shell", vec3(0.3f, 0.72f, 0.28f), vec3(0.3f), 12.0f, ""},
                     {"Spikes", vec3(1.0f, 0.8f, 0.18f), vec3(0.4f), 16.0f, ""}},
                    {}};
    const float g = (1.0f + std::sqrt(5.0f)) / 2.0f;
    std::vector<vec3> corners = {{-1, g, 0},  {1, g, 0},  {-1, -g, 0}, {1, -g, 0}, {0, -1, g},  {0, 1, g},
                                 {0, -1, -g}, {0, 1, -g}, {g, 0, -1},  {g, 0, 1},  {-g, 0, -1}, {-g, 0, 1}};
    for (vec3& c : corners) c = glm::normalize(c);
    const std::vector<std::array<int, 3>> faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                                   {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                                   {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                                   {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    Part shell;
    const float radius = 8.0f;
    for (const auto& f : faces) {
        const vec3 a = corners[f[0]], b = corners[f[1]], c = corners[f[2]];
        const vec3 ab = glm::normalize(a + b), bc = glm::normalize(b + c), ca = glm::normalize(c + a);
        for (const std::array<vec3, 3>& tri :
             std::vector<std::array<vec3, 3>>{{a, ab, ca}, {ab, b, bc}, {ca, bc, c}, {ab, bc, ca}}) {
            const auto base = static_cast<std::uint32_t>(shell.v.size());
            for (const vec3& p : tri) shell.v.push_back(Vertex{p * radius});
            shell.t.push_back({base, base + 1, base + 2});
        }
    }
    model.parts.push_back(finished(shell, "Shell", vec3(0.0f), true));
    for (const auto& f : faces) {
        const vec3 d = glm::normalize(corners[f[0]] + corners[f[1]] + corners[f[2]]);
        addSpike(model.parts, d, 6.5f, 9.6f, 0.75f, vec3(1.5f, 1.5f, 1.7f), 4, 4, 2, "Spikes", true);
    }
    return model;
}

// The torpedo, 2 long, nose along -x: the model cache turns it a quarter about +y, which
// brings the nose onto +z, the way a shot flies in its own frame.
ModelFile torpedo() {
    ModelFile model{"45-36AN",
                    {{"Casing", vec3(0.78f, 0.8f, 0.84f), vec3(0.8f), 48.0f, ""},
                     {"Warhead", vec3(1.0f, 0.45f, 0.05f), vec3(0.6f), 32.0f, ""},
                     {"Tail", vec3(0.16f, 0.17f, 0.2f), vec3(0.4f), 16.0f, ""}},
                    {}};
    const float r = 0.17f;
    const float noseStart = -0.62f;
    std::vector<vec2> nose;
    for (int i = 0; i <= 8; ++i) {
        const float u = static_cast<float>(i) / 8.0f; // 0 at the tip
        nose.emplace_back(-1.0f + (noseStart + 1.0f) * u, r * std::sqrt(1.0f - (1.0f - u) * (1.0f - u)));
    }
    std::vector<vec2> casing = {vec2(noseStart, r), vec2(0.5f, r)};
    for (int i = 1; i <= 5; ++i) {
        const float u = static_cast<float>(i) / 5.0f;
        casing.emplace_back(0.5f + 0.36f * u, r - (r - 0.065f) * u * u);
    }
    casing.emplace_back(0.86f, 0.0f);
    std::vector<Part> parts;
    parts.push_back(finished(revolveZ(nose, 24), "Warhead", vec3(0.0f, 0.0f, -0.6f), false));
    parts.push_back(finished(revolveZ(casing, 24), "Casing", vec3(0.0f), false));
    for (int k = 0; k < 4; ++k) {
        const mat4 turn = glm::rotate(mat4(1.0f), pi / 4.0f + pi / 2.0f * static_cast<float>(k), vec3(0, 0, 1));
        Part fin =
            prism({vec2(0.1f, 0.45f), vec2(0.31f, 0.66f), vec2(0.31f, 0.84f), vec2(0.06f, 0.84f)}, -0.014f, 0.014f);
        transform(fin, turn);
        parts.push_back(finished(fin, "Tail", vec3(turn * vec4(0.2f, 0.0f, 0.7f, 1.0f)), true));
        Part blade =
            prism({vec2(0.0f, 0.88f), vec2(0.13f, 0.89f), vec2(0.13f, 0.94f), vec2(0.0f, 0.95f)}, -0.01f, 0.01f);
        transform(blade, turn);
        parts.push_back(finished(blade, "Tail", vec3(turn * vec4(0.06f, 0.0f, 0.91f, 1.0f)), true));
    }
    Part hub = revolveZ({vec2(0.84f, 0.0f), vec2(0.84f, 0.05f), vec2(0.96f, 0.03f), vec2(0.98f, 0.0f)}, 12);
    parts.push_back(finished(hub, "Tail", vec3(0.0f, 0.0f, 0.9f), false));
    const mat4 noseToMinusX = glm::rotate(mat4(1.0f), pi / 2.0f, vec3(0.0f, 1.0f, 0.0f));
    for (Part& part : parts) {
        for (Vertex& v : part.v) {
            v.p = vec3(noseToMinusX * vec4(v.p, 1.0f));
            v.n = vec3(noseToMinusX * vec4(v.n, 0.0f));
        }
        model.parts.push_back(std::move(part));
    }
    return model;
}

// The enemies' tinfoil hat: a crumpled foil cone with a rolled cuff, 14 across, 11 high,
// axis along +y. One closed shell: the outside, the cuff and the inside seen from below.
ModelFile tinfoilHat() {
    ModelFile model{"Tinfoil_Hat_1", {{"Foil", vec3(0.8f, 0.83f, 0.88f), vec3(1.0f), 72.0f, ""}}, {}};
    struct ProfilePoint {
        float axis;    // height
        float radius;  // distance from the axis
        float h;       // where on the cone the crinkles are taken from: 0 base, 1 tip
        float crinkle; // how much of the crumpling this point takes
    };
    std::vector<ProfilePoint> profile;
    const float base = -3.7f, tip = 6.3f, baseRadius = 5.85f, thickness = 0.3f;
    const auto coneRadius = [&](float h) { return baseRadius * (1.0f - h) * (1.0f + 0.18f * h); };
    for (int i = 0; i <= 12; ++i) { // inside, from the inner tip down
        const float h = 1.0f - static_cast<float>(i) / 12.0f;
        profile.push_back(
            {base - 0.3f + (tip - 0.45f - base + 0.3f) * h, std::max(0.0f, coneRadius(h) - thickness), h, 1.0f});
    }
    // The cuff: foil rolled outwards round the rim, from the inside under and over.
    const vec2 roll(6.35f, -4.2f);
    const float rollRadius = 0.75f;
    for (int i = 0; i <= 10; ++i) {
        const float a = pi + 1.75f * pi * static_cast<float>(i) / 10.0f;
        profile.push_back({roll.y + rollRadius * std::sin(a), roll.x + rollRadius * std::cos(a), 0.0f, 0.45f});
    }
    for (int i = 1; i <= 14; ++i) { // outside, from the cuff up to the tip
        const float h = static_cast<float>(i) / 14.0f;
        profile.push_back({base + (tip - base) * h, coneRadius(h), h, 1.0f});
    }
    const int around = 44;
    Part hat = grid(static_cast<int>(profile.size()) - 1, around, [&](float s, float t) {
        const auto k = static_cast<std::size_t>(std::lround(s * static_cast<float>(profile.size() - 1)));
        const ProfilePoint& q = profile[k];
        const float phi = 2.0f * pi * t;
        // Crinkles depend on the place on the cone only, so inside and outside move together
        // and the foil keeps its thickness.
        const vec3 at(2.2f * std::cos(phi), 2.2f * std::sin(phi), 5.0f * q.h);
        const float crumple = 0.5f * (fbm(at, 77u, 2) - 0.5f) + 0.45f * (valueNoise(at * 3.1f, 79u) - 0.5f) +
                              0.1f * std::sin(13.0f * phi + 7.0f * q.h);
        const float fold = 0.3f * (valueNoise(at * 2.3f + vec3(11.0f), 91u) - 0.5f);
        const float taper = std::min(1.0f, q.radius / 1.2f) * q.crinkle;
        const float radius = std::max(0.0f, q.radius + crumple * taper);
        return vec3(radius * std::cos(phi), q.axis + fold * q.crinkle, radius * std::sin(phi));
    });
    model.parts.push_back(finished(hat, "Foil", vec3(0.0f), true));
    return model;
}

// ---------------------------------------------------------------- textures

struct Image {
    int width = 0;
    int height = 0;
    bool alpha = false;
    std::vector<vec4> pixels; // rows from the top

    Image(int w, int h, bool a) : width(w), height(h), alpha(a), pixels(static_cast<std::size_t>(w * h)) {}
    // Every pixel from its centre's coordinates in [0, 1], v = 0 at the top row.
    void fill(const std::function<vec4(float, float)>& colour) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[static_cast<std::size_t>(y) * width + x] =
                    colour((static_cast<float>(x) + 0.5f) / static_cast<float>(width),
                           (static_cast<float>(y) + 0.5f) / static_cast<float>(height));
    }
};

bool writeImage(const std::string& path, const Image& image) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    if (image.alpha) {
        std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", image.width,
                     image.height);
    } else {
        std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
    }
    for (const vec4& p : image.pixels) {
        const int channels = image.alpha ? 4 : 3;
        for (int c = 0; c < channels; ++c) {
            const float value = std::clamp(p[c], 0.0f, 1.0f);
            std::fputc(static_cast<int>(std::lround(value * 255.0f)), file);
        }
    }
    std::fclose(file);
    return true;
}

// Direction on the unit sphere for texture coordinates (u around, v from pole to pole),
// as the large virus's envelope and the game's sphere lay them out.
vec3 sphereDirection(float u, float v) {
    const float theta = pi * v, phi = 2.0f * pi * u;
    return vec3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), -std::cos(theta));
}

// The large virus's envelope: pale blue-grey, mottled and lumpy, with small orange and
// red protein dots.
Image virusTexture() {
    Image image(256, 128, false);
    image.fill([](float u, float v) {
        const vec3 d = sphereDirection(u, v);
        const vec2 lumps = voronoi(d * 5.0f, 11u);
        const float edge = smoothstep(0.0f, 0.18f, lumps.y - lumps.x);
        const float mottle = fbm(d * 3.5f, 23u, 4);
        vec3 c = mix(vec3(0.42f, 0.5f, 0.6f), vec3(0.78f, 0.84f, 0.9f), mottle);
        c *= 0.72f + 0.28f * edge;
        c *= 0.9f + 0.2f * (1.0f - std::min(1.0f, lumps.x));
        const vec2 orange = voronoi(d * 13.0f, 37u);
        c = mix(c, vec3(1.0f, 0.62f, 0.18f), 1.0f - smoothstep(0.12f, 0.2f, orange.x));
        const vec2 red = voronoi(d * 9.0f + vec3(5.0f), 41u);
        c = mix(c, vec3(0.85f, 0.12f, 0.1f), 1.0f - smoothstep(0.08f, 0.14f, red.x));
        return vec4(c, 1.0f);
    });
    return image;
}

// The health sphere: rows of white crosses on grey, the material tints it green.
Image healthTexture() {
    Image image(256, 128, false);
    image.fill([](float u, float v) {
        const float columns = 8.0f, rows = 4.0f;
        const float row = std::floor(v * rows);
        const float shift = std::fmod(row, 2.0f) * 0.5f;
        const float cu = 2.0f * (std::fmod(u * columns + shift, 1.0f)) - 1.0f;
        const float cv = 2.0f * (v * rows - row) - 1.0f;
        const float bar = 0.24f, arm = 0.68f, soft = 0.06f;
        const auto inside = [&](float a, float b) {
            return (1.0f - smoothstep(bar - soft, bar + soft, std::fabs(a))) *
                   (1.0f - smoothstep(arm - soft, arm + soft, std::fabs(b)));
        };
        const float cross = std::max(inside(cu, cv), inside(cv, cu));
        const float glow = 1.0f - smoothstep(0.0f, 0.9f, std::sqrt(cu * cu + cv * cv));
        const float grain = fbm(sphereDirection(u, v) * 6.0f, 5u, 3);
        const float grey = 0.38f + 0.12f * grain + 0.18f * glow;
        const float value = grey + (1.0f - grey) * cross;
        return vec4(value, value, value, 1.0f);
    });
    return image;
}

// The banner: the inner wall of a blood vessel, tiled cells crossed by dark veins. It
// wraps at its edges, so the stretched floor shows no seams.
Image bannerTexture() {
    Image image(256, 256, false);
    image.fill([](float u, float v) {
        const vec3 p(u * 8.0f, v * 8.0f, 0.5f);
        const vec2 cells = voronoi(p, 61u, 8);
        const float membrane = smoothstep(0.02f, 0.16f, cells.y - cells.x);
        const float tone = fbm(vec3(u * 4.0f, v * 4.0f, 1.5f), 67u, 4, 4);
        vec3 c = mix(vec3(0.74f, 0.3f, 0.28f), vec3(0.98f, 0.62f, 0.55f), tone);
        c = mix(vec3(0.36f, 0.05f, 0.07f), c, membrane);
        c *= 0.85f + 0.15f * (1.0f - std::min(1.0f, cells.x));
        const float ridge = 1.0f - std::fabs(2.0f * fbm(vec3(u * 3.0f, v * 3.0f, 7.0f), 71u, 4, 3) - 1.0f);
        c = mix(c, vec3(0.3f, 0.02f, 0.1f), smoothstep(0.9f, 0.97f, ridge));
        return vec4(c, 1.0f);
    });
    return image;
}

// The particles' sprite: a soft round spot, white at the core, orange at the rim,
// transparent outside.
Image fireSpot() {
    Image image(64, 64, true);
    image.fill([](float u, float v) {
        const float x = 2.0f * u - 1.0f, y = 2.0f * v - 1.0f;
        const float r = std::sqrt(x * x + y * y);
        const float alpha = std::pow(std::max(0.0f, 1.0f - r * r), 2.0f);
        const vec3 c =
            mix(vec3(1.0f, 0.55f, 0.15f), vec3(1.0f, 0.97f, 0.85f), std::pow(std::max(0.0f, 1.0f - r), 1.5f));
        return vec4(c, alpha);
    });
    return image;
}

// One face of the environment cube map: the vessel's glowing red walls, computed from the
// direction, so the faces meet without seams. Face order +x, -x, +y, -y, +z, -z.
Image cubeFace(int face) {
    Image image(128, 128, false);
    image.fill([face](float u, float v) {
        const float sc = 2.0f * u - 1.0f, tc = 2.0f * v - 1.0f;
        vec3 d;
        switch (face) {
        case 0:
            d = vec3(1.0f, -tc, -sc);
            break;
        case 1:
            d = vec3(-1.0f, -tc, sc);
            break;
        case 2:
            d = vec3(sc, 1.0f, tc);
            break;
        case 3:
            d = vec3(sc, -1.0f, -tc);
            break;
        case 4:
            d = vec3(sc, -tc, 1.0f);
            break;
        default:
            d = vec3(-sc, -tc, -1.0f);
            break;
        }
        d = glm::normalize(d);
        // Streaks run along the vessel (z); cells sit on the wall.
        const float flow = fbm(vec3(d.x * 4.0f, d.y * 4.0f, d.z * 1.2f), 83u, 4);
        const vec2 cells = voronoi(d * 6.0f, 89u);
        const float wall = smoothstep(0.0f, 0.25f, cells.y - cells.x);
        vec3 c = mix(vec3(0.25f, 0.02f, 0.03f), vec3(0.85f, 0.25f, 0.2f), flow * flow * 1.4f);
        c = mix(c * 0.55f, c, wall);
        c += vec3(0.25f, 0.08f, 0.05f) * std::max(0.0f, d.y); // light from above
        return vec4(c, 1.0f);
    });
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    for (const ModelFile& model : {vessel(), redBloodCell(), largeVirus(), smallVirus(), torpedo(), tinfoilHat()})
        ok = writeModel(folder, model) && ok;
    ok = writeImage(folder + "/corona_virus.ppm", virusTexture()) && ok;
    ok = writeImage(folder + "/Healz.ppm", healthTexture()) && ok;
    ok = writeImage(folder + "/blood_vessel_banner.ppm", bannerTexture()) && ok;
    ok = writeImage(folder + "/FireSpot.pam", fireSpot()) && ok;
    const char* faces[6] = {"posx", "negx", "posy", "negy", "posz", "negz"};
    for (int f = 0; f < 6; ++f) ok = writeImage(folder + "/" + faces[f] + ".ppm", cubeFace(f)) && ok;
    if (!ok) {
        std::fprintf(stderr, "could not write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
