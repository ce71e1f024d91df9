// The terrain mesh on the device and the terrain pass: the index-buffer table, the patches
// of the visible regions with their recycled vertex buffers, and one draw per region.
#include "forest/ForestRender.h"

#include "core/ForestConfig.h"
#include "core/RenderFlags.h"
#include "platform/gfx/Effect.h"
#include "terrain/Terrain.h"

#include <algorithm>
#include <cmath>

// Puts the terrain on the device and draws it. The strips for each level and variant are built
// into one index table, and a pool of vertex buffers is lent to the regions in view. RenderTerrain
// sets up the effect, lets UpdateTerrainBuffers take buffers back and lend them out, and then
// draws each region from its buffer and its entry in the index table. The index table must
// therefore be filled before the first draw. The pool owns the vertex buffers, while the free
// stack, the buffer map and the regions only point at them.
void CForest::BuildTerrainIndexBuffers()
{
    SForestRender& r = RenderState();
    for (int nLevel = 0; nLevel < c_nTerrainLevels; ++nLevel)
    {
        for (int nFlags = 0; nFlags < c_nTerrainVariants; ++nFlags)
        {
            const std::vector<std::uint16_t> vStrip = BuildTerrainStrip(nLevel, nFlags);
            // Each level fills one run of c_nTerrainVariants slots. If there were 16 variants,
            // level 2 with flags 5 would land in slot 37. A region's m_nIndexBuffer is a slot
            // number in this same table.
            r.m_acTerrainIndexBuffers[c_nTerrainVariants * nLevel + nFlags].SetData(
                vStrip.data(), static_cast<unsigned int>(vStrip.size()));
        }
    }
}

const CIndexBuffer& CForest::GetTerrainIndexBuffer(int nEntry)
{
    // A bad entry throws std::out_of_range; a negative one turns into a huge index in the cast and
    // throws as well.
    return RenderState().m_acTerrainIndexBuffers.at(static_cast<std::size_t>(nEntry));
}

namespace
{
// The offsets are written by hand and have to follow the field order of STerrainVertex: 12 bytes
// of position, 4 of colour, two sets of four floats and two sets of two, which end at byte 64. The
// stride comes from sizeof, so a changed struct moves the stride but not the offsets.
void DescribeTerrainBuffer(CVertexBuffer& cBuffer)
{
    constexpr int c_nStride = sizeof(STerrainVertex);
    cBuffer.SetAttribute(VERTEX_ATTRIB_POSITION, 3, VERTEX_ATTRIB_TYPE_FLOAT, c_nStride, 0);
    cBuffer.SetAttribute(VERTEX_ATTRIB_DIFFUSE, 4, VERTEX_ATTRIB_TYPE_UBYTE, c_nStride, 12);
    cBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD0, 4, VERTEX_ATTRIB_TYPE_FLOAT, c_nStride, 16);
    cBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD1, 4, VERTEX_ATTRIB_TYPE_FLOAT, c_nStride, 32);
    cBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD2, 2, VERTEX_ATTRIB_TYPE_FLOAT, c_nStride, 48);
    cBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD3, 2, VERTEX_ATTRIB_TYPE_FLOAT, c_nStride, 56);
}
} // namespace

// Tops the pool up to one buffer for each region and puts the new ones on the free stack. A second
// call adds only what is lacking, so it can follow a growth in regions.
void CForest::ReserveTerrainBuffers()
{
    SForestRender& r = RenderState();
    const std::vector<STerrainVertex> vEmpty(c_nTerrainPatchVertices);
    while (r.m_vpTerrainBuffers.size() < GetRegions().size())
    {
        auto pBuffer = std::make_unique<CVertexBuffer>();
        DescribeTerrainBuffer(*pBuffer);
        pBuffer->SetData(vEmpty.data(), c_nTerrainPatchVertices * sizeof(STerrainVertex), true);
        // The raw pointer is taken before the move empties pBuffer. It stays good when the pool
        // vector grows, because only the unique_ptr moves and not the buffer.
        r.m_vpFreeTerrainBuffers.push_back(pBuffer.get());
        r.m_vpTerrainBuffers.push_back(std::move(pBuffer));
    }
}

