// Loading the species of the environment, and what the scene asks of a tree renderer.
#include "forest/Forest.h"

#include "core/DataPath.h"
#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "forest/MeshSpecies.h"
#include "render/Tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Returns the largest GetHeight() among the tree species, or 0 when the environment names none;
// mesh species do not count towards it. Trees come first, then meshes.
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
        // The raw pointer is taken before std::move empties pTree. The move hands over ownership
        // without moving the tree itself, so the pointer stays good.
        sData.m_pTree = pTree.get();
        AddTreeSpecies(std::move(pTree), sData);
    }
    // The downcast relies on the entries of m_vTreeSpecies being CTree objects, as those added
    // above are. Another kind of species in that list would make it undefined behaviour.
    for (const auto& pSpecies : m_vTreeSpecies)
        static_cast<CTree*>(pSpecies.get())->DeleteTransientData();

    const std::vector<SMeshSpec>& vMeshes = CForestConfig::MeshSpecs();
    for (size_t j = 0; j < vMeshes.size(); ++j)
    {
        const SMeshSpec& sSpec = vMeshes[j];
        if (sSpec.m_vLods.empty())
        {
            Warning("Mesh species %zu has no levels of detail (lod_filename); it is left out", j + 1);
            continue;
        }
        // Indices follow the kept species, so a dropped one leaves no hole.
        auto pMesh = std::make_unique<CMeshSpecies>(static_cast<int>(m_vMeshSpecies.size()));
        SMeshSpeciesData sData;
        for (const SMeshLod& sLod : sSpec.m_vLods)
        {
            // The address can be kept because CMeshSpecies holds each model through a unique_ptr:
            // neither a growing level list nor the later move of pMesh relocates the model. Models
            // and distances are pushed in pairs, so index n means the same level in both lists.
            sData.m_vpLodModels.push_back(&pMesh->AddLevel(DataFilePath(sLod.m_strFilename)));
            sData.m_vLodDistances.push_back(sLod.m_fDistance);
        }
        pMesh->SetBoundingBox(sData.m_vpLodModels.front()->GetBoundingBox());
        pMesh->m_fMinElevation = sSpec.m_fMinElevation;
        pMesh->m_fMaxElevation = sSpec.m_fMaxElevation;
        pMesh->m_fSpacing = sSpec.m_fSpacing;
        pMesh->m_fMaxSlope = sSpec.m_fMaxSlope;
        sData.m_fFrequency = sSpec.m_fFrequency;
        sData.m_afScale[0] = sSpec.m_fScaleMin;
        sData.m_afScale[1] = sSpec.m_fScaleMax;
        sData.m_fSaturation = sSpec.m_fSaturation;
        AddMeshSpecies(std::move(pMesh), sData);
    }
    return fTallest;
}

void CForest::SetTreeLod(int nSpecies, float fLod)
{
    // A species without a tree is skipped. nSpecies itself is not range-checked, so it must be a
    // valid index into m_vTreeData.
    if (CTree* pTree = m_vTreeData[static_cast<size_t>(nSpecies)].m_pTree)
        pTree->GetRuntime().SetLodLevel(fLod);
}

void CForest::WriteBillboardVertices(const CTreeInstance& cTree, int nBillboard, unsigned char* pDest) const
{
    const CTree* pTree = m_vTreeData[static_cast<size_t>(cTree.m_pSpecies->GetIndex())].m_pTree;
    if (!pTree)
    {
        // With no tree to ask, the billboard becomes zero bytes: four identical corners, a quad
        // without area. Half of c_nBillboardBytesPerTree is one billboard's share, which should
        // equal the four vertices copied below.
        std::memset(pDest, 0, c_nBillboardBytesPerTree / 2);
        return;
    }
    STreeDrawInstance sInstance;
    std::copy(cTree.m_afPos, cTree.m_afPos + 3, sInstance.m_afPosition);
    sInstance.m_uiBillboardColor = cTree.GetBillboardColor();
    SBillboardVertex asVertices[4];
    pTree->WriteBillboardVertices(sInstance, nBillboard, asVertices);
    // Copying from a local array means pDest needs no particular alignment, just room for four
    // vertices.
    std::memcpy(pDest, asVertices, sizeof asVertices);
}
