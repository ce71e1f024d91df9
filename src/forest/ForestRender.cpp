// The forest's device objects, the per-frame effect parameters and the forest's side of the
// shadows (pools, and the stamps its instances give).
#include "forest/ForestRender.h"

#include "core/DataPath.h"
#include "core/ForestConfig.h"
#include "platform/gfx/Effect.h"
#include "render/Tree.h"
#include "render/ShadowCaster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Holds the forest's device-side state and runs the work done with it at load, per frame and per
// shadow. The state is created lazily by RenderState, so the setters work before
// InitDeviceObjects. Loading runs in a fixed order: effect, textures, index buffers, terrain
// shaders, species shadow images, lightmap pools, then the low-resolution region lightmaps, which
// draw those images through the pools. SetupEffect copies configuration, light, wind and fog
// values into the effect. CForestShadows turns instances into stamps that point into its shared
// footprint list, so one set of stamps must be drawn before the next is collected.
SForestRender::~SForestRender()
{
    // The effect must not keep a shader that goes away with the forest.
    if (m_pEffect && m_apTerrainPSs[0])
        m_pEffect->SetPixelShader("g_psTerrain", nullptr);
    for (CGfxPixelShader*& pShader : m_apTerrainPSs)
    {
        // A slot is still null if its shader was not compiled before the forest went away.
        if (pShader)
            pShader->Release();
        pShader = nullptr;
    }
}

// Defined where SForestRender is a complete type, because std::default_delete cannot delete an
// incomplete one. This lets the owning pointer be declared with only a forward declaration.
void CForest::SForestRenderDeleter::operator()(SForestRender* pRender) const
{
    std::default_delete<SForestRender>()(pRender);
}

SForestRender& CForest::RenderState()
{
    // The pointer made by make_unique has the default deleter, which does not convert to
    // SForestRenderDeleter, so ownership is handed over through release and reset.
    if (!m_pRender)
        m_pRender.reset(std::make_unique<SForestRender>().release());
    return *m_pRender;
}

CTexture& CForest::WhiteTexture()
{
    // Built at the first call and shared by all forests. As a static it outlives each forest's
    // SForestRender and is destroyed only at program exit.
    static CTexture s_cWhiteTexture;
    return s_cWhiteTexture;
}

// An empty function turns tracing off, since SForestRender::Trace tests it before calling.
void CForest::SetPassTrace(std::function<void(const char*, int)> fnTrace)
{
    RenderState().m_fnPassTrace = std::move(fnTrace);
}

void CForest::SetEffect(CEffect* pEffect) { RenderState().m_pEffect = pEffect; }
void CForest::SetFogEnabled(bool bOn) { RenderState().m_bFog = bOn; }
// The getters are const and do not create the state. Without it they report the defaults of
// SForestRender, fog on here and alpha blending off below, so keep the two in step.
bool CForest::GetFogEnabled() const { return !m_pRender || m_pRender->m_bFog; }
void CForest::SetAlphaBlend(bool bOn) { RenderState().m_bAlphaBlend = bOn; }
bool CForest::GetAlphaBlend() const { return m_pRender && m_pRender->m_bAlphaBlend; }

void CForest::SetFogRange(float fStart, float fEnd)
{
    RenderState().m_fFogStart = fStart;
    RenderState().m_fFogEnd = fEnd;
}

// Copies three floats, so the caller's array need not outlive the call. SetupEffect reads the
// third one for the height fog, so set the position before it runs.
void CForest::SetCameraPosition(const float* pPosition)
{
    float* p = RenderState().m_afCameraPos;
    p[0] = pPosition[0];
    p[1] = pPosition[1];
    p[2] = pPosition[2];
}