// Returns buffers first and lends them out second, so a buffer given up this frame can serve a
// region that came into view in the same frame. A region that stays in view keeps its buffer and
// its patch is not built again.
void CForest::UpdateTerrainBuffers()
{
    SForestRender& r = RenderState();
    const std::uint32_t uiStamp = GetFrameStamp();
    // Buffers of regions that left the view go back on the free stack.
    auto itKeep = std::stable_partition(r.m_vTerrainBufferMap.begin(), r.m_vTerrainBufferMap.end(),
                                        [uiStamp](const auto& e) { return e.second->m_uiFrameStamp == uiStamp; });
    // The partition leaves the departed entries whole behind itKeep, which remove_if would not
    // promise, so they can still be read before the erase.
    for (auto it = itKeep; it != r.m_vTerrainBufferMap.end(); ++it)
    {
        // Without this reset a region coming back into view would look as if it still had a patch,
        // and would draw vertices that now belong to another region.
        it->second->m_pTerrainBuffer = nullptr;
        r.m_vpFreeTerrainBuffers.push_back(it->first);
    }
    r.m_vTerrainBufferMap.erase(itKeep, r.m_vTerrainBufferMap.end());

    for (CTerrainRegion* pRegion : GetVisibleRegions())
    {
        if (pRegion->m_pTerrainBuffer)
            continue;
        CVertexBuffer* pBuffer = nullptr;
        if (!r.m_vpFreeTerrainBuffers.empty())
        {
            pBuffer = r.m_vpFreeTerrainBuffers.back();
            r.m_vpFreeTerrainBuffers.pop_back();
        }
        else
        {
            // With the free stack empty the pool grows by one. The new buffer needs no layout
            // here, since BuildTerrainPatch describes each buffer it fills.
            r.m_vpTerrainBuffers.push_back(std::make_unique<CVertexBuffer>());
            pBuffer = r.m_vpTerrainBuffers.back().get();
        }
        BuildTerrainPatch(*pRegion, *pBuffer);
        pRegion->m_pTerrainBuffer = pBuffer;
        r.m_vTerrainBufferMap.emplace_back(pBuffer, pRegion);
    }
}

// Samples the terrain over the region's rectangle into a scratch array shared by all patches,
// uploads it, and then corrects the region's box and sphere from the heights found. The bounds
// hold the minimum corner in 0 to 2 and the maximum corner in 3 to 5.
void CForest::BuildTerrainPatch(CTerrainRegion& cRegion, CVertexBuffer& cBuffer)
{
    SForestRender& r = RenderState();
    constexpr int c_nStride = sizeof(STerrainVertex);
    DescribeTerrainBuffer(cBuffer);

    if (r.m_vTerrainScratch.empty())
        r.m_vTerrainScratch.resize(c_nTerrainPatchVertices);
    const STerrainRepeats sRepeats{CForestConfig::Tex1Repeat(), CForestConfig::Detail1Repeat(),
                                   CForestConfig::Tex2Repeat(), CForestConfig::Detail2Repeat(),
                                   CForestConfig::Tex3Repeat()};
    float* b = cRegion.m_afBounds;
    const STerrainPatchBounds sHeights = BuildTerrainPatchVertices(
        b[0], b[1], b[3], b[4], g_bShowSeams, sRepeats,
        [](float x, float y) {
            const STerrainSample s = GetTerrainSample(x, y);
            return STerrainPatchSample{s.m_fHeight, s.m_ucLight, s.m_ucBlend};
        },
        r.m_vTerrainScratch.data());
    cBuffer.SetData(r.m_vTerrainScratch.data(), c_nTerrainPatchVertices * c_nStride, true);

    // The patch replaces the region's vertical bounds, with room for the tallest tree.
    b[2] = sHeights.m_fMinZ;
    b[5] = sHeights.m_fMaxZ + GetTallestTree();
    float* s = cRegion.m_afSphere;
    // Both vertical bounds must be final by now. For heights 10 to 30 and a tallest tree of 20,
    // the box runs from 10 to 50 and the sphere's centre goes to 30.
    s[2] = 0.5f * (b[2] + b[5]);
    // Only the centre's height was moved, so the radius reaches from the existing x and y to the
    // maximum corner. It covers the whole box as long as that x and y are the middle of the
    // region. Half sides of 40 and 30 with a half height of 20 give about 53.9.
    const float dx = b[3] - s[0], dy = b[4] - s[1], dz = b[5] - s[2];
    s[3] = std::sqrt(dx * dx + dy * dy + dz * dz);
}

