#pragma once
// Mixes the current state of several wind objects by their blend weights, for example a
// helicopter's local wind into the wind of the trees below it.

#include "wind/Zephra.h"

#include <vector>

class CZephraBlend
{
public:
    // The sources are not owned; call Setup after adding or clearing them.
    void AddSource(const CZephra& cSource) { m_vSources.push_back(&cSource); }
    void ClearSources() { m_vSources.clear(); }
    int GetNumSources() const { return static_cast<int>(m_vSources.size()); }

    // Sizes the outputs for the smallest counts among the sources.
    void Setup();
    // Recomputes matrices and angles from the sources' state; their weights must sum to a
    // positive value. Allocates nothing.
    void Blend();
    // pDirection: 3 floats, the unit vector toward the camera. Allocates nothing.
    void UpdateLeafAngleMatrices(const float* pDirection);

    const float* GetWindMatrix(int nIndex) const;
    const float* GetLeafAngleMatrix(int nIndex) const;
    int GetNumWindMatrices() const { return m_nNumWindMatrices; }
    int GetNumLeafAngles() const { return m_nNumLeafAngles; }
    const float* GetRockAngles() const { return m_vRockAngles.data(); }
    const float* GetRustleAngles() const { return m_vRustleAngles.data(); }

private:
    std::vector<const CZephra*> m_vSources;
    int m_nNumWindMatrices = 0;
    std::vector<float> m_vWindMatrices; // 16 floats each
    int m_nNumLeafAngles = 0;
    std::vector<float> m_vRockAngles;
    std::vector<float> m_vRustleAngles;
    std::vector<float> m_vLeafAngleMatrices; // 16 floats each
};