void CForest::InitDeviceObjects()
{
    SForestRender& r = RenderState();
    // The species renderer's effect, made here when no tree species made it.
    if (!r.m_pEffect)
        r.m_pEffect = CTree::CreateEffect();
    // Replaces a fog range set before loading with the configured one. A caller that wants another
    // range must set it after this method.
    SetFogRange(CForestConfig::FogStart(), CForestConfig::FogEnd());
    // The sky box belongs to the application, which loads it with the visibility distance.
    Progress(0.9f + 1.0f / 90.0f);

    r.m_cGrassTexture.Load(DataFilePath(CForestConfig::Tex1Filename()).c_str());
    r.m_cRockTexture.Load(DataFilePath(CForestConfig::Tex2Filename()).c_str());
    r.m_cSelfShadowTexture.Load(DataFilePath("/CompositeShadowMap.dds").c_str());
    Progress(0.9f + 2.0f / 90.0f);

    BuildTerrainIndexBuffers();
    ReserveTerrainBuffers();
    Progress(0.9f + 3.0f / 90.0f);

    WhiteTexture().Load(DataFilePath("/white.dds").c_str());
    CTree::SetWhiteTexture(WhiteTexture().GetTexture());
    // Two triangles per quad over four consecutive vertices: quad 1 starts at vertex 4 and gives
    // 4, 5, 6 and 4, 6, 7. The last quad, 10920, ends at vertex 43683, which still fits a 16-bit
    // index.
    std::vector<std::uint16_t> vQuads(static_cast<std::size_t>(c_nSharedQuads) * 6);
    for (int q = 0; q < c_nSharedQuads; ++q)
    {
        const std::uint16_t v = static_cast<std::uint16_t>(4 * q);
        const std::uint16_t aQuad[6] = {v, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + 2),
                                        v, static_cast<std::uint16_t>(v + 2), static_cast<std::uint16_t>(v + 3)};
        std::copy(aQuad, aQuad + 6, vQuads.begin() + 6 * q);
    }
    r.m_cQuadIndexBuffer.SetData(vQuads.data(), static_cast<unsigned int>(vQuads.size()));
    // The grass field is set up by its own renderer.
    Progress(0.9f + 4.0f / 90.0f);

    const char* const aszTerrainShaders[3] = {"TerrainRedPS", "TerrainGreenPS", "TerrainBluePS"};
    for (int n = 0; n < 3; ++n)
    {
        // Compiled only into an empty slot, so a repeated call neither compiles again nor loses a
        // shader that the destructor has to release.
        if (!r.m_apTerrainPSs[n])
            r.m_apTerrainPSs[n] = CompileEffectPixelShader(aszTerrainShaders[n]);
    }
    // Until a shadowed region chooses one, the terrain reads the red plane.
    EffectCheck(r.m_pEffect->SetPixelShader("g_psTerrain", r.m_apTerrainPSs[0]),
                "pEffect->SetPixelShader(\"g_psTerrain\", m_apTerrainPSs[0])");
    Progress(0.9f + 5.0f / 90.0f);

    CTree::LeafTexture().Load(DataFilePath("/CompositeLeafMap.dds").c_str());
    // The brush texture is optional: with no name configured it stays unloaded.
    if (!CForestConfig::GrassTexture().empty())
        r.m_cBrushTexture.Load(DataFilePath(CForestConfig::GrassTexture()).c_str());
    Progress(0.9f + 6.0f / 90.0f);

    // Shadow images of every tree species, then every mesh species; then the pools and a
    // low-resolution lightmap for every region.
    const unsigned uiLightmapSize = CForestConfig::ShadowRes();
    // The images must be painted before any region lightmap, because AddStamp takes the species'
    // shadow texture as it is at that moment. They are a quarter of the lightmap size on a side,
    // for example 256 for a lightmap of 1024.
    for (const auto* pList : {&GetTreeSpecies(), &GetMeshSpecies()})
    {
        for (const std::unique_ptr<CShadowCaster>& pCaster : *pList)
            PaintShadowImage(*pCaster, uiLightmapSize / 4);
    }
    // SForestRender owns the pools; SetLightmapCalls gets a plain pointer to them, which goes
    // stale if m_pShadows is replaced without setting it again. ReservePools sizes the pools only
    // when they exist, so they are made first.
    r.m_pShadows = std::make_unique<CForestShadows>(uiLightmapSize, CForestConfig::ShadowLowRes());
    SetLightmapCalls(r.m_pShadows.get());
    ReservePools();
    for (CTerrainRegion& cRegion : GetRegions())
    {
        // If the pool gives no plane, RenderRegionLightmap returns at once and the region is left
        // without a low-resolution lightmap.
        cRegion.m_pLowResLightmapPlane = r.m_pShadows->AllocateLowResPlane();
        r.m_pShadows->RenderRegionLightmap(*this, cRegion, cRegion.m_pLowResLightmapPlane);
    }
    Progress(0.9f + 7.0f / 90.0f);

    LoadWind();
    Progress(0.9f + 8.0f / 90.0f);
}

