// Model import through Assimp from the committed OBJ and ASCII-FBX fixtures, the node tree
// with baked transforms, materials and hulls, and the failure message.
#include "gl_fixture.h"

#include "render/Model.h"

#include <BulletCollision/CollisionShapes/btConvexHullShape.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include <string>
#include <unistd.h>

namespace {

const std::string fixtures = std::string(KLAV_SOURCE_DIR) + "/tests/fixtures/models/";

ExternalMesh* child(Mesh* mesh, std::size_t index) {
    if (mesh == nullptr || index >= mesh->children.size()) return nullptr;
    return dynamic_cast<ExternalMesh*>(mesh->children[index].get());
}

bool near(glm::vec3 a, glm::vec3 b, float tolerance = 1e-4f) { return glm::length(a - b) < tolerance; }

// Index of the vertex at p, or -1.
int find(const Mesh& mesh, glm::vec3 p) {
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i)
        if (near(mesh.vertices[i], p)) return static_cast<int>(i);
    return -1;
}

void forEach(Mesh* mesh, const std::function<void(Mesh*)>& fn) {
    fn(mesh);
    for (const auto& c : mesh->children) forEach(c.get(), fn);
}

class ModelImportTest : public gltest::GlTest {};

} // namespace

TEST_F(ModelImportTest, FbxNodeTreeBakesTransformsAndSkipsTheArm) {
    std::unique_ptr<Model> model(Model::load(fixtures + "nodes.fbx", glm::mat4(1.0f)));
    ASSERT_NE(model, nullptr);
    auto* root = dynamic_cast<ExternalMesh*>(model->getMesh());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->sourceMesh, nullptr);
    EXPECT_TRUE(root->vertices.empty());
    ASSERT_EQ(root->children.size(), 1u); // the group of the file's root node
    ExternalMesh* top = child(root, 0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->parent, root);
    // Body: mesh + group; Arm Root and Arm Root.002: nothing; Arm Root.001 and Arm Root 2:
    // mesh + group each; Pair (no mesh of its own in FBX): group.
    ASSERT_EQ(top->children.size(), 7u);
    for (std::size_t i : {0u, 2u, 4u}) {
        ASSERT_NE(child(top, i), nullptr);
        EXPECT_FALSE(child(top, i)->vertices.empty()) << i;
        EXPECT_TRUE(child(top, i)->children.empty()) << i;
        EXPECT_EQ(child(top, i)->parent, top);
    }
    for (std::size_t i : {1u, 3u, 5u, 6u}) {
        ASSERT_NE(child(top, i), nullptr);
        EXPECT_TRUE(child(top, i)->vertices.empty()) << i;
    }

    // Body has the node transform A (scale x by 2, move x by 10); Turret A * B, where B (a
    // quarter turn about z, then up by 5) does not commute with A: B * A would put the
    // turret's first corner at (0, 17, 0).
    ExternalMesh* body = child(top, 0);
    ASSERT_EQ(body->vertices.size(), 3u);
    const int a = find(*body, {12, 0, 0}), b = find(*body, {10, 1, 0}), c = find(*body, {10, 0, 1});
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    ASSERT_EQ(body->normals.size(), 3u);
    EXPECT_TRUE(near(body->normals[a], {1, 0, 0})) << body->normals[a].x << "," << body->normals[a].y;
    EXPECT_TRUE(near(body->normals[b], glm::vec3(1, 2, 0) / std::sqrt(5.0f)))
        << body->normals[b].x << "," << body->normals[b].y;
    EXPECT_TRUE(near(body->normals[c], {0, 0, 1}));
    ASSERT_EQ(body->texCoords.size(), 3u);
    EXPECT_EQ(body->indexCount, 3u);
    ExternalMesh* turret = child(child(top, 1), 0);
    ASSERT_NE(turret, nullptr);
    EXPECT_GE(find(*turret, {10, 6, 0}), 0);
    EXPECT_GE(find(*turret, {8, 5, 0}), 0);
    EXPECT_GE(find(*turret, {10, 5, 1}), 0);
    EXPECT_EQ(turret->parent, child(top, 1));
    EXPECT_GE(find(*child(top, 2), {-2, 0, 0}), 0); // Arm Root.001, moved by -3 in x
    EXPECT_GE(find(*child(top, 4), {1, -7, 0}), 0); // Arm Root 2, moved by -7 in y

    // Nothing of the skipped arm (x beyond 100) is anywhere in the tree.
    forEach(root, [](Mesh* m) {
        for (const glm::vec3& p : m->vertices) EXPECT_LT(p.x, 50.0f);
        auto* e = dynamic_cast<ExternalMesh*>(m);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->sourceMesh, nullptr); // the scene is gone
        EXPECT_TRUE(e->isSetUp);
        EXPECT_EQ(e->vertexArrays[0] != 0, !e->vertices.empty());
    });

    // Two materials in file order; each mesh draws with its own.
    ASSERT_EQ(model->getMaterials().size(), 2u);
    EXPECT_TRUE(model->allProgramsLinked());
    Material* bodyMaterial = model->materialFor(body);
    Material* turretMaterial = model->materialFor(turret);
    ASSERT_NE(bodyMaterial, nullptr);
    ASSERT_NE(turretMaterial, nullptr);
    EXPECT_NE(bodyMaterial, turretMaterial);
    EXPECT_EQ(bodyMaterial->name, "Red");
    EXPECT_EQ(turretMaterial->name, "Blue");
    EXPECT_NEAR(bodyMaterial->getColor().r, 0.8f, 1e-4f);

    // Bounds over the whole tree.
    const std::vector<glm::vec3> all = root->collectVertices();
    for (const glm::vec3& p : all) EXPECT_LE(glm::length(p - root->boundingCenter), root->boundingRadius + 1e-4f);

    // The root's hull encloses every position of the tree and is made of them.
    ASSERT_TRUE(root->isConvexHull());
    const btConvexHullShape* hull = root->getConvexHull();
    EXPECT_LE(hull->getNumPoints(), maxHullVertices);
    EXPECT_GE(hull->getNumPoints(), 4);
    for (int i = 0; i < hull->getNumPoints(); ++i) {
        const btVector3 h = hull->getUnscaledPoints()[i];
        bool fromTree = false;
        for (const glm::vec3& p : all) fromTree = fromTree || near(p, {h.x(), h.y(), h.z()});
        EXPECT_TRUE(fromTree) << i;
    }
    for (const glm::vec3& p : all) {
        for (int d = 0; d < 26; ++d) {
            // NOLINTNEXTLINE(bugprone-integer-division): d / 9 is the digit 0, 1 or 2
            const glm::vec3 dir(d % 3 - 1.0f, (d / 3) % 3 - 1.0f, d / 9 - 1.0f);
            if (dir == glm::vec3(0.0f)) continue;
            float reach = -1e30f;
            for (int i = 0; i < hull->getNumPoints(); ++i) {
                const btVector3 h = hull->getUnscaledPoints()[i];
                reach = std::max(reach, glm::dot(glm::vec3(h.x(), h.y(), h.z()), dir));
            }
            EXPECT_GE(reach, glm::dot(p, dir) - 1e-4f);
        }
    }
    // A group with no hull below it has no collision shape; a mesh has its own hull.
    EXPECT_EQ(child(child(top, 1), 1)->getCollisionGeometry(), nullptr); // Turret's empty group
    EXPECT_NE(child(top, 1)->getCollisionGeometry(), nullptr);           // Body's group: Turret's hull
    EXPECT_TRUE(body->isConvexHull());
}

