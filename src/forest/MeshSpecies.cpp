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
    // Only the first level's strips: the caller's black pixel shader must stay set, so the
    // model's own draw (which sets its material and clears the shader) is not used.
    if (m_vpLevels.empty() || m_vpLevels.front()->m_vGroups.empty())
        return;
    const CMeshModel& cModel = *m_vpLevels.front();
    CKelDx9::Device()->SetVertexShader(nullptr);
    cModel.GetVertexBuffer().Bind();
    cModel.GetIndexBuffer(0).Bind();
    cModel.GetIndexBuffer(0).Draw(1);
}