// Finds upper limits for what can be near the camera at once, by supposing the camera in each
// region in turn and counting what could then be in range. Distances are shortened by the slack,
// so the counts may be too high but not too low. ReservePools sizes its pools from the result. An
// empty grid gives the default bounds.
CForest::SNearBounds CForest::NearBounds() const
{
    SNearBounds sBounds;
    const int n = m_nRegionsPerSide;
    if (m_vRegions.empty() || n <= 0)
        return sBounds;
    // A camera anywhere in region i is within half a diagonal (and a foot for rounding) of
    // its centre; one beside the terrain is nearer to nothing than its nearest point on it.
    const float fSlack = m_fRegionSize * 0.70710678f + 1.0f;
    // Beyond this distance no region can pass the tests below, so the window in regions follows
    // from it. With regions of 100, a reach of 1000 and a largest radius of 80, the slack is
    // 71.71, fReach is 1151.71 and nWindow is 12 + 1 = 13. A region size of zero cannot be divided
    // by, so the window is then the whole grid.
    const float fReach = std::max(m_fFarLod, m_fMeshCutoff) + m_fLargestRegionRadius + fSlack;
    const int nWindow = m_fRegionSize > 0.0f ? static_cast<int>(std::ceil(fReach / m_fRegionSize)) + 1 : n;
    const auto Flat = [](const float* a, const float* b) { return std::hypot(a[0] - b[0], a[1] - b[1]); };
    for (const CTerrainRegion& ri : m_vRegions)
    {
        const float* c = ri.m_afSphere;
        SNearBounds sHere;
        // The window is clamped to the grid, so regions at the border look at fewer neighbours.
        for (int cx = std::max(0, ri.m_nColumn - nWindow); cx <= std::min(n - 1, ri.m_nColumn + nWindow); ++cx)
            for (int ry = std::max(0, ri.m_nRow - nWindow); ry <= std::min(n - 1, ri.m_nRow + nWindow); ++ry)
            {
                // Regions are stored column by column: with n = 4, column 2 and row 1 are at index
                // 9. The order of m_vRegions must stay so.
                const CTerrainRegion& rj = m_vRegions[static_cast<std::size_t>(cx) * n + ry];
                // The least flat distance from a camera in region ri to the sphere of rj: centre
                // to centre, less the camera's slack and the sphere's radius. It can be negative,
                // as for the region itself. Height is left out, which can only make the distance
                // smaller and the count larger.
                const float fDistance = Flat(c, rj.m_afSphere) - fSlack - rj.m_afSphere[3];
                if (fDistance < m_fFarLod)
                {
                    ++sHere.m_uiRegions;
                    // The comparison adds 1 or 0. Single trees are tested by position, because a
                    // region in range can still hold trees that are out of range.
                    for (const CTreeInstance* p : rj.m_vTrees)
                        sHere.m_uiTrees += Flat(c, p->m_afPos) - fSlack < m_fFarLod;
                }
                // Tested apart from the tree range, since the mesh cutoff may be larger or smaller
                // than m_fFarLod.
                if (fDistance < m_fMeshCutoff)
                    for (const CMeshInstance* p : rj.m_vMeshes)
                    {
                        const auto& v =
                            m_vMeshData[static_cast<std::size_t>(p->m_pSpecies->GetIndex())].m_vLodDistances;
                        // A species without LOD distances has no limit of its own, so its meshes
                        // count whenever their region is within the cutoff. Otherwise the last
                        // distance of the list decides.
                        sHere.m_uiMeshes += v.empty() || Flat(c, p->m_afPos) - fSlack < v.back();
                    }
            }
        // The three maxima are taken separately and may come from different regions, so together
        // they need not describe one real camera position.
        sBounds.m_uiRegions = std::max(sBounds.m_uiRegions, sHere.m_uiRegions);
        sBounds.m_uiTrees = std::max(sBounds.m_uiTrees, sHere.m_uiTrees);
        sBounds.m_uiMeshes = std::max(sBounds.m_uiMeshes, sHere.m_uiMeshes);
    }
    return sBounds;
}

