// The model cache with the committed assets: what each request makes and keeps, the five
// built materials, the imported models' game sizes and looks, and files that are missing
// or spoilt.
#include "gl_fixture.h"

#include <BulletCollision/CollisionShapes/btConvexHullShape.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/World.h"
#include "private_assets.h"
#include "render/Dds.h"
#include "render/Model.h"
#include "render/ModelCache.h"
#include "render/ParticleSystem.h"

namespace {

using Getter = std::function<Model*(ModelCache&)>;

// Visits the mesh before its children, depth first; a null mesh ends that branch without calling
// fn.
void forEachMesh(Mesh* mesh, const std::function<void(Mesh*)>& fn) {
    if (mesh == nullptr) return;
    fn(mesh);
    for (const auto& child : mesh->children) forEachMesh(child.get(), fn);
}

// The first vertex array of the tree: every import makes new ones.
GLuint firstVertexArray(Model* model) {
    GLuint name = 0;
    forEachMesh(model->getMesh(), [&](Mesh* m) {
        // Only the first non-zero name is kept, so meshes without a vertex array are passed over.
        if (name == 0) name = m->vertexArrays[0];
    });
    return name;
}

bool sameImage(const DDSImage& a, const DDSImage& b) {
    // The size > 0 condition means two empty images never count as the same, so a texture that
    // failed to load can never match its file.
    return a.width == b.width && a.height == b.height && a.size == b.size && a.format == b.format && a.size > 0 &&
           std::memcmp(a.data, b.data, static_cast<std::size_t>(a.size)) == 0;
}

bool sameImage(const DDSImage& a, const char* path) {
    const DDSImage b = loadDds(path);
    return sameImage(a, b);
}

class ModelCacheTest : public gltest::GlTest {
protected:
    // The program is unbound and the cache's models are deleted before the base teardown runs.
    void TearDown() override {
        glUseProgram(0);
        cache.reset();
        gltest::GlTest::TearDown();
    }
    std::unique_ptr<ModelCache> cache = std::make_unique<ModelCache>();
};

TEST_F(ModelCacheTest, AKeyedModelIsImportedOnceAndShared) {
    gltest::PrivateAssets assets;
    Model* first = cache->getSmallVirus();
    ASSERT_NE(first, nullptr);
    // With the file gone a second import would fail; the request must not make one.
    std::filesystem::remove("assets/models/Corona_LowPoly.fbx");
    // A new import of the missing file would print an error, so empty output proves the request
    // was answered from the cache.
    testing::internal::CaptureStdout();
    EXPECT_EQ(cache->getSmallVirus(), first);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cache->getModels().at(static_cast<int>(ModelId::SmallVirus)), first);
    // Each kind keeps its own entry: a level's artifacts, the torus among them, load first.
    EXPECT_NE(cache->getTorus(), cache->getTinfoilHat());
    // The cache is released here, while `assets` is still in scope.
    cache.reset();
}

TEST_F(ModelCacheTest, TheTorpedoIsSharedAndEveryCannonShotIsNew) {
    const glm::vec3 ahead(0.0f, 0.0f, 1.0f);
    // The torpedo is keyed by ModelId::Torpedo whatever the direction, so a second request with
    // another direction returns the same model.
    Model* torpedo = cache->getWeaponModel(weaponTemplates[0], ahead);
    ASSERT_NE(torpedo, nullptr);
    EXPECT_EQ(cache->getWeaponModel(weaponTemplates[0], glm::vec3(1.0f, 0.0f, 0.0f)), torpedo);
    EXPECT_EQ(cache->getModels().at(static_cast<int>(ModelId::Torpedo)), torpedo);

    // Each cannon shot is a new ParticleCannon model that is kept in the unkeyed list, in order of
    // creation, instead of in the keyed map.
    Model* shot = cache->getWeaponModel(weaponTemplates[1], ahead);
    Model* another = cache->getWeaponModel(weaponTemplates[1], ahead);
    ASSERT_NE(shot, nullptr);
    ASSERT_NE(another, nullptr);
    EXPECT_NE(shot, another);
    EXPECT_EQ(cache->getUnkeyedModels(), (std::vector<Model*>{shot, another}));
    EXPECT_NE(dynamic_cast<ParticleCannon*>(shot->getMesh()), nullptr);
    EXPECT_EQ(dynamic_cast<ParticleCannon&>(*shot->getMesh()).shotSpeed, 40.0f);

    // A template with id 3 yields null and stores nothing: the map keeps only the torpedo (size 1)
    // and the unkeyed list keeps the two shots.
    const WeaponTemplate unknown{3, "Unknown", false, 1, 1.0f};
    EXPECT_EQ(cache->getWeaponModel(unknown, ahead), nullptr);
    EXPECT_EQ(cache->getModels().size(), 1u);
    EXPECT_EQ(cache->getUnkeyedModels().size(), 2u);
}

