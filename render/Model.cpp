#include "render/Model.h"

#include "core/FileRead.h"
#include "core/World.h"
#include "render/Camera.h"
#include "render/GlContext.h"
#include "render/ShaderProgram.h"

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <assimp/DefaultIOSystem.h>
#include <assimp/IOStream.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include <sys/stat.h>

namespace {
// The lines of a text file, without leading blanks or line ends; false when it cannot be read.
bool trimmedLines(const std::filesystem::path& path, std::vector<std::string>& lines) {
    lines.clear();
    std::string text;
    if (!readRegularFile(path.string(), text)) return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        line.erase(0, start == std::string::npos ? line.size() : start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        lines.push_back(line);
    }
    return true;
}

// Assimp's MTL reader writes a texture statement ("map_Kd", "bump" and the like) into the current
// material even before any "newmtl" has made one, and crashes. An OBJ model that names such a
// material file by "mtllib" is refused before the import; the reason, or "".
std::string unreadableMaterialFile(const std::string& objPath) {
    const std::filesystem::path obj(objPath);
    std::vector<std::string> objLines;
    trimmedLines(obj, objLines);
    for (const std::string& line : objLines) {
        if (line.rfind("mtllib", 0) != 0 || line.size() <= 6 || (line[6] != ' ' && line[6] != '\t')) continue;
        const std::size_t name = line.find_first_not_of(" \t", 6);
        if (name == std::string::npos) continue;
        std::filesystem::path library = obj.parent_path() / line.substr(name);
        std::vector<std::string> lines;
        // A material file that cannot be opened makes Assimp read the model's own name
        // with ".mtl" instead.
        if (!trimmedLines(library, lines)) {
            library = objPath.substr(0, objPath.size() - 3) + "mtl";
            trimmedLines(library, lines);
        }
        for (const std::string& statement : lines) {
            if (statement.rfind("newmtl", 0) == 0) break;
            for (const char* texture : {"map_", "bump", "disp", "norm", "refl", "decal"})
                if (statement.rfind(texture, 0) == 0)
                    return "Material file " + library.string() + " sets a texture before any newmtl";
        }
    }
    return "";
}

// A file opened by openRegularFile, for Assimp.
class RegularFileStream : public Assimp::IOStream {
public:
    explicit RegularFileStream(std::FILE* file) : file(file) {}
    ~RegularFileStream() override { std::fclose(file); }
    RegularFileStream(const RegularFileStream&) = delete;
    RegularFileStream& operator=(const RegularFileStream&) = delete;