// Takes the pools' memory at load, so that moving the camera need not allocate. The loops only
// fill up to the wanted number, so a second call adds just what is lacking.
void CForest::ReservePools()
{
    SForestRender& r = RenderState();
    const SNearBounds sBounds = NearBounds();
    std::printf("- pools for at most %zu near regions, %zu near trees, %zu meshes in view\n", sBounds.m_uiRegions,
                sBounds.m_uiTrees, sBounds.m_uiMeshes);
    // Mesh planes stay with the meshes' own free list once taken, tree planes go back to the
    // pool: together never more than the most trees and the most meshes at once.
    if (r.m_pShadows)
        r.m_pShadows->Reserve(sBounds.m_uiTrees + sBounds.m_uiMeshes, sBounds.m_uiRegions);
    // The free list holds plain pointers to objects owned by m_vp3dData. They stay valid when that
    // vector grows, because only the unique_ptrs move and not the STree3dData.
    while (m_vp3dData.size() < sBounds.m_uiTrees)
    {
        m_vp3dData.push_back(std::make_unique<STree3dData>());
        m_vFree3dData.push_back(m_vp3dData.back().get());
    }
    // Every region with trees can be far and in view at once (from high above): a billboard
    // buffer for each, each with room for the largest region's.
    std::size_t uiRegionsWithTrees = 0, uiLargest = 0;
    for (const CTerrainRegion& cRegion : m_vRegions)
        if (!cRegion.m_vTrees.empty())
        {
            ++uiRegionsWithTrees;
            uiLargest = std::max(uiLargest, cRegion.m_vBillboardData.size());
        }
    // With no billboard bytes in any region there is nothing to size a buffer by, so none are
    // made.
    if (uiLargest == 0)
        return;
    // Zero bytes that serve only as source data, so each buffer is created at its full size before
    // a region fills it.
    const std::vector<unsigned char> vEmpty(uiLargest);
    while (r.m_vpBillboardBuffers.size() < uiRegionsWithTrees)
    {
        r.m_vpBillboardBuffers.push_back(MakeBillboardBuffer());
        r.m_vpBillboardBuffers.back()->SetData(vEmpty.data(), static_cast<unsigned int>(uiLargest), true);
        r.m_vpFreeBillboardBuffers.push_back(r.m_vpBillboardBuffers.back().get());
    }
}