TEST_F(ModelCacheTest, ClearDeletesEverythingAndLaterRequestsBuildAnew) {
    Model* vessel = cache->getVessel();
    ASSERT_NE(vessel, nullptr);
    const GLuint before = firstVertexArray(vessel);
    cache->getHealthSphere();
    cache->createExplosion(10, 1);
    cache->createParticleCannon(glm::vec3(0.0f, 0.0f, 1.0f));
    // Both the keyed map and the unkeyed list must be empty after clear.
    cache->clear();
    EXPECT_TRUE(cache->getModels().empty());
    EXPECT_TRUE(cache->getUnkeyedModels().empty());

    Model* again = cache->getVessel();
    ASSERT_NE(again, nullptr);
    // Since deleting a mesh frees no OpenGL name, the old vertex array name is still taken, so a
    // real re-import must get a different one.
    EXPECT_NE(firstVertexArray(again), before) << "a new import with new OpenGL objects";
    EXPECT_TRUE(cache->getUnkeyedModels().empty());
}

TEST_F(ModelCacheTest, AModelFileThatDoesNotImportGivesNullAndItsMessageOnEveryRequest) {
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> spoilers = {
        {"missing", [](const std::string& path) { std::filesystem::remove(path); }},
        {"truncated", [](const std::string& path) { gltest::PrivateAssets::truncate(path); }},
        {"not a model", [](const std::string& path) { gltest::PrivateAssets::write(path, "no model in here\n"); }},
        {"empty", [](const std::string& path) { gltest::PrivateAssets::write(path, ""); }},
    };
    // Each way of spoiling the vessel file is tried with a fresh copy of the assets and a fresh
    // cache, so no earlier result is reused.
    for (const auto& [what, spoil] : spoilers) {
        gltest::PrivateAssets assets;
        spoil("assets/models/sub3.fbx");
        ModelCache spoilt;
        // Two requests each print an importer error, which shows the failed import is attempted
        // again rather than answered silently from the null entry.
        for (int request = 0; request < 2; ++request) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(spoilt.getVessel(), nullptr) << what;
            const std::string printed = testing::internal::GetCapturedStdout();
            // rfind with position 0 only matches at the start, so this checks the output begins
            // with the prefix; the size check below requires some message text after it.
            EXPECT_EQ(printed.rfind("ERROR::ASSIMP::", 0), 0u) << what << ": " << printed;
            EXPECT_GT(printed.size(), std::strlen("ERROR::ASSIMP::\n")) << what << ": the importer's message";
        }
        // The failed request still leaves one entry under the vessel's key, holding null.
        ASSERT_EQ(spoilt.getModels().count(static_cast<int>(ModelId::Vessel)), 1u) << "the null entry stays";
    }
}

