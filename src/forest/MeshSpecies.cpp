#include "forest/MeshSpecies.h"

#include "core/ErrorReport.h"

CMeshModel& CMeshSpecies::AddLevel(const std::string& strPath)
{
    auto pModel = std::make_unique<CMeshModel>();
    if (!pModel->Load(strPath.c_str(), false))
        FatalError("Failed to load model [%s]: not a mesh model file", strPath.c_str());
    m_vpLevels.push_back(std::move(pModel));
    return *m_vpLevels.back();
}

void CMeshSpecies::RenderIntoLightmap()
{
    if (!m_vpLevels.empty())
        m_vpLevels.front()->Draw(nullptr, false);
}