// Renders one species' shadow image and hands its texture and surfaces to the caster. If the
// rendering fails, the caster's pointers stay as they were and the new image is dropped.
void CForest::PaintShadowImage(CShadowCaster& cCaster, unsigned uiSize)
{
    SForestRender& r = RenderState();
    auto pImage = std::make_unique<CLightmap>();
    const float* pMin = cCaster.GetBoxMin();
    const float* pMax = cCaster.GetBoxMax();
    if (!RenderCasterLightmap(pMin, pMax, cCaster.GetKind() == CShadowCaster::KIND_MESH, uiSize, r.m_pEffect,
                              [&cCaster]() { cCaster.RenderIntoLightmap(); }, *pImage))
        return;
    // Copy the members before the move below, which leaves pImage null. The CLightmap itself is
    // kept in m_vpShadowImages for as long as the render state lives.
    cCaster.m_pShadowTexture = pImage->m_pTexture;
    cCaster.m_pShadowSurface = pImage->m_pSurface;
    cCaster.m_pShadowRenderToSurface = pImage->m_pRenderToSurface;
    r.m_vpShadowImages.push_back(std::move(pImage));
}

// Loads the shared effect parameters from the current settings. It needs the effect, so
// InitDeviceObjects or SetEffect must have come first.
void CForest::SetupEffect()
{
    SForestRender& r = RenderState();
    CEffect* pEffect = r.m_pEffect;
    const float fGlobal = CForestConfig::GlobalSaturation();
    // The global saturation scales the ambient light as well as the three saturations below: an
    // ambient of 0.5 with a saturation of 0.8 gives 0.4 in each channel.
    const float fAmbient = CForestConfig::GlobalAmbient() * fGlobal;
    const float afAmb[3] = {fAmbient, fAmbient, fAmbient};
    KEL_CHECK(pEffect->SetFloatArray("g_vGlobalAmbient", afAmb, 3));

    // Only the first light record is used. Its values are read as three triples in the order
    // position, diffuse, ambient, and each gets a fourth component of 1.
    const float* pLight = GetLightTable().m_asRecords[0].m_afValues;
    const D3DXVECTOR4 vLightPosition(pLight[0], pLight[1], pLight[2], 1.0f);
    const D3DXVECTOR4 vLightDiffuse(pLight[3], pLight[4], pLight[5], 1.0f);
    const D3DXVECTOR4 vLightAmbient(pLight[6], pLight[7], pLight[8], 1.0f);
    KEL_CHECK(pEffect->SetVector("g_vLightPosition", &vLightPosition));
    KEL_CHECK(pEffect->SetVector("g_vLightAmbient", &vLightAmbient));
    KEL_CHECK(pEffect->SetVector("g_vLightDiffuse", &vLightDiffuse));

    KEL_CHECK(pEffect->SetFloat("g_fBranchSaturation", CForestConfig::BranchSaturation( ) * CForestConfig::GlobalSaturation( )));
    KEL_CHECK(pEffect->SetFloat("g_fLeafSaturation", CForestConfig::LeafSaturation( ) * CForestConfig::GlobalSaturation( )));
    KEL_CHECK(pEffect->SetFloat("g_fFrondSaturation", CForestConfig::FrondSaturation( ) * CForestConfig::GlobalSaturation( )));

    EffectCheck(pEffect->SetTexture("g_texCompositeShadowMap", r.m_cSelfShadowTexture.GetTexture()),
                "pEffect->SetTexture(\"g_texCompositeShadowMap\", m_cSelfShadowTexture.GetTexture( ))");
    EffectCheck(pEffect->SetTexture("g_texCompositeLeafMap", CTree::LeafTexture().GetTexture()),
                "pEffect->SetTexture(\"g_texCompositeLeafMap\", CTree::LeafTexture( ).GetTexture( ))");

    // Sines and cosines of the wind phase keep both offsets within 0.005 either way, however large
    // the phase grows. At phase 0 they are 0 and 0.005.
    const float p = GetWindPhase();
    const float afSelfShadowMotion[2] = {std::cos(0.05f * p) * std::sin(0.075f * p) * 0.005f,
                                         std::cos(0.1f * p) * 0.005f};
    KEL_CHECK(pEffect->SetFloatArray("g_vSelfShadowMotion", afSelfShadowMotion, 2));

    // A fog range of zero length would divide by zero in the shaders: give it one foot.
    const float afFog[2] = {r.m_fFogStart,
                            std::fabs(r.m_fFogEnd - r.m_fFogStart) < 1.0f ? r.m_fFogStart + 1.0f : r.m_fFogEnd};
    // Half the terrain height, the configured multiplier and the camera's height, in the order in
    // which the shaders receive them.
    const float afHeightFog[3] = {CForestConfig::TerrainHeight() * 0.5f, CForestConfig::FogHeightMultiplier(),
                                  r.m_afCameraPos[2]};
    KEL_CHECK(pEffect->SetFloatArray("g_vFogParams", afFog, 2));
    KEL_CHECK(pEffect->SetFloatArray("g_vHeightFogParams", afHeightFog, 3));
    // In D3DX effects, values set while a pass is open reach the device only with CommitChanges,
    // so this has to follow the last parameter.
    KEL_CHECK(pEffect->CommitChanges( ));
}