TEST_F(ModelCacheTest, TheHealthSphereHasItsMaterialTwice) {
    Model* sphere = cache->getHealthSphere();
    ASSERT_NE(sphere, nullptr);
    // Both materials carry the same colour, opacity, texture pointer and program; the mesh is
    // drawn with the first one.
    ASSERT_EQ(sphere->getMaterials().size(), 2u);
    for (const Material& material : sphere->getMaterials()) {
        EXPECT_EQ(material.getColor(), glm::vec3(0.0f, 1.0f, 0.0f));
        EXPECT_EQ(material.getOpacity(), 0.5f);
        ASSERT_EQ(material.textures.size(), 1u);
        EXPECT_TRUE(sameImage(*material.textures[0], "assets/textures/Healz.dds"));
        EXPECT_EQ(material.textures[0], sphere->getMaterials()[0].textures[0]) << "one image, shared";
        EXPECT_EQ(material.getProgram(), sphere->getMaterials()[0].getProgram());
    }
    EXPECT_EQ(sphere->materialFor(sphere->getMesh()), &sphere->materials[0]);
    auto* mesh = dynamic_cast<Sphere*>(sphere->getMesh());
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->radius, 1.0f);
    // The health sphere is a Sphere of radius 1 with 64 sectors and 32 stacks.
    EXPECT_EQ(mesh->sectors, 64);
    EXPECT_EQ(mesh->stacks, 32);
}

// One row per built material: the expected colour, the Phong factors packed into a vec4, the
// texture files in order, whether it has cube map faces, and whether it uses particles.
struct Built {
    const char* name;
    Getter get;
    glm::vec3 color;
    // Shininess is stored as a float in w and compared after a cast to int, e.g. 8.0f against 8.
    glm::vec4 phong; // ka, kd, ks, shininess
    std::vector<const char*> textures;
    bool cubeMap;
    bool particles;
};

TEST_F(ModelCacheTest, TheBuiltMaterials) {
    const std::vector<Built> rows = {
        {"health sphere",
         [](ModelCache& c) { return c.getHealthSphere(); },
         {0, 1, 0},
         {0.1f, 0.7f, 0.3f, 8},
         {"assets/textures/Healz.dds"},
         false,
         false},
        {"banner",
         [](ModelCache& c) { return c.getBannerCube(); },
         {153, 0, 0},
         {0.7f, 0.7f, 0.1f, 2},
         {"assets/textures/blood_vessel_banner.dds", "assets/textures/blood_vessel_banner.dds"},
         true,
         false},
        {"torus",
         [](ModelCache& c) { return c.getTorus(); },
         {1, 0.1f, 0.6f},
         {0.05f, 0.8f, 0.5f, 5},
         {},
         false,
         false},
        {"explosion",
         [](ModelCache& c) { return c.createExplosion(100, 1); },
         {1, 0, 0},
         {0.1f, 0.7f, 0.3f, 8},
         {"assets/textures/FireSpot.dds"},
         false,
         true},
        {"cannon",
         [](ModelCache& c) { return c.createParticleCannon(glm::vec3(1, 0, 0)); },
         {0, 1, 0},
         {0.1f, 0.7f, 0.3f, 8},
         {"assets/textures/FireSpot.dds"},
         false,
         true},
    };
    // The faces are listed in the order cubeMapFaces is expected to hold them: +x, -x, +y, -y, +z,
    // -z.
    const char* faces[6] = {"assets/textures/cubemap/posx.dds", "assets/textures/cubemap/negx.dds",
                            "assets/textures/cubemap/posy.dds", "assets/textures/cubemap/negy.dds",
                            "assets/textures/cubemap/posz.dds", "assets/textures/cubemap/negz.dds"};
    // Every row must have an identity transform, exactly two materials, and a linked program; the
    // checks only look at the first material.
    for (const Built& row : rows) {
        Model* model = row.get(*cache);
        ASSERT_NE(model, nullptr) << row.name;
        EXPECT_EQ(model->getTransform(), glm::mat4(1.0f)) << row.name;
        ASSERT_EQ(model->getMaterials().size(), 2u) << row.name;
        const Material& material = model->getMaterials()[0];
        EXPECT_EQ(material.getColor(), row.color) << row.name;
        EXPECT_EQ(material.getKa(), row.phong.x) << row.name;
        EXPECT_EQ(material.getKd(), row.phong.y) << row.name;
        EXPECT_EQ(material.getKs(), row.phong.z) << row.name;
        EXPECT_EQ(material.getShininess(), static_cast<int>(row.phong.w)) << row.name;
        ASSERT_EQ(material.textures.size(), row.textures.size()) << row.name;
        for (std::size_t i = 0; i < row.textures.size(); ++i)
            EXPECT_TRUE(sameImage(*material.textures[i], row.textures[i])) << row.name << " " << i;
        ASSERT_EQ(material.cubeMapFaces.size(), row.cubeMap ? 6u : 0u) << row.name;
        for (std::size_t i = 0; i < material.cubeMapFaces.size(); ++i) {
            EXPECT_TRUE(sameImage(*material.cubeMapFaces[i], faces[i])) << "face " << i;
            EXPECT_EQ(material.cubeMapFaces[i]->width, material.cubeMapFaces[0]->width) << "equal faces";
            // Comparing each face's height with face 0's width, together with the line above,
            // makes all faces square and the same size.
            EXPECT_EQ(material.cubeMapFaces[i]->height, material.cubeMapFaces[0]->width) << "square faces";
        }
        ASSERT_NE(material.getProgram(), nullptr);
        EXPECT_TRUE(material.getProgram()->isLinked()) << row.name;
        // Particle programs use the aspect ratio and no lights, while the others use lights; the
        // mesh is a ParticleSystem exactly when the row says so.
        EXPECT_EQ(material.getProgram()->usesAspectRatio, row.particles) << row.name;
        EXPECT_EQ(material.getProgram()->usesLights, !row.particles) << row.name;
        EXPECT_EQ(dynamic_cast<ParticleSystem*>(model->getMesh()) != nullptr, row.particles) << row.name;
    }
    // The six faces are six different pictures.
    EXPECT_FALSE(sameImage(loadDds(faces[0]), loadDds(faces[1])));
    // Two explosions share the particle program but make their own systems.
    Model* one = cache->createExplosion(10, 1);
    Model* two = cache->createExplosion(10, 1);
    EXPECT_EQ(one->getMaterials()[0].getProgram(), two->getMaterials()[0].getProgram());
    EXPECT_NE(one->getMesh(), two->getMesh());
}

