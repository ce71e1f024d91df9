// Loading the species of the environment, and what the scene asks of a tree renderer.
#include "forest/Forest.h"

#include "core/DataPath.h"
#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "render/Tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

float CForest::LoadSpecies()
{
    std::printf("loading trees...\n");
    const std::vector<STreeSpec>& vTrees = CForestConfig::TreeSpecs();
    if (vTrees.size() > static_cast<size_t>(c_nMaxTreeSpecies))
        FatalError("The environment names %zu tree species; at most %d are supported", vTrees.size(),
                   c_nMaxTreeSpecies);
    float fTallest = 0.0f;
    for (size_t i = 0; i < vTrees.size(); ++i)
    {
        const STreeSpec& sSpec = vTrees[i];
        auto pTree = std::make_unique<CTree>(static_cast<int>(i));
        pTree->m_bDoubleSidedFronds = sSpec.m_bManipulateFrondNormals;
        pTree->Load(DataFilePath(sSpec.m_strFilename).c_str());
        pTree->m_fMaxSlope = sSpec.m_fMaxSlope;
        pTree->m_fSink = sSpec.m_fSink;
        fTallest = std::max(fTallest, pTree->GetHeight());
        pTree->GetRuntime().SetStoredValues(m_fNearLod, m_fFarLod);
        STreeSpeciesData sData;
        sData.m_fFrequency = sSpec.m_fFrequency;
        sData.m_fSink = sSpec.m_fSink;
        sData.m_bFrondNormals = sSpec.m_bManipulateFrondNormals;
        sData.m_pTree = pTree.get();
        AddTreeSpecies(std::move(pTree), sData);
    }
    for (const auto& pSpecies : m_vTreeSpecies)
        static_cast<CTree*>(pSpecies.get())->DeleteTransientData();
    if (vTrees.empty() && CForestConfig::MeshSpecs().empty())
        Warning("The environment defines no tree or mesh species");
    return fTallest;
}

void CForest::SetTreeLod(int nSpecies, float fLod)
{
    if (CTree* pTree = m_vTreeData[static_cast<size_t>(nSpecies)].m_pTree)
        pTree->GetRuntime().SetLodLevel(fLod);
}

void CForest::WriteBillboardVertices(const CTreeInstance& cTree, int nBillboard, unsigned char* pDest) const
{
    const CTree* pTree = m_vTreeData[static_cast<size_t>(cTree.m_pSpecies->GetIndex())].m_pTree;
    if (!pTree)
    {
        std::memset(pDest, 0, c_nBillboardBytesPerTree / 2);
        return;
    }
    STreeDrawInstance sInstance;
    std::copy(cTree.m_afPos, cTree.m_afPos + 3, sInstance.m_afPosition);
    sInstance.m_uiBillboardColor = cTree.GetBillboardColor();
    SBillboardVertex asVertices[4];
    pTree->WriteBillboardVertices(sInstance, nBillboard, asVertices);
    std::memcpy(pDest, asVertices, sizeof asVertices);
}