// ---------------------------------------------------------------------------------------

CForestShadows::CForestShadows(unsigned uiLightmapSize, unsigned uiLowResCell)
    : m_cObjectPool(uiLightmapSize / 16, uiLightmapSize / 16, uiLightmapSize / 16, false, 1),
      m_cHiResPool(uiLightmapSize, uiLightmapSize, uiLightmapSize, false),
      m_cLowResPool(uiLowResCell, uiLowResCell, uiLightmapSize, true)
{
}

// Appends one stamp that points at the footprint just stored. If m_vFootprints grew past its
// reserved capacity, it would reallocate and leave the earlier stamps pointing at freed memory, so
// a new caller must reserve for its largest possible count first.
void CForestShadows::AddStamp(const CForestInstance& cInstance, std::vector<SShadowStamp>& vStamps)
{
    // Footprints are kept until the stamps are drawn; the caller reserved room for them.
    m_vFootprints.push_back(cInstance.GetShadowFootprint());
    SShadowStamp s;
    s.m_pImage = cInstance.InstanceOf()->m_pShadowTexture;
    s.m_pFootprint = m_vFootprints.back().data();
    s.m_afPosition[0] = cInstance.m_afPos[0];
    s.m_afPosition[1] = cInstance.m_afPos[1];
    s.m_afPosition[2] = cInstance.m_afPos[2];
    vStamps.push_back(s);
}

void CForestShadows::CollectRegionStamps(const CTerrainRegion& cRegion, std::vector<SShadowStamp>& vStamps)
{
    // Stamps and footprints are cleared together, since the old stamps point into the footprints.
    // A list collected earlier must therefore not be drawn after this.
    vStamps.clear();
    m_vFootprints.clear();
    m_vFootprints.reserve(cRegion.m_vTrees.size() + cRegion.m_vMeshes.size() + cRegion.m_vShadowOverlaps.size());
    for (const CTreeInstance* p : cRegion.m_vTrees)
        AddStamp(*p, vStamps);
    for (const CMeshInstance* p : cRegion.m_vMeshes)
        AddStamp(*p, vStamps);
    for (const CForestInstance* p : cRegion.m_vShadowOverlaps)
        AddStamp(*p, vStamps);
}

