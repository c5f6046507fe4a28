#pragma once

#include "components/Components.h"
#include "render/Material.h"
#include "render/Mesh.h"

#include <glm/glm.hpp>

#include <memory>
#include <string>
#include <vector>

struct aiMesh;
struct aiNode;
struct aiScene;

// Pass argument of Model::draw. Only Depth selects the depth behaviour.
enum class RenderPass : int { Color = 0, Depth = 1 };

// A tree of meshes with the materials that draw it, an import transform and the spot lights
// attached to it. One model is shared by every entity that shows it.
class Model {
public:
    // Takes ownership of mesh; keeps its own copies of the materials.
    Model(Mesh* mesh, glm::mat4 transform, std::vector<Material> materials);
    virtual ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Imports a model file; nullptr (after "ERROR::ASSIMP::..." on standard output) on failure.
    static Model* load(const std::string& path, glm::mat4 transform);

    // Draws the whole tree at location (the entity's pose; the model's scale is added here).
    virtual void draw(glm::mat4 location, glm::mat4 viewProjection, RenderPass pass);
    // Material that draws mesh: the mesh's material index, or the first material when the
    // index is out of range; nullptr when the model has no material.
    virtual Material* materialFor(Mesh* mesh);
    // Draws mesh and then, recursively, its children.
    virtual void drawMesh(Mesh* mesh, glm::mat4 location, glm::mat4 viewProjection, RenderPass pass);

    void addMaterial(const Material& material);
    // False when some material's program is not linked.
    bool allProgramsLinked() const;
    // Attaches light, remembering its current position and direction as relative to the model.
    void attachLight(SpotLight* light);
    // Uploads the World's lights of the chosen kinds to every material program.
    void updateLights(bool directional, bool spot, bool point);

    Mesh* getMesh() const { return mesh.get(); }
    const glm::mat4& getTransform() const { return transform; }
    const glm::mat4& getScaleMatrix() const { return scaleMatrix; }
    const std::vector<Material>& getMaterials() const { return materials; }

    // Import transform: bodies start at location * transform, and culling uses it too.
    glm::mat4 transform;
    // The scale factors of transform alone; drawing uses location * scaleMatrix.
    glm::mat4 scaleMatrix{1.0f};
    // Not owned: the lights live in the World's list.
    std::vector<SpotLight*> lights;
    std::unique_ptr<Mesh> mesh;
    std::vector<Material> materials;
};

// One node (a group, no source mesh) or one mesh of an imported file. Node transforms are
// baked into positions and normals; every object gets the convex hull of its own positions
// and of its children's hulls.
class ExternalMesh : public Mesh {
public:
    explicit ExternalMesh(const aiMesh* mesh);
    ~ExternalMesh() override;

    // Builds, sets up and returns the root of the imported tree (the caller owns it).
    static ExternalMesh* fromScene(const aiScene* scene);
    // The node walk: appends node's meshes and a group for the node to this object.
    void processNode(const aiNode* node, const aiScene* scene);

    std::unique_ptr<btConvexHullShape> collisionHull;
    // Valid only during the import; cleared once the tree is set up.
    const aiMesh* sourceMesh = nullptr;

protected:
    void createVertices() override;
    void createIndices() override;
    void createNormals() override;
    void createTexCoords() override;
    void createCollisionGeometry() override;
};
