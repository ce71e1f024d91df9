// The forest's grass pass: the field's set-up over the terrain, the shared effect
// parameters, the grass wind clock and the draw with the regions' lightmaps.
#include "forest/Forest.h"
#include "forest/ForestRender.h"

#include "core/ForestConfig.h"
#include "grass/Grass.h"
#include "platform/gfx/Effect.h"
#include "render/Shadows.h"
#include "terrain/Terrain.h"
#include "wind/Zephra.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// The forest's regions as the grass pass sees them.
class CGrassTerrain : public IGrassTerrain
{
public:
    explicit CGrassTerrain(CForest& cForest) : m_cForest(cForest) {}
    int LocateTerrainRegion(float fX, float fY) const override
    {
        const float afPoint[3] = {fX, fY, 0.0f};
        int nColumn = 0, nRow = 0;
        m_cForest.LocateRegion(afPoint, nColumn, nRow);
        return c_nRegionsPerSide * nColumn + nRow;
    }
    bool TerrainRegionShadow(int nRegion, CGfxTexture*& pTexture, int& nPlane, float afMin[2],
                             float afMax[2]) const override
    {
        const CTerrainRegion& cRegion = m_cForest.GetRegions()[nRegion];
        const CLightmapPlane* pPlane = cRegion.m_pHiResLightmapPlane;
        if (!pPlane || !pPlane->m_pLightmap || !pPlane->m_pLightmap->m_pTexture)
            return false;
        pTexture = pPlane->m_pLightmap->m_pTexture;
        nPlane = pPlane->m_ePlane;
        afMin[0] = cRegion.m_afBounds[0];
        afMin[1] = cRegion.m_afBounds[1];
        afMax[0] = cRegion.m_afBounds[3];
        afMax[1] = cRegion.m_afBounds[4];
        return afMax[0] > afMin[0] && afMax[1] > afMin[1];
    }

private:
    CForest& m_cForest;
};
} // namespace

void CForest::SGrassDeleter::operator()(CPratumWrapper* pGrass) const
{
    std::default_delete<CPratumWrapper>()(pGrass);
}

void CForest::InitGrass()
{
    // Populate has given the field its grid over the terrain.
    CPratumRT::SetLodParams(CForestConfig::GrassFarLod(), CForestConfig::GrassFadeLod());
    m_pGrass.reset(std::make_unique<CPratumWrapper>().release());
    m_pGrass->CreateRegions();
}

void CForest::RenderGrass(SFrameStats& sStats, bool bShadows)
{
    if (!m_pGrass || !m_pRender)
        return;
    SForestRender& r = *m_pRender;
    CEffect* pEffect = r.m_pEffect;
    CDevice* pDevice = CKelDx9::Device();
    KEL_CHECK(pEffect->SetTexture("g_texGrass", r.m_cBrushTexture.GetTexture( )));
    m_pGrass->UpdateRegions();

    r.m_cBrushTexture.Bind(0);
    pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    pDevice->SetRenderState(D3DRS_ALPHAREF, 102);
    pDevice->SetRenderState(D3DRS_FOGENABLE, r.m_bFog ? TRUE : FALSE);
    LightingOff();

    const std::array<float, 16> afVector = UnitizedBillboard();
    KEL_CHECK(pEffect->SetVectorArray("g_avUnitizedBillboard", reinterpret_cast<const D3DXVECTOR4*>(afVector.data()), 4));
    float fFarLod = 0.0f, fShrink = 0.0f;
    CPratumRT::GetLodParams(fFarLod, fShrink);
    KEL_CHECK(pEffect->SetFloat("g_fFarLOD", fFarLod));
    KEL_CHECK(pEffect->SetFloat("g_fShrinkTransitionLength", fShrink));
    KEL_CHECK(pEffect->SetFloatArray("g_vGlobalWindDirection", CPratumWrapper::GetWindDirection( ), 3));

    // Grass wind clock: the strongest of the first third of the winds, and a helicopter
    // flying low near the camera, speed up the sway.
    const float fDt = std::max(m_fTime - m_fLastGrassPassTime, 0.0f);
    float fWind = 0.0f;
    for (int i = 0; i < c_nNumWindObjects / 3; ++i)
        fWind = std::max(fWind, m_acWind[i].GetEffectiveStrength());
    const float fAboveGround = m_afHelicopter[2] - GetTerrainSample(m_afHelicopter[0], m_afHelicopter[1]).m_fHeight;
    const float* pCamera = CPratumRT::CameraPosition();
    const float dx = m_afHelicopter[0] - pCamera[0], dy = m_afHelicopter[1] - pCamera[1],
                dz = m_afHelicopter[2] - pCamera[2];
    m_fGrassTime += GrassTimeStep(fDt, fWind, fAboveGround, std::sqrt(dx * dx + dy * dy + dz * dz));
    const float fGrassTime = m_fGrassTime;
    KEL_CHECK(pEffect->SetFloat("g_fGlobalTime", fGrassTime));
    m_fLastGrassPassTime = m_fTime;
    KEL_CHECK(pEffect->SetFloat("g_fGlobalWindEffectPeriod", 0.1f));

    // Saturation and ambient of the grass shaders are the effect's, set with the frame's
    // other parameters (SetupEffect).
    m_pGrass->Render(sStats, pEffect, CGrassTerrain(*this), r.m_bAlphaBlend, bShadows);

    CTexture::Unbind(1);
    pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}