// Collects only the casters that can darken one instance. An instance without a region gets an
// empty list, and its lightmap is then drawn without stamps.
void CForestShadows::CollectObjectStamps(const CForestInstance& cInstance, std::vector<SShadowStamp>& vStamps)
{
    vStamps.clear();
    m_vFootprints.clear();
    const CTerrainRegion* pRegion = cInstance.m_pRegion;
    if (!pRegion)
        return;
    // Room for all three lists, though the walk usually takes fewer: the upper limit is what keeps
    // the footprint pointers valid.
    m_vFootprints.reserve(pRegion->m_vTrees.size() + pRegion->m_vMeshes.size() + pRegion->m_vShadowOverlaps.size());
    float afL[3];
    CShadows::LightDirection(afL);
    // Only the sign of the light's x component chooses the end to start from. Zero counts as +x.
    const bool bSunAlongPlusX = afL[0] >= 0.0f;
    const float fOx = cInstance.m_afPos[0];
    // The lists run by decreasing x. Shadows fall away from the sun, so only casters on the
    // sun's side can reach the object: walk in from that end and stop at the object's x
    // (the overlap list 15 feet before it); skip casters whose shadow ends short of it.
    auto walk = [&](const auto& vList, float fMargin) {
        const std::size_t n = vList.size();
        for (std::size_t k = 0; k < n; ++k)
        {
            // With the sun along +x the walk goes from the largest x down, otherwise from the
            // smallest up, so the casters furthest towards the sun come first.
            const CForestInstance* p = bSunAlongPlusX ? vList[k] : vList[n - 1 - k];
            // The instance is in its own region's list and must not stamp its shadow onto itself.
            if (p == &cInstance)
                continue;
            const float x = p->m_afPos[0];
            const std::array<float, 8> f = p->GetShadowFootprint();
            if (bSunAlongPlusX)
            {
                // Stopping here relies on the sorted lists; in an unsorted list casters would be
                // lost. With the object at x = 100, trees and meshes end the walk at x <= 100 and
                // overlaps at x <= 115. In the other direction the limits are x >= 100 and x >=
                // 85.
                if (x <= fOx + fMargin)
                    break;
                // Skips the caster but walks on, since the next one may throw a longer shadow. For
                // an object at 100 and a caster at 140 with f[4] = 10, f[0] = -50 gives 90 against
                // 110 and the caster stays, while f[0] = -20 gives 120 and it is skipped.
                if (x + f[0] > f[4] + fOx)
                    continue;
            }
            else
            {
                if (x >= fOx - fMargin)
                    break;
                if (x + f[0] < f[4] + fOx)
                    continue;
            }
            AddStamp(*p, vStamps);
        }
    };
    walk(pRegion->m_vTrees, 0.0f);
    walk(pRegion->m_vMeshes, 0.0f);
    walk(pRegion->m_vShadowOverlaps, 15.0f);
}

// Draws the instance's shadow into the plane it already holds; an instance without a plane is left
// alone. The stamps go through the shared m_vStamps, so calls must not overlap.
void CForestShadows::RenderShadowsOntoObject(CForest&, CForestInstance& cInstance)
{
    CLightmapPlane* pPlane = cInstance.m_pLightmapPlane;
    if (!pPlane)
        return;
    CollectObjectStamps(cInstance, m_vStamps);
    // Six floats, the minimum corner followed by the maximum corner, which is why the second
    // pointer is three further on.
    const std::array<float, 6> afBox = cInstance.GetBoundingBox();
    if (!CShadows::RenderShadowsOntoObject(afBox.data(), afBox.data() + 3, cInstance.m_afPos, m_vStamps, *pPlane))
    {
        // The plane still shows its previous owner's shadow: go without one.
        m_cObjectPool.ReleasePlane(pPlane);
        // The released plane can be handed to another instance, so this one must forget it.
        cInstance.m_pLightmapPlane = nullptr;
    }
}

// Draws the shadows of a whole region into the given plane, which need not be one the region
// holds: InitDeviceObjects passes the low-resolution plane, and other callers may pass a
// high-resolution one.
void CForestShadows::RenderRegionLightmap(CForest&, CTerrainRegion& cRegion, CLightmapPlane* pPlane)
{
    if (!pPlane)
        return;
    CollectRegionStamps(cRegion, m_vStamps);
    // Only the horizontal extent is passed on: entries 0 and 1 are one corner's x and y, 3 and 4
    // the other's, and the heights at 2 and 5 are skipped.
    const float* b = cRegion.m_afBounds;
    CShadows::RenderRegionLightmap(b[0], b[1], b[3], b[4], m_vStamps, *pPlane);
}
