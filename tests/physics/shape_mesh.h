#pragma once
// A mesh that is nothing but a collision shape: bodies need no graphics context.
#include <memory>
#include <utility>

#include <btBulletDynamicsCommon.h>

#include "render/Mesh.h"

class ShapeMesh : public Mesh {
public:
    explicit ShapeMesh(std::unique_ptr<btCollisionShape> shape) : shape(std::move(shape)) {
        collisionGeometry = this->shape.get();
    }

protected:
    void createVertices() override {}
    void createIndices() override {}
    void createNormals() override {}
    void createTexCoords() override {}

private:
    std::unique_ptr<btCollisionShape> shape;
};