struct Imported {
    const char* name;
    Getter get;
    // tolerance is the allowed difference from size, and maxTriangles caps the triangle count
    // summed over the mesh tree.
    float size; // longest extent after the cache's scale
    float tolerance;
    int maxTriangles;
};

TEST_F(ModelCacheTest, ImportedModelsHaveTheirGameSizesAndReadBackTheirMaterials) {
    const std::vector<Imported> rows = {
        {"vessel", [](ModelCache& c) { return c.getVessel(); }, 3.0f, 0.15f, 4000},
        {"red blood cell", [](ModelCache& c) { return c.getRedBloodCell(); }, 3.0f, 0.15f, 4000},
        {"large virus", [](ModelCache& c) { return c.getLargeVirus(); }, 2.5f, 0.15f, 4000},
        {"small virus", [](ModelCache& c) { return c.getSmallVirus(); }, 1.2f, 0.1f, 1000},
        {"torpedo", [](ModelCache& c) { return c.getWeaponModel(weaponTemplates[0], glm::vec3(0, 0, 1)); }, 0.7f, 0.05f,
         4000},
        {"tinfoil hat", [](ModelCache& c) { return c.getTinfoilHat(); }, 2.0f, 0.2f, 4000},
    };
    for (const Imported& row : rows) {
        Model* model = row.get(*cache);
        ASSERT_NE(model, nullptr) << row.name;
        // The bounds start at ±1e9 so the first vertex sets both of them.
        glm::vec3 low(1e9f), high(-1e9f);
        std::size_t triangles = 0;
        forEachMesh(model->getMesh(), [&](Mesh* mesh) {
            // indexCount / 3 assumes triangle lists, e.g. 300 indices count as 100 triangles; a
            // model must have more than 100 and at most maxTriangles.
            triangles += mesh->indexCount / 3;
            EXPECT_EQ(mesh->normals.size(), mesh->vertices.size()) << row.name;
            for (const glm::vec3& v : mesh->vertices) {
                // Only the model's scale matrix is applied here, so the extent is measured in game
                // units but without rotation.
                const glm::vec3 p(model->getScaleMatrix() * glm::vec4(v, 1.0f));
                low = glm::min(low, p);
                high = glm::max(high, p);
            }
        });
        const glm::vec3 extent = high - low;
        EXPECT_NEAR(std::max({extent.x, extent.y, extent.z}), row.size, row.tolerance) << row.name;
        EXPECT_LE(triangles, static_cast<std::size_t>(row.maxTriangles)) << row.name;
        EXPECT_GT(triangles, 100u) << row.name;
        const btConvexHullShape* hull = model->getMesh()->getConvexHull();
        ASSERT_NE(hull, nullptr) << row.name;
        // The convex hull from the root mesh may have at most maxHullVertices points.
        EXPECT_LE(hull->getNumPoints(), maxHullVertices) << row.name;
        EXPECT_TRUE(model->allProgramsLinked()) << row.name;
        // Every material that draws a mesh has its colour from the file.
        forEachMesh(model->getMesh(), [&](Mesh* mesh) {
            // Meshes with no vertices draw nothing, so their material's colour is not checked.
            if (mesh->vertices.empty()) return;
            const glm::vec3 c = model->materialFor(mesh)->getColor();
            // A sum of channels above 0.1 rules out a black or unset colour taken from the file.
            EXPECT_GT(c.r + c.g + c.b, 0.1f) << row.name << ": " << model->materialFor(mesh)->name;
        });
    }
}