    size_t Read(void* buffer, size_t size, size_t count) override {
        return count == 0 ? 0 : std::fread(buffer, size, count, file);
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override {
        static_assert(aiOrigin_SET == SEEK_SET && aiOrigin_CUR == SEEK_CUR && aiOrigin_END == SEEK_END);
        return std::fseek(file, static_cast<long>(offset), static_cast<int>(origin)) == 0 ? aiReturn_SUCCESS
                                                                                          : aiReturn_FAILURE;
    }
    size_t Tell() const override { return static_cast<size_t>(std::ftell(file)); }
    // Of the opened file, not of whatever the path names now.
    size_t FileSize() const override {
        struct stat info {};
        return ::fstat(fileno(file), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
    }
    void Flush() override {}

private:
    std::FILE* file;
};

// Assimp's own file system opens whatever the path names: a folder, and a FIFO, on which it
// waits for a writer. This one opens regular files only, the model and the files it names.
class RegularFileSystem : public Assimp::DefaultIOSystem {
public:
    bool Exists(const char* path) const override {
        std::FILE* file = openRegularFile(path);
        if (file == nullptr) return false;
        std::fclose(file);
        return true;
    }
    Assimp::IOStream* Open(const char* path, const char* mode) override {
        // An import only reads.
        if (mode == nullptr || std::strpbrk(mode, "wa+") != nullptr) return nullptr;
        std::FILE* file = openRegularFile(path);
        return file == nullptr ? nullptr : new RegularFileStream(file);
    }
};

bool isObjFile(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".obj";
}

// A program that failed to link takes no uniforms and cannot be used; writing to it would
// only raise GL errors, so it is passed over as if the material had none.
ShaderProgram* usableProgram(const Material& material) {
    ShaderProgram* program = material.getProgram();
    return program != nullptr && program->isLinked() ? program : nullptr;
}
} // namespace

Model::Model(Mesh* mesh, glm::mat4 transform, std::vector<Material> materials)
    : transform(transform), mesh(mesh), materials(std::move(materials)) {
    // Starts at zero: a transform that cannot be decomposed flattens the model.
    glm::vec3 scale(0.0f);
    glm::quat rotation;
    glm::vec3 translation;
    glm::vec3 skew;
    glm::vec4 perspective;
    glm::decompose(transform, scale, rotation, translation, skew, perspective);
    scaleMatrix = glm::mat4(1.0f);
    scaleMatrix[0] *= scale.x;
    scaleMatrix[1] *= scale.y;
    scaleMatrix[2] *= scale.z;
}

Model::~Model() {
    // Root mesh before the materials, the reverse of the default member order.
    mesh.reset();
    materials.clear();
}

void Model::draw(glm::mat4 location, glm::mat4 viewProjection, RenderPass pass) {
    if (pass != RenderPass::Depth) {
        // Without a camera (start-up, tests) the programs keep their previous eye and aspect.
        if (Camera* camera = World::instance().getCamera()) {
            const glm::vec3 eye = camera->getPosition();
            const float aspect = camera->getAspect();
            for (Material& material : materials) {
                if (ShaderProgram* program = usableProgram(material)) {
                    program->setCameraPosition(eye);
                    program->setAspectRatio(aspect);
                }
            }
        }
    }
    drawMesh(mesh.get(), location, viewProjection, pass);
}

Material* Model::materialFor(Mesh* forMesh) {
    if (materials.empty()) {
        return nullptr;
    }
    const unsigned index = forMesh != nullptr ? forMesh->getMaterialIndex() : 0u;
    return index < materials.size() ? &materials[index] : &materials[0];
}

namespace {
// One per context, made at the first depth draw in it. Made during a frame, it goes before
// the window at exit, so its program is deleted while the context still exists.
ShaderProgram* depthProgram() {
    static ContextBound<ShaderProgram> program(&ShaderProgram::createDepth);
    return program.get();
}
} // namespace

void Model::drawMesh(Mesh* target, glm::mat4 location, glm::mat4 viewProjection, RenderPass pass) {
    if (target == nullptr) {
        return;
    }
    const glm::mat4 modelMatrix = location * scaleMatrix;
    if (pass == RenderPass::Depth) {
        if (ShaderProgram* program = depthProgram()) {
            program->use();
            program->setModelMatrix(modelMatrix);
            program->setViewProjection(viewProjection);
        }
    } else if (!materials.empty()) {
        Material* material = materialFor(target);
        ShaderProgram* program = material != nullptr ? usableProgram(*material) : nullptr;
        if (program != nullptr) {
            program->use();
            program->setModelMatrix(modelMatrix);
            program->setViewProjection(viewProjection);
        }
        if (material != nullptr) {
            material->bind();
        }
        for (const SpotLight& light : World::instance().getSpotLights()) {
            if (light.castsShadow) {
                glUniform1i(static_cast<GLint>(UniformLocation::ShadowMap), shadowMapTextureUnit);
                glActiveTexture(GL_TEXTURE0 + shadowMapTextureUnit);
                glBindTexture(GL_TEXTURE_2D, light.shadowDepthTexture);
                break;
            }
        }
    }
    target->draw();
    // Copy: drawing a child must not be disturbed by a change of the list.
    const std::vector<std::shared_ptr<Mesh>> below = target->children;
    for (const auto& child : below) {
        drawMesh(child.get(), location, viewProjection, pass);
    }
}

void Model::addMaterial(const Material& material) { materials.push_back(material); }

bool Model::allProgramsLinked() const {
    for (const Material& material : materials) {
        const ShaderProgram* program = material.getProgram();
        if (program != nullptr && !program->isLinked()) {
            return false;
        }
    }
    return true;
}

void Model::attachLight(SpotLight* light) {
    if (light == nullptr) {
        return;
    }
    lights.push_back(light);
    light->localPosition = light->position;
    light->localDirection = light->direction;
}

void Model::updateLights(bool directional, bool spot, bool point) {
    for (Material& material : materials) {
        ShaderProgram* program = usableProgram(material);
        if (program == nullptr) {
            continue;
        }
        if (directional) {
            program->uploadDirectionalLights();
        }
        if (spot) {
            program->uploadSpotLights();
        }
        if (point) {
            program->uploadPointLights();
        }
    }
}

Model* Model::load(const std::string& path, glm::mat4 transform) {
    if (isObjFile(path)) {
        if (const std::string problem = unreadableMaterialFile(path); !problem.empty()) {
            std::cout << "ERROR::ASSIMP::" << problem << "\n";
            return nullptr;
        }
    }
    Assimp::Importer importer;
    importer.SetIOHandler(new RegularFileSystem);
    const unsigned flags = aiProcess_CalcTangentSpace | aiProcess_JoinIdenticalVertices | aiProcess_Triangulate |
                           aiProcess_FixInfacingNormals | aiProcess_SortByPType | aiProcess_FindInvalidData |
                           aiProcess_GenUVCoords | aiProcess_OptimizeMeshes;
    const aiScene* scene = importer.ReadFile(path, flags);
    if (scene == nullptr || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0) {
        std::cout << "ERROR::ASSIMP::" << importer.GetErrorString() << "\n";
        return nullptr;
    }
    std::unique_ptr<ExternalMesh> root(ExternalMesh::fromScene(scene));
    std::vector<Material> imported;
    if (scene->mMaterials != nullptr) {
        imported.reserve(scene->mNumMaterials);
        for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
            imported.emplace_back(scene->mMaterials[i]);
        }
    }
    return new Model(root.release(), transform, std::move(imported));
}

// ---- ExternalMesh ----

ExternalMesh::ExternalMesh(const aiMesh* mesh) : sourceMesh(mesh) {
    if (mesh != nullptr) {
        materialIndex = mesh->mMaterialIndex;
    }
}

ExternalMesh::~ExternalMesh() = default;

namespace {
// The scene goes with the importer; nothing may keep pointing into it.
void forgetSource(Mesh* mesh) {
    if (auto* external = dynamic_cast<ExternalMesh*>(mesh)) {
        external->sourceMesh = nullptr;
    }
    for (const auto& child : mesh->children) {
        if (child) {
            forgetSource(child.get());
        }
    }
}
} // namespace

ExternalMesh* ExternalMesh::fromScene(const aiScene* scene) {
    auto* root = new ExternalMesh(nullptr);
    if (scene != nullptr && scene->mRootNode != nullptr) {
        root->processNode(scene->mRootNode, scene);
    }
    root->setUp();
    forgetSource(root);
    return root;
}

void ExternalMesh::processNode(const aiNode* node, const aiScene* scene) {
    if (node == nullptr || scene == nullptr) {
        return;
    }
    const glm::mat4 accumulated = localTransform * toGlm(node->mTransformation);
    const std::string name(node->mName.C_Str(), node->mName.length);
    if (name == "Arm Root" || name == "Arm Root.002") {
        return;
    }
    for (unsigned k = 0; k < node->mNumMeshes; ++k) {
        const unsigned index = node->mMeshes[k];
        if (scene->mMeshes == nullptr || index >= scene->mNumMeshes) {
            continue; // a broken file; never read past the scene's meshes
        }
        auto child = std::make_shared<ExternalMesh>(scene->mMeshes[index]);
        child->localTransform = accumulated;
        child->parent = this;
        children.push_back(std::move(child));
    }
    auto group = std::make_shared<ExternalMesh>(nullptr);
    group->localTransform = accumulated;
    group->parent = this;
    for (unsigned c = 0; c < node->mNumChildren; ++c) {
        group->processNode(node->mChildren[c], scene);
    }
    children.push_back(std::move(group));
}

void ExternalMesh::createVertices() {
    if (sourceMesh == nullptr || sourceMesh->mVertices == nullptr) {
        return;
    }
    vertices.reserve(vertices.size() + sourceMesh->mNumVertices);
    for (unsigned i = 0; i < sourceMesh->mNumVertices; ++i) {
        const aiVector3D& p = sourceMesh->mVertices[i];
        const glm::vec4 q = localTransform * glm::vec4(p.x, p.y, p.z, 1.0f);
        vertices.emplace_back(q.x, q.y, q.z);
    }
}

void ExternalMesh::createIndices() {
    indices.clear();
    indexCount = 0;
    if (sourceMesh == nullptr || sourceMesh->mFaces == nullptr) {
        return;
    }
    const unsigned vertexCount = static_cast<unsigned>(vertices.size());
    indices.reserve(3u * sourceMesh->mNumFaces);
    for (unsigned f = 0; f < sourceMesh->mNumFaces; ++f) {
        const aiFace& face = sourceMesh->mFaces[f];
        // Points and lines (kept in meshes of their own) are not drawn as triangles; a face
        // that names a missing vertex is dropped rather than drawn from outside the buffer.
        if (face.mNumIndices < 3 || face.mIndices == nullptr || face.mIndices[0] >= vertexCount ||
            face.mIndices[1] >= vertexCount || face.mIndices[2] >= vertexCount) {
            continue;
        }
        indices.push_back(face.mIndices[0]);
        indices.push_back(face.mIndices[1]);
        indices.push_back(face.mIndices[2]);
    }
    indexCount = static_cast<std::uint32_t>(indices.size());
}

void ExternalMesh::createNormals() {
    if (sourceMesh == nullptr || sourceMesh->mNormals == nullptr) {
        return;
    }
    const glm::mat3 normalMatrix(glm::transpose(glm::inverse(localTransform)));
    normals.reserve(normals.size() + sourceMesh->mNumVertices);
    for (unsigned i = 0; i < sourceMesh->mNumVertices; ++i) {
        const aiVector3D& n = sourceMesh->mNormals[i];
        const glm::vec3 turned = normalMatrix * glm::vec3(n.x, n.y, n.z);
        const float length = glm::length(turned);
        normals.push_back(length > 0.0f ? turned / length : turned);
    }
}

void ExternalMesh::createTexCoords() {
    if (sourceMesh == nullptr || sourceMesh->mTextureCoords[0] == nullptr) {
        return;
    }
    texCoords.reserve(texCoords.size() + sourceMesh->mNumVertices);
    for (unsigned i = 0; i < sourceMesh->mNumVertices; ++i) {
        const aiVector3D& t = sourceMesh->mTextureCoords[0][i];
        texCoords.emplace_back(t.x, t.y);
    }
}

void ExternalMesh::createCollisionGeometry() {
    std::vector<glm::vec3> points = vertices;
    for (const auto& child : children) {
        const btConvexHullShape* hull = child ? child->getConvexHull() : nullptr;
        if (hull == nullptr || hull->getNumPoints() == 0) {
            continue;
        }
        const btVector3* stored = hull->getUnscaledPoints();
        for (int i = 0; i < hull->getNumPoints(); ++i) {
            points.emplace_back(stored[i].x(), stored[i].y(), stored[i].z());
        }
    }
    if (points.empty()) {
        return;
    }
    collisionHull = cookConvexHull(points);
    collisionGeometry = collisionHull.get();
}