TEST_F(ModelImportTest, ObjNodeWithTwoMeshesAndMaterials) {
    std::unique_ptr<Model> model(Model::load(fixtures + "pair.obj", glm::mat4(1.0f)));
    ASSERT_NE(model, nullptr);
    ExternalMesh* top = child(model->getMesh(), 0);
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->children.size(), 5u); // Pair: two meshes and a group; Cube: mesh and group
    ExternalMesh* green = child(top, 0);
    ExternalMesh* yellow = child(top, 1);
    ExternalMesh* pairGroup = child(top, 2);
    ASSERT_NE(pairGroup, nullptr);
    EXPECT_EQ(green->vertices.size(), 3u);
    EXPECT_EQ(yellow->vertices.size(), 3u);
    EXPECT_TRUE(pairGroup->vertices.empty());
    EXPECT_TRUE(pairGroup->children.empty());
    EXPECT_EQ(pairGroup->getCollisionGeometry(), nullptr);
    EXPECT_GE(find(*yellow, {3, 0, 0}), 0);
    EXPECT_EQ(green->texCoords.size(), 3u);

    ExternalMesh* cube = child(top, 3);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->vertices.size(), 8u);
    EXPECT_EQ(cube->indexCount, 36u);   // six quads, triangulated
    EXPECT_TRUE(cube->normals.empty()); // the file has none for it
    for (std::uint32_t i = 0; i < cube->indexCount; ++i) EXPECT_LT(cube->indices[i], 8u);

    const auto& materials = model->getMaterials();
    ASSERT_EQ(materials.size(), 3u); // the importer's default material comes first
    EXPECT_EQ(materials[0].name, "DefaultMaterial");
    EXPECT_TRUE(child(top, 4)->vertices.empty());
    EXPECT_EQ(model->materialFor(green)->name, "Green");
    EXPECT_EQ(model->materialFor(yellow)->name, "Yellow");
    EXPECT_EQ(model->materialFor(cube), model->materialFor(yellow));
    EXPECT_EQ(model->materialFor(green)->getShininess(), 10);
    EXPECT_TRUE(model->allProgramsLinked());

    // The root hull covers both objects, the cube's corners included.
    const btConvexHullShape* hull = model->getMesh()->getConvexHull();
    ASSERT_NE(hull, nullptr);
    btVector3 lo, hi;
    hull->getAabb(btTransform::getIdentity(), lo, hi);
    EXPECT_LE(lo.x(), -0.5f);
    EXPECT_GE(hi.x(), 3.0f);
    EXPECT_LE(lo.z(), -0.5f);
}