void CForest::RenderTerrain(SFrameStats& sStats)
{
    // Leaving here also skips the buffer update, so regions hold on to their buffers until the
    // next pass that runs.
    if (!(g_uiRenderFlags & 0x0002))
        return;
    SForestRender& r = RenderState();
    CEffect* pEffect = r.m_pEffect;
    CDevice* pDevice = CKelDx9::Device();
    // The fog and light parameters are this frame's before anything fogged is drawn.
    SetupEffect();
    // Has to come before the loop below, which passes over regions that have no buffer.
    UpdateTerrainBuffers();
    pDevice->SetRenderState(D3DRS_FOGENABLE, r.m_bFog ? TRUE : FALSE);

    KEL_CHECK(pEffect->SetFloat("g_fTerrainSaturation", CForestConfig::TerrainSaturation( ) * CForestConfig::GlobalSaturation( )));
    KEL_CHECK(pEffect->SetFloat("g_fGrassSaturation", CForestConfig::GrassSaturation( ) * CForestConfig::GlobalSaturation( )));
    EffectCheck(pEffect->SetTexture("g_texTerrain0", r.m_cGrassTexture.GetTexture()),
                "pEffect->SetTexture(\"g_texTerrain0\", m_cGrassTexture.GetTexture( ))");
    EffectCheck(pEffect->SetTexture("g_texTerrain1", r.m_cRockTexture.GetTexture()),
                "pEffect->SetTexture(\"g_texTerrain1\", m_cRockTexture.GetTexture( ))");
    EffectCheck(pEffect->SetTexture("g_texTerrain2", r.m_cDetailTexture.GetTexture()),
                "pEffect->SetTexture(\"g_texTerrain2\", m_cDetailTexture.GetTexture( ))");
    KEL_CHECK(pEffect->CommitChanges( ));

    UINT uiNumPasses = 0;
    KEL_CHECK(pEffect->SetTechnique("TTerrain"));
    KEL_CHECK(pEffect->Begin(&uiNumPasses, 0));
    KEL_CHECK(pEffect->BeginPass(0));

    const std::vector<CTerrainRegion*>& vVisible = GetVisibleRegions();
    sStats.m_nVisibleRegions = static_cast<int>(vVisible.size());
    for (auto i = vVisible.begin(); i != vVisible.end(); ++i)
    {
        CTerrainRegion* pRegion = *i;
        if (!pRegion->m_pTerrainBuffer)
            continue;
        const CLightmapPlane* pPlane = pRegion->m_pHiResLightmapPlane;
        // The high resolution plane wins when both exist, and it uses its lightmap whole, hence
        // the rectangle from 0 to 1. The low resolution plane covers only a cell of its lightmap.
        if ((g_uiRenderFlags & 0x0020) && pPlane)
        {
            const float afShadowMin[2] = {0.0f, 0.0f};
            const float afShadowMax[2] = {1.0f, 1.0f};
            KEL_CHECK(pEffect->SetFloatArray("g_vShadowMin", afShadowMin, 2));
            KEL_CHECK(pEffect->SetFloatArray("g_vShadowMax", afShadowMax, 2));
            KEL_CHECK(pEffect->SetTexture("g_texTerrainShadow", (*i)->m_pHiResLightmapPlane->m_pLightmap->m_pTexture));
            EffectCheck(pEffect->SetPixelShader("g_psTerrain", r.m_apTerrainPSs[(*i)->m_pHiResLightmapPlane->m_ePlane]),
                        "pEffect->SetPixelShader(\"g_psTerrain\", m_apTerrainPSs[(*i)->m_pHiResLightmapPlane->m_ePlane])");
        }
        else if ((g_uiRenderFlags & 0x0020) && pRegion->m_pLowResLightmapPlane)
        {
            // Half a texel of the plane's own lightmap keeps the filter inside its cell.
            const CLightmapPlane* p = pRegion->m_pLowResLightmapPlane;
            // With a lightmap of 512 texels the inset is about 0.00098, so a cell from 0.25 to 0.5
            // is sampled from about 0.25098 to 0.49902. The max keeps a size of zero from dividing
            // by zero.
            const float fInset = 0.5f / static_cast<float>(std::max(1u, p->m_pLightmap->m_uiSize));
            const float afShadowMin[2] = {p->m_fUlo + fInset, p->m_fVlo + fInset};
            const float afShadowMax[2] = {p->m_fUhi - fInset, p->m_fVhi - fInset};
            KEL_CHECK(pEffect->SetFloatArray("g_vShadowMin", afShadowMin, 2));
            KEL_CHECK(pEffect->SetFloatArray("g_vShadowMax", afShadowMax, 2));
            KEL_CHECK(pEffect->SetTexture("g_texTerrainShadow", (*i)->m_pLowResLightmapPlane->m_pLightmap->m_pTexture));
            EffectCheck(pEffect->SetPixelShader("g_psTerrain", r.m_apTerrainPSs[(*i)->m_pLowResLightmapPlane->m_ePlane]),
                        "pEffect->SetPixelShader(\"g_psTerrain\", m_apTerrainPSs[(*i)->m_pLowResLightmapPlane->m_ePlane])");
        }
        else
        {
            // Unshadowed: the rectangle and shader of the last shadowed draw stay.
            EffectCheck(pEffect->SetTexture("g_texTerrainShadow", WhiteTexture().GetTexture()),
                        "pEffect->SetTexture(\"g_texTerrainShadow\", m_cWhiteTexture.GetTexture( ))");
        }
        // Inside an open pass D3DX holds parameter changes back until they are committed; without
        // this the region would be drawn with the previous region's shadow settings.
        KEL_CHECK(pEffect->CommitChanges( ));
        const CIndexBuffer& cIndices = r.m_acTerrainIndexBuffers[static_cast<std::size_t>(pRegion->m_nIndexBuffer)];
        cIndices.Bind();
        pRegion->m_pTerrainBuffer->Bind();
        sStats.m_nTerrainTriangles += cIndices.Draw(1, -1);
        sStats.m_nDrawCalls += 1;
        sStats.m_nTerrainPatches += 1;
    }

    CTexture::Unbind(1);
    KEL_CHECK(pEffect->EndPass( ));
    KEL_CHECK(pEffect->End( ));
    SetOcclusionTestMode(false);
    // Sampler state lasts beyond the pass, so sampler 2 is handed on with wrap addressing for
    // whatever draws next.
    pDevice->SetSamplerState(2, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    pDevice->SetSamplerState(2, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
}