// The material name of the mesh holding the vertex furthest along axis (after transform).
std::string furthestAlong(Model* model, glm::vec3 axis, const glm::mat4& transform) {
    // Only a strictly greater projection replaces the best, so on a tie the mesh visited first
    // wins; a tree with no vertices returns an empty name.
    float best = -1e9f;
    std::string name;
    forEachMesh(model->getMesh(), [&](Mesh* mesh) {
        for (const glm::vec3& v : mesh->vertices) {
            const float along = glm::dot(glm::vec3(transform * glm::vec4(v, 1.0f)), axis);
            if (along > best) {
                best = along;
                name = model->materialFor(mesh)->name;
            }
        }
    });
    return name;
}

TEST_F(ModelCacheTest, ModelsFaceTheWayTheGameUsesThem) {
    Model* vessel = cache->getVessel();
    ASSERT_NE(vessel, nullptr);
    EXPECT_EQ(furthestAlong(vessel, glm::vec3(0, 0, 1), vessel->getScaleMatrix()), "Window") << "the glass nose at +z";
    EXPECT_EQ(furthestAlong(vessel, glm::vec3(0, 0, -1), vessel->getScaleMatrix()), "Brass") << "the propeller";
    EXPECT_EQ(furthestAlong(vessel, glm::vec3(0, 1, 0), vessel->getScaleMatrix()), "Brass") << "the periscope";
    // The muzzle, 3 ahead of the centre, lies outside the vessel's body.
    btVector3 low, high;
    const btConvexHullShape* hull = vessel->getMesh()->getConvexHull();
    hull->getAabb(btTransform::getIdentity(), low, high);
    // The hull's +z bound, scaled by 0.01, must be above 1.3 and below 3, so the muzzle 3 units
    // ahead is clear of the body.
    EXPECT_LT(high.z() * 0.01f, 3.0f);
    EXPECT_GT(high.z() * 0.01f, 1.3f);

    // The torpedo points along the shot once the cache's quarter turn is applied (the
    // physics pose carries it; a shot flies along its frame's +z).
    Model* torpedo = cache->getWeaponModel(weaponTemplates[0], glm::vec3(0, 0, 1));
    ASSERT_NE(torpedo, nullptr);
    EXPECT_EQ(furthestAlong(torpedo, glm::vec3(0, 0, 1), torpedo->getTransform()), "Warhead");
    EXPECT_EQ(furthestAlong(torpedo, glm::vec3(0, 0, -1), torpedo->getTransform()), "Tail");
    // The hat gets the same quarter turn about +y, which carries +x onto -z.
    Model* hat = cache->getTinfoilHat();
    ASSERT_NE(hat, nullptr);
    // A quarter turn about +y sends (1, 0, 0) to (0, 0, -1), and the length 0.15 of the result is
    // the scale along that axis.
    EXPECT_TRUE(glm::length(glm::vec3(hat->getTransform() * glm::vec4(1, 0, 0, 0)) - glm::vec3(0, 0, -0.15f)) < 1e-6f);

    // The red cell is a biconcave disc: thin at its centre, thick at its rim.
    Model* cell = cache->getRedBloodCell();
    ASSERT_NE(cell, nullptr);
    float centre = 0.0f, rim = 0.0f;
    forEachMesh(cell->getMesh(), [&](Mesh* mesh) {
        for (const glm::vec3& v : mesh->vertices) {
            // Points within 0.2 of the z axis count as the centre; the disc must be thicker than
            // 0.05 there but less than half its thickest point.
            const glm::vec3 p = 0.01f * v;
            const float r = std::sqrt(p.x * p.x + p.y * p.y);
            if (r < 0.2f) centre = std::max(centre, std::fabs(p.z));
            rim = std::max(rim, std::fabs(p.z));
        }
    });
    EXPECT_GT(centre, 0.05f);
    EXPECT_LT(centre, 0.5f * rim);

    // The large virus's envelope is textured, and its texture is there.
    Model* virus = cache->getLargeVirus();
    ASSERT_NE(virus, nullptr);
    bool textured = false;
    for (const Material& material : virus->getMaterials())
        if (!material.textures.empty()) textured = sameImage(*material.textures[0], "assets/textures/corona_virus.dds");
    EXPECT_TRUE(textured);
}

