// The mesh pass: every visible mesh instance at the level its distance picks, through the
// standard or bump-mapped mesh technique, switching techniques only when the level's model
// needs the other one.
#include "forest/ForestRender.h"

#include "core/ForestConfig.h"
#include "core/RenderFlags.h"
#include "platform/gfx/Effect.h"
#include "render/MeshModel.h"
#include "render/ShadowCaster.h"

#include <cmath>

// Draws the visible mesh instances one by one: camera distance picks a level, the kind of that
// level's model picks the technique, the instance's place, scale and shade go into the shared
// effect, and the model then draws itself. The technique and the effect parameters outlive each
// turn of the loop, so whatever an instance needs has to be set before its Draw. At the end the
// technique goes back to 0, both in CMeshModel and in the render state's copy.
void CForest::RenderMeshes(SFrameStats& sStats)
{
    SForestRender& r = RenderState();
    CDevice* pDevice = CKelDx9::Device();
    CEffect* pEffect = r.m_pEffect;
    pDevice->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    pDevice->SetVertexShader(nullptr);
    pDevice->SetPixelShader(nullptr);

    const float* q = r.m_afCameraPos;
    for (const CMeshInstance* iMesh : GetVisibleMeshes())
    {
        const SMeshSpeciesData& sData = GetMeshData(iMesh->InstanceOf()->GetIndex());
        const float dx = iMesh->m_afPos[0] - q[0], dy = iMesh->m_afPos[1] - q[1], dz = iMesh->m_afPos[2] - q[2];
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        std::size_t uiLevel = 0;
        // Each distance is the far limit of its level and the limit itself belongs to the next
        // one. With limits 50 and 120, d = 49 gives level 0, d = 50 gives level 1, and d = 120
        // runs off the end.
        while (uiLevel < sData.m_vLodDistances.size() && !(sData.m_vLodDistances[uiLevel] > d))
            ++uiLevel;
        // Past the last limit the instance is not drawn or counted. The two lists may differ in
        // length, so both are checked before the model is read.
        if (uiLevel >= sData.m_vLodDistances.size() || uiLevel >= sData.m_vpLodModels.size() ||
            !sData.m_vpLodModels[uiLevel])
            continue;
        CMeshModel& cModel = *sData.m_vpLodModels[uiLevel];
        const int nKind = cModel.GetKind();
        const bool bBump = nKind == CMeshModel::KIND_BUMP_COLORS || nKind == CMeshModel::KIND_BUMP_FRAME;
        CMeshModel::SetMeshTechnique(pEffect, bBump ? 2 : 1);
        r.m_nMeshTechnique = CMeshModel::GetMeshTechnique();

        const CLightmapPlane* pPlane = iMesh->m_pLightmapPlane;
        if (pPlane && (g_uiRenderFlags & 0x1000))
        {
            EffectCheck(pEffect->SetTexture("g_texProjectedShadowMap", pPlane->m_pLightmap->m_pTexture),
                        "pEffect->SetTexture(\"g_texProjectedShadowMap\", iMesh->m_pLightmapPlane->m_pLightmap->m_pTexture)");
            EffectCheck(pEffect->SetMatrix("g_matProjectedShadowMatrix", &pPlane->m_matProjection),
                        "pEffect->SetMatrix(\"g_matProjectedShadowMatrix\", &iMesh->m_pLightmapPlane->m_matProjection)");
        }
        else
        {
            EffectCheck(pEffect->SetTexture("g_texProjectedShadowMap", WhiteTexture().GetTexture()),
                        "pEffect->SetTexture(\"g_texProjectedShadowMap\", CForest::WhiteTexture( ).GetTexture( ))");
        }
        const D3DXVECTOR4 vOffset(iMesh->m_afPos[0], iMesh->m_afPos[1], iMesh->m_afPos[2], 0.0f);
        // The low byte of the billboard colour becomes a shade from 0 to 1; 128 gives about 0.502.
        KEL_CHECK(pEffect->SetFloat("g_fTerrainShade", (iMesh->GetBillboardColor( ) & 0xff) / 255.0f));
        KEL_CHECK(pEffect->SetFloat("g_fMeshScale", iMesh->GetScale( )));
        KEL_CHECK(pEffect->SetVector("g_vTreeOffset", &vOffset));
        EffectCheck(pEffect->SetFloat("g_fMeshSaturation", sData.m_fSaturation * CForestConfig::GlobalSaturation()),
                    "pEffect->SetFloat(\"g_fMeshSaturation\", m_fSaturation * CForestConfig::GlobalSaturation( ))");
        const int nTriangles = cModel.Draw(pEffect, false);
        sStats.m_nDrawCalls += 1;
        sStats.m_nMeshesDrawn += 1;
        sStats.m_nMeshTriangles += nTriangles;
    }
    CMeshModel::SetMeshTechnique(pEffect, 0);
    r.m_nMeshTechnique = 0;
    pDevice->SetVertexShader(nullptr);
    pDevice->SetPixelShader(nullptr);
    pDevice->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
}