TEST_F(ModelImportTest, ImportTransformGivesTheScaleMatrix) {
    // Scale first, then a quarter turn, as the model cache builds them.
    const glm::mat4 transform =
        glm::scale(glm::rotate(glm::mat4(1.0f), 1.5707964f, glm::vec3(0, 1, 0)), glm::vec3(2, 3, 4));
    std::unique_ptr<Model> model(Model::load(fixtures + "pair.obj", transform));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->getTransform(), transform);
    const glm::mat4 s = model->getScaleMatrix();
    EXPECT_NEAR(s[0][0], 2.0f, 1e-5f);
    EXPECT_NEAR(s[1][1], 3.0f, 1e-5f);
    EXPECT_NEAR(s[2][2], 4.0f, 1e-5f);
    EXPECT_EQ(s[3], glm::vec4(0, 0, 0, 1));
    EXPECT_EQ(s[0][1], 0.0f);
}

TEST_F(ModelImportTest, FailedImportsPrintTheImporterMessageAndGiveNull) {
    const std::string garbage = std::string(KLAV_BINARY_DIR) + "/model_import_garbage.fbx";
    {
        std::ofstream out(garbage, std::ios::binary);
        out << "Kaydara FBX Binary  ";
        for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) & 0xff));
    }
    for (const std::string& path : {fixtures + "does_not_exist.fbx", garbage, std::string()}) {
        testing::internal::CaptureStdout();
        Model* model = Model::load(path, glm::mat4(1.0f));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(model, nullptr) << path;
        delete model;
        ASSERT_EQ(out.rfind("ERROR::ASSIMP::", 0), 0u) << out;
        EXPECT_GT(out.size(), std::string("ERROR::ASSIMP::\n").size()) << "no importer message: " << out;
        EXPECT_EQ(out.back(), '\n');
        EXPECT_EQ(out.find('\n'), out.size() - 1);
    }
    std::remove(garbage.c_str());

    const std::string missing = fixtures + "does_not_exist.obj";
    testing::internal::CaptureStdout();
    EXPECT_EQ(Model::load(missing, glm::mat4(1.0f)), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR::ASSIMP::Unable to open file \"" + missing + "\".\n");
}

// Assimp's material reader crashes on a texture statement before any "newmtl"; a model naming
// such a file by "mtllib" is refused with the import's message. The same statements inside a
// material, other statements before one, and a file that is not named, import.
TEST_F(ModelImportTest, AMaterialFileThatSetsATextureBeforeAnyMaterialIsRefused) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(KLAV_BINARY_DIR) / ("model_import_mtl_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    struct Case {
        const char* what;
        std::string obj;
        const char* mtlName;
        std::string mtl;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"named by mtllib", "mtllib lib.mtl\n" + triangle, "lib.mtl", "map_Kd a.dds\nnewmtl M\n", true},
        {"indented, with options", "mtllib lib.mtl\n" + triangle, "lib.mtl", "# x\n\t map_d -o 1 a.dds\r\n", true},
        {"not named", triangle, "model.mtl", "map_Ka a.dds\n", false},
        {"inside a material", "mtllib lib.mtl\n" + triangle, "lib.mtl", "newmtl M\nmap_Kd a.dds\n", false},
        {"a bump map after a colour", "mtllib lib.mtl\n" + triangle, "lib.mtl", "Kd 1 1 1\nbump a.dds\n", true},
        {"colour and opacity first", "mtllib lib.mtl\n" + triangle, "lib.mtl", "Kd 1 1 1\nd 0.5\nnewmtl M\n", false},
    };
    for (const Case& c : cases) {
        std::ofstream(folder / "model.obj", std::ios::binary) << c.obj;
        std::ofstream(folder / c.mtlName, std::ios::binary) << c.mtl;
        testing::internal::CaptureStdout();
        std::unique_ptr<Model> model(Model::load((folder / "model.obj").string(), glm::mat4(1.0f)));
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.refused) {
            EXPECT_EQ(model, nullptr) << c.what;
            EXPECT_EQ(out, "ERROR::ASSIMP::Material file " + (folder / c.mtlName).string() +
                               " sets a texture before any newmtl\n")
                << c.what;
        } else {
            EXPECT_NE(model, nullptr) << c.what << ": " << out;
        }
        fs::remove(folder / c.mtlName);
    }
    fs::remove_all(folder);
}