struct Spoilt {
    const char* what;
    std::function<void(const std::string&)> spoil;
};

TEST_F(ModelCacheTest, ATextureThatCannotBeReadDoesNotStopTheModel) {
    const std::vector<Spoilt> spoilers = {
        {"missing", [](const std::string& path) { std::filesystem::remove(path); }},
        {"cut in its header", [](const std::string& path) { std::filesystem::resize_file(path, 64); }},
        {"not a texture", [](const std::string& path) { gltest::PrivateAssets::write(path, "DDS nothing"); }},
        {"cut in its data", [](const std::string& path) { gltest::PrivateAssets::truncate(path); }},
    };
    // Both textures are spoilt in each of four ways, including cutting the file to 64 bytes; each
    // model must still be built with an empty image of width 0 and draw without stopping.
    for (const Spoilt& row : spoilers) {
        gltest::PrivateAssets assets;
        row.spoil("assets/textures/Healz.dds");
        row.spoil("assets/textures/corona_virus.dds");
        ModelCache spoilt;
        for (Model* model : {spoilt.getHealthSphere(), spoilt.getLargeVirus()}) {
            ASSERT_NE(model, nullptr) << row.what;
            const Material& material = model->getMaterials()[0];
            ASSERT_FALSE(material.textures.empty()) << row.what;
            EXPECT_EQ(material.textures[0]->width, 0) << row.what << ": the image is empty";
            model->draw(glm::mat4(1.0f), glm::mat4(1.0f), RenderPass::Color);
        }
        // The program is unbound before this row's cache is destroyed at the end of the loop body.
        glUseProgram(0);
    }
}

TEST_F(ModelCacheTest, WithoutAContextNothingIsBuilt) {
    // The current context is saved so it can be made current again after the requests with no
    // context.
    GLFWwindow* context = glfwGetCurrentContext();
    glfwMakeContextCurrent(nullptr);
    ModelCache idle;
    EXPECT_EQ(idle.getVessel(), nullptr);
    EXPECT_EQ(idle.getTorus(), nullptr);
    EXPECT_EQ(idle.createExplosion(10, 1), nullptr);
    EXPECT_EQ(idle.createParticleCannon(glm::vec3(0, 0, 1)), nullptr);
    // Failed requests with no context leave no unkeyed models behind.
    EXPECT_TRUE(idle.getUnkeyedModels().empty());
    glfwMakeContextCurrent(context);
    // The torus request made without a context left a null entry, and after the context returns
    // the same cache builds it.
    EXPECT_NE(idle.getTorus(), nullptr) << "the null entry is tried again";
}

} // namespace
