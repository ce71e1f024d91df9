#pragma once
// A mesh species (rocks and other props): its models by level of detail, and its shadow
// caster data from the first level's box.

#include "render/MeshModel.h"
#include "render/ShadowCaster.h"

#include <memory>
#include <vector>

class CMeshSpecies : public CShadowCaster
{
public:
    explicit CMeshSpecies(int nIndex) : CShadowCaster(KIND_MESH, nIndex) {}

    // Loads one level's model; a file that is not a mesh model ends the program naming it.
    CMeshModel& AddLevel(const std::string& strPath);
    // The first level's first group as seen from the sun, in the pixel shader the caller set
    // (black).
    void RenderIntoLightmap() override;

    const std::vector<std::unique_ptr<CMeshModel>>& GetLevels() const { return m_vpLevels; }

private:
    std::vector<std::unique_ptr<CMeshModel>> m_vpLevels;
};
