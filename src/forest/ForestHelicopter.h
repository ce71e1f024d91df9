#pragma once
// The helicopter's collision with the forest: its probe points against the collision objects
// of the trees its downwash reaches and against the meshes of the near visible regions.

#include "render/Helicopter.h"

class CForest;

class CForestHelicopterCollider : public IHelicopterCollider
{
public:
    explicit CForestHelicopterCollider(const CForest& rForest) : m_rForest(rForest) {}
    bool CollideHelicopter(const double* pOld, double* pNew, const std::array<std::array<float, 3>, 6>& aProbes,
                           float* pBounce, const float* pBounceIn, float fDistance) override;

private:
    const CForest& m_rForest;
};
