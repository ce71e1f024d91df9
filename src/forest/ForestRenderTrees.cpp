// The tree passes: branches, fronds, leaves (two sweeps: the forest's wind, then the trees in
// the helicopter's downwash) and billboards (far regions from prebuilt buffers, the near
// billboard list in one buffer, and the transition billboards of near trees).
#include "forest/ForestRender.h"

#include "core/ForestConfig.h"
#include "core/RenderFlags.h"
#include "platform/gfx/Effect.h"
#include "render/Tree.h"

#include <algorithm>
#include <cstring>

namespace
{
// What the species renderer reads of an instance.
STreeDrawInstance DrawInstance(const CTreeInstance& cTree)
{
    STreeDrawInstance s;
    std::copy(cTree.m_afPos, cTree.m_afPos + 3, s.m_afPosition);
    // A tree without 3D data leaves the level and the shading as the struct was constructed, and a
    // tree without a lightmap plane does the same for the shadow fields.
    if (const STree3dData* p = cTree.Get3dData())
    {
        s.m_fLod = p->m_fLod;
        s.m_fTerrainShading = p->m_fTerrainShading;
    }
    if (const CLightmapPlane* pPlane = cTree.m_pLightmapPlane)
    {
        s.m_pShadowMap = pPlane->m_pLightmap->m_pTexture;
        // This points into the plane itself, so the result is good only while the plane lives. The
        // passes use it for one tree's draws and then drop it.
        s.m_pShadowMatrix = &pPlane->m_matProjection;
    }
    s.m_uiBillboardColor = cTree.GetBillboardColor();
    return s;
}

// Sets g_amWindMatrices (and for leaves g_amLeafAngleMatrices) from a wind source, element by
// element for every matrix the source has.
template <class TWind>
void UploadWind(const TWind& cWind, int nMatrices, int nLeafAngles, bool bLeaves)
{
    CEffect* pEffect = CTree::GetEffect();
    for (int i = 0; i < nMatrices; ++i)
    {
        // The cast takes the source's floats as a D3DXMATRIX without converting, so a wind source
        // must store 16 floats in that order. A failed call ends in FatalError.
        if (FAILED(pEffect->SetMatrix(pEffect->GetParameterElement("g_amWindMatrices", static_cast<UINT>(i)),
                                      reinterpret_cast<const D3DXMATRIX*>(cWind.GetWindMatrix(i)))))
            FatalError("%s", "CTree::GetEffect( )->SetMatrix(CTree::GetEffect( )->GetParameterElement(\"g_amWindMatrices\", "
                             "i), reinterpret_cast<const D3DXMATRIX*>(pZephra->GetWindMatrix(i)))");
    }
    // Branches and fronds stop here; the leaf angle matrices are sent for leaves alone.
    if (!bLeaves)
        return;
    for (int i = 0; i < nLeafAngles; ++i)
    {
        if (FAILED(pEffect->SetMatrix(pEffect->GetParameterElement("g_amLeafAngleMatrices", static_cast<UINT>(i)),
                                      reinterpret_cast<const D3DXMATRIX*>(cWind.GetLeafAngleMatrix(i)))))
            FatalError("%s", "CTree::GetEffect( )->SetMatrix(CTree::GetEffect( )->GetParameterElement("
                             "\"g_amLeafAngleMatrices\", i), reinterpret_cast<const D3DXMATRIX*>("
                             "pZephra->GetLeafAngleMatrix(i)))");
    }
}
} // namespace

CTree* CForest::FirstTreeRenderer() const
{
    // Any species renderer begins and ends the shared techniques.
    for (std::size_t s = 0; s < GetTreeSpecies().size(); ++s)
    {
        // A species may have no renderer, so gaps are stepped over. Null comes back only when no
        // species has one, and the branch, frond and leaf passes then return before touching the
        // effect.
        if (CTree* pTree = GetTreeData(static_cast<int>(s)).m_pTree)
            return pTree;
    }
    return nullptr;
}

void CForest::SetDownwashEnabled(bool bOn) { RenderState().m_bDownwash = bOn; }
// Answers false while there is no render state, so a const caller can ask at any time.
bool CForest::GetDownwashEnabled() const { return m_pRender && m_pRender->m_bDownwash; }

// Sends one tree's wind to the effect: the downwash blend when downwash is on and the tree has
// one, otherwise the wind object the tree is assigned to. The matrices are shared effect
// parameters, so this has to run before each tree's draw. The leaf pass makes the same choice by
// splitting its trees into two sweeps.
void CForest::UploadInstanceWind(const CTreeInstance& cTree, bool bLeaves)
{
    if (GetDownwashEnabled() && cTree.m_pDownwash)
    {
        const CZephraBlend& cBlend = cTree.m_pDownwash->m_cBlend;
        UploadWind(cBlend, cBlend.GetNumWindMatrices(), cBlend.GetNumLeafAngles(), bLeaves);
        return;
    }
    const CZephra& cWind = GetWindObject(GetWindIndex(cTree));
    UploadWind(cWind, cWind.GetNumBuiltMatrices(), cWind.GetNumBuiltLeafAngles(), bLeaves);
}

// Runs the tree passes in a fixed order, each behind its own bit of g_uiRenderFlags: branches,
// fronds, leaves, billboards. Camera, effect parameters and downwash are brought up to date first
// because the passes read them.
void CForest::RenderTrees(SFrameStats& sStats, const float* pCameraPos, const float* pCameraDir)
{
    SForestRender& r = RenderState();
    CDevice* pDevice = CKelDx9::Device();
    SetCameraPosition(pCameraPos);
    SetupEffect();
    if (r.m_bDownwash)
        UpdateDownwash(pCameraPos);

    // Stage 1 carries the self-shadow texture through the branch and frond passes only, and is
    // emptied and its texture transform switched off before the leaves.
    r.m_cSelfShadowTexture.Bind(1);
    pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    pDevice->SetRenderState(D3DRS_FOGENABLE, r.m_bFog ? TRUE : FALSE);
    if (g_uiRenderFlags & 0x0008)
        RenderBranchPass(sStats);
    if (g_uiRenderFlags & 0x0100)
        RenderFrondPass(sStats);
    CTexture::Unbind(1);
    pDevice->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    if (g_uiRenderFlags & 0x0004)
        RenderLeafPass(sStats);
    if (g_uiRenderFlags & 0x0010)
    {
        // The camera is set for the whole runtime, not for one species, and must be in place
        // before the billboard pass asks the species for billboard geometry.
        CArbolixRT::SetCamera(pCameraPos, pCameraDir);
        RenderBillboardPass(sStats);
    }
    pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
}

// Opens the shared technique once through whichever species has a renderer, then sets textures
// once for each species and wind once for each tree. The place of a list in the visible trees is
// the species number, so the same s finds both the trees and their renderer.
void CForest::RenderBranchPass(SFrameStats& sStats)
{
    CDevice* pDevice = CKelDx9::Device();
    const std::vector<std::vector<CTreeInstance*>>& vVisible = GetVisibleTrees();
    CTree* pFirst = FirstTreeRenderer();
    if (!pFirst)
        return;
    pFirst->BeginBranches(false, false);
    LightingOff();
    pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    for (std::size_t s = 0; s < vVisible.size(); ++s)
    {
        CTree* pTree = GetTreeData(static_cast<int>(s)).m_pTree;
        // Checked before the textures are set, so a species with nothing to draw costs no state
        // changes.
        if (!pTree || !pTree->m_bHasBranches || vVisible[s].empty())
            continue;
        RenderState().Trace("branches", static_cast<int>(s));
        pTree->SetBranchTextures(false);
        for (const CTreeInstance* pInstance : vVisible[s])
        {
            UploadInstanceWind(*pInstance, false);
            pTree->DrawBranches(DrawInstance(*pInstance), 100, sStats);
        }
    }
    CTexture::Unbind(2);
    CTree::EndPass();
}

// Works like the branch pass, with the frond material set once for each species and the wind sent
// before each tree.
void CForest::RenderFrondPass(SFrameStats& sStats)
{
    CDevice* pDevice = CKelDx9::Device();
    const std::vector<std::vector<CTreeInstance*>>& vVisible = GetVisibleTrees();
    CTree* pFirst = FirstTreeRenderer();
    if (!pFirst)
        return;
    pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    pFirst->BeginFronds(false, false);
    pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    for (std::size_t s = 0; s < vVisible.size(); ++s)
    {
        CTree* pTree = GetTreeData(static_cast<int>(s)).m_pTree;
        if (!pTree || !pTree->m_bHasFronds || vVisible[s].empty())
            continue;
        RenderState().Trace("fronds", static_cast<int>(s));
        pTree->SetFrondMaterial(false);
        for (const CTreeInstance* pInstance : vVisible[s])
        {
            UploadInstanceWind(*pInstance, false);
            pTree->DrawFronds(DrawInstance(*pInstance), 100, sStats);
        }
    }
    // Fronds are drawn with one winding culled; culling is switched off again for the passes that
    // follow.
    pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    CTree::EndPass();
}

// Draws leaves in two sweeps so that trees with still leaves can share one set of leaf tables for
// each species, while trees in the downwash need tables of their own. Each sweep opens and closes
// the shared technique itself.
void CForest::RenderLeafPass(SFrameStats& sStats)
{
    SForestRender& r = RenderState();
    CDevice* pDevice = CKelDx9::Device();
    CEffect* pEffect = CTree::GetEffect();
    const std::vector<std::vector<CTreeInstance*>>& vVisible = GetVisibleTrees();
    CTree* pFirst = FirstTreeRenderer();
    if (!pFirst)
        return;
    KEL_CHECK(pEffect->SetFloat("g_fLeafSaturation", CForestConfig::LeafSaturation( ) * CForestConfig::GlobalSaturation( )));
    pFirst->BeginLeaves(false, false);
    pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pDevice->SetRenderState(D3DRS_FOGENABLE, r.m_bFog ? TRUE : FALSE);
    if (r.m_bAlphaBlend)
    {
        pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        pDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    }
    pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);

    // First sweep: every tree outside an active downwash, still leaves (the shaders rock them).
    const bool bDownwash = r.m_bDownwash;
    const float afZero[6] = {0, 0, 0, 0, 0, 0};
    for (std::size_t s = 0; s < vVisible.size(); ++s)
    {
        CTree* pTree = GetTreeData(static_cast<int>(s)).m_pTree;
        if (!pTree || !pTree->m_bHasLeaves || vVisible[s].empty())
            continue;
        r.Trace("leaves", static_cast<int>(s));
        // The runtime belongs to the species and may still hold the strength of a downwash tree
        // from an earlier frame. Strength and angles are zeroed before the leaf tables are set,
        // and the second sweep keeps the same order.
        pTree->GetRuntime().SetWindStrength(0.0f, afZero, afZero, 6);
        pTree->SetLeafTables();
        for (const CTreeInstance* pInstance : vVisible[s])
        {
            // Left for the second sweep, so no tree's leaves are drawn twice. With downwash off
            // the pointer is ignored and the tree is drawn here.
            if (bDownwash && pInstance->m_pDownwash)
                continue;
            const CZephra& cWind = GetWindObject(GetWindIndex(*pInstance));
            UploadWind(cWind, cWind.GetNumBuiltMatrices(), cWind.GetNumBuiltLeafAngles(), true);
            pTree->DrawLeaves(DrawInstance(*pInstance), sStats);
        }
    }
    CTree::EndPass();

    // Second sweep: the trees in the downwash, each with the blend's angles.
    if (!bDownwash || GetDownwashTrees().empty())
        return;
    // The first sweep has closed its pass, so the technique must be opened again.
    pFirst->BeginLeaves(false, false);
    for (std::size_t s = 0; s < vVisible.size(); ++s)
    {
        CTree* pTree = GetTreeData(static_cast<int>(s)).m_pTree;
        if (!pTree || !pTree->m_bHasLeaves || vVisible[s].empty())
            continue;
        r.Trace("downwash leaves", static_cast<int>(s));
        pTree->SetLeafTables();
        for (CTreeInstance* pInstance : vVisible[s])
        {
            SDownwashWind* pDownwash = pInstance->m_pDownwash;
            if (!pDownwash)
                continue;
            const CZephraBlend& cBlend = pDownwash->m_cBlend;
            // Without a base wind the strength is zero, though the blend's angles are still passed
            // on.
            float fStrength = pDownwash->m_pBase ? pDownwash->m_pBase->GetEffectiveStrength() : 0.0f;
            if (STree3dData* p = pInstance->Get3dData())
            {
                // Slot 0 takes this draw's strength and slot 1 the one before it; copying has to
                // come first or the older value is lost.
                p->m_afUnused[1] = p->m_afUnused[0];
                p->m_afUnused[0] = fStrength;
            }
            pTree->GetRuntime().SetWindStrength(fStrength, cBlend.GetRockAngles(), cBlend.GetRustleAngles(),
                                                cBlend.GetNumLeafAngles());
            // The tables are set again for each tree, after its strength and angles have gone into
            // the runtime shared by the species. Leaving this out would keep the tables set before
            // the loop.
            pTree->SetLeafTables();
            UploadWind(cBlend, cBlend.GetNumWindMatrices(), cBlend.GetNumLeafAngles(), true);
            pTree->DrawLeaves(DrawInstance(*pInstance), sStats);
        }
    }
    CTree::EndPass();
}

// Fills the effect's billboard arrays, which the shader indexes by species and corner. Each array
// of texture coordinates and alpha values has two halves, one for each billboard, with room for
// eight species: species 3, corner 2 of the second billboard goes to entry 4 * 3 + 2 + 32 = 46,
// and its alpha to 3 + 8 = 11. A species number of 8 or more would run into the other half.
void CForest::SetBillboardConstants()
{
    CEffect* pEffect = CTree::GetEffect();
    TreeGeometry sGeometry;
    for (std::size_t s = 0; s < GetTreeSpecies().size(); ++s)
    {
        CTree* pTree = GetTreeData(static_cast<int>(s)).m_pTree;
        if (!pTree)
            continue;
        CArbolixRT& cRuntime = pTree->GetRuntime();
        const float fLod = cRuntime.GetLodLevel();
        // The geometry is read at level 0 for each species, and the runtime's own level is put
        // back afterwards, so the query leaves it unchanged.
        cRuntime.SetLodLevel(0.0f);
        cRuntime.GetGeometry(sGeometry, CArbolixRT::BillboardGeometryFlag);
        cRuntime.SetLodLevel(fLod);
        const BillboardGeometry* apBillboards[2] = {&sGeometry.m_sBillboard0, &sGeometry.m_sBillboard1};
        for (int b = 0; b < 2; ++b)
        {
            // A billboard the species lacks gets zero corners and alpha 0, which fails the
            // alpha reference: it is never seen.
            const BillboardGeometry& g = *apBillboards[b];
            const bool bValid = g.m_pTexCoords && g.m_pCoords;
            for (int k = 0; k < 4; ++k)
            {
                const UINT uiEntry = static_cast<UINT>(4 * s + k);
                const float afTex[2] = {bValid ? g.m_pTexCoords[2 * k] : 0.0f, bValid ? g.m_pTexCoords[2 * k + 1] : 0.0f};
                KEL_CHECK(pEffect->SetFloatArray(pEffect->GetParameterElement("g_avBillboardTexCoords", uiEntry + 32 * b), afTex, 2));
                // One set of corners is stored for each species, taken from the first billboard.
                // The second one differs only in texture coordinates and alpha.
                if (b == 0)
                {
                    // w: how much the species' crown brightens in sun, for the billboard's light.
                    const D3DXVECTOR4 vCorner(bValid ? g.m_pCoords[3 * k] : 0.0f, bValid ? g.m_pCoords[3 * k + 1] : 0.0f,
                                              bValid ? g.m_pCoords[3 * k + 2] : 0.0f, pTree->m_fCrownSunGain);
                    KEL_CHECK(pEffect->SetVector(pEffect->GetParameterElement("g_avBillboardCoords", uiEntry), &vCorner));
                }
            }
            // The factor is 1/185, so a test value of 70 gives alpha 1, 162.5 gives 0.5 and 255
            // gives 0: the higher the test value, the fainter the billboard.
            const float fAlpha = bValid ? 1.0f - (g.m_fAlphaTestValue - 70.0f) * 0.0054054055f : 0.0f;
            KEL_CHECK(pEffect->SetFloat(pEffect->GetParameterElement("g_afBillboardAlphaValues", static_cast<UINT>(s + 8 * b)), fAlpha));
        }
    }
    KEL_CHECK(pEffect->SetFloat("g_fBillboardSaturation", CForestConfig::GlobalSaturation( ) * CForestConfig::BillboardSaturation( )));
    // The caller already has a pass open, so the constants reach the device only through this
    // commit.
    KEL_CHECK(pEffect->CommitChanges( ));
}

void CForest::DrawBillboardQuads(const CVertexBuffer& cBuffer, int nQuads)
{
    // The shared index buffer reaches 10921 quads; more are drawn in batches from a later
    // first vertex.
    SForestRender& r = RenderState();
    CDevice* pDevice = CKelDx9::Device();
    cBuffer.Bind();
    r.m_cQuadIndexBuffer.Bind();
    for (int nFirst = 0; nFirst < nQuads; nFirst += c_nSharedQuads)
    {
        const int n = std::min(c_nSharedQuads, nQuads - nFirst);
        // The indices are the same for each batch and the base vertex shifts them. For 25000 quads
        // the batches are 10921, 10921 and 3158, starting at vertices 0, 43684 and 87368. With no
        // quads the loop draws nothing.
        pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4 * nFirst, 0, static_cast<UINT>(4 * n), 0,
                                      static_cast<UINT>(2 * n));
    }
}

// Draws three groups: far regions from buffers they keep, the near list from one buffer filled
// anew each time, and trees in transition straight from memory. The first two share a technique
// and the constants of SetBillboardConstants; the third opens its own.
void CForest::RenderBillboardPass(SFrameStats& sStats)
{
    SForestRender& r = RenderState();
    CDevice* pDevice = CKelDx9::Device();
    CEffect* pEffect = CTree::GetEffect();
    const std::uint32_t uiStamp = GetFrameStamp();

    // Far regions keep a buffer while they stay visible and far.
    auto itKeep = std::stable_partition(r.m_vBillboardBufferMap.begin(), r.m_vBillboardBufferMap.end(),
                                        [uiStamp](const auto& e) {
                                            return e.first->m_uiFrameStamp == uiStamp && e.first->m_bFar;
                                        });
    for (auto it = itKeep; it != r.m_vBillboardBufferMap.end(); ++it)
    {
        // The region has to forget the buffer before it goes to someone else, since the loops
        // below take a set pointer to mean that the buffer holds this region's trees.
        it->first->m_pBillboardBuffer = nullptr;
        r.m_vpFreeBillboardBuffers.push_back(it->second);
    }
    r.m_vBillboardBufferMap.erase(itKeep, r.m_vBillboardBufferMap.end());
    for (CTerrainRegion* pRegion : GetVisibleRegions())
    {
        if (!pRegion->m_bFar || pRegion->m_vTrees.empty() || pRegion->m_pBillboardBuffer)
            continue;
        CVertexBuffer* pBuffer = nullptr;
        if (!r.m_vpFreeBillboardBuffers.empty())
        {
            pBuffer = r.m_vpFreeBillboardBuffers.back();
            r.m_vpFreeBillboardBuffers.pop_back();
        }
        else
        {
            r.m_vpBillboardBuffers.push_back(MakeBillboardBuffer());
            pBuffer = r.m_vpBillboardBuffers.back().get();
        }
        // The data is uploaded only when a region receives a buffer. While it stays visible and
        // far, later changes to m_vBillboardData do not reach the device.
        pBuffer->SetData(pRegion->m_vBillboardData.data(), static_cast<unsigned int>(pRegion->m_vBillboardData.size()),
                         true);
        pRegion->m_pBillboardBuffer = pBuffer;
        r.m_vBillboardBufferMap.emplace_back(pRegion, pBuffer);
    }

    UINT uiNumPasses = 0;
    KEL_CHECK(pEffect->SetTechnique("TBillboards"));
    KEL_CHECK(pEffect->Begin(&uiNumPasses, 0));
    KEL_CHECK(pEffect->BeginPass(0));
    pDevice->SetRenderState(D3DRS_FOGENABLE, r.m_bFog ? TRUE : FALSE);
    // Set after BeginPass, so it holds over an alpha reference the pass itself may apply.
    pDevice->SetRenderState(D3DRS_ALPHAREF, 77);
    SetBillboardConstants();
    r.Trace("billboards", -1);

    // Far regions, one draw each, in the visible list's order.
    for (CTerrainRegion* pRegion : GetVisibleRegions())
    {
        if (!pRegion->m_pBillboardBuffer)
            continue;
        const int nTrees = static_cast<int>(pRegion->m_vTrees.size());
        // Each tree has two billboards of one quad each, which makes two quads and four triangles
        // a tree. The buffer must therefore hold eight vertices for each tree in m_vTrees.
        DrawBillboardQuads(*pRegion->m_pBillboardBuffer, 2 * nTrees);
        sStats.m_nBillboardTriangles += 4 * nTrees;
        sStats.m_nDrawCalls += 1;
        sStats.m_nTreesRendered += nTrees;
    }

    // The near billboard list, all in one buffer.
    const int n = GetBillboardCount();
    if (n > 0)
    {
        const std::size_t uiBytes = static_cast<std::size_t>(n) * c_nBillboardBytesPerTree;
        // The scratch only grows and may be longer than this frame needs, so the upload below
        // takes uiBytes and not the vector's size.
        if (r.m_vNearBillboardScratch.size() < uiBytes)
            r.m_vNearBillboardScratch.resize(uiBytes);
        const std::vector<CTreeInstance*>& vList = GetBillboardList();
        for (int i = 0; i < n; ++i)
        {
            unsigned char* pDest = r.m_vNearBillboardScratch.data() + static_cast<std::size_t>(i) * c_nBillboardBytesPerTree;
            WriteBillboardVertices(*vList[static_cast<std::size_t>(i)], 0, pDest);
            // A tree's block is split in half, the first billboard in front and the second behind
            // it, which gives the run of eight vertices that the quad indices expect.
            WriteBillboardVertices(*vList[static_cast<std::size_t>(i)], 1, pDest + c_nBillboardBytesPerTree / 2);
        }
        // A capacity of zero means the buffer has not been filled yet, so the layout is described
        // before the first upload and not again after it.
        if (r.m_cNearBillboardBuffer.GetCapacity() == 0)
            DescribeBillboardBuffer(r.m_cNearBillboardBuffer);
        r.m_cNearBillboardBuffer.SetData(r.m_vNearBillboardScratch.data(), static_cast<unsigned int>(uiBytes), true);
        DrawBillboardQuads(r.m_cNearBillboardBuffer, 2 * n);
        sStats.m_nBillboardTriangles += 4 * n;
        // Rounds up to the number of batches DrawBillboardQuads makes: 12500 trees are 25000 quads
        // and count as 3 draws.
        sStats.m_nDrawCalls += (2 * n + c_nSharedQuads - 1) / c_nSharedQuads;
        sStats.m_nTreesRendered += n;
    }
    KEL_CHECK(pEffect->EndPass( ));
    KEL_CHECK(pEffect->End( ));

    // Near trees fading between geometry and billboard.
    KEL_CHECK(pEffect->SetTechnique("TBillboards_InTransition"));
    KEL_CHECK(pEffect->Begin(&uiNumPasses, 0));
    KEL_CHECK(pEffect->BeginPass(0));
    const std::vector<std::vector<CTreeInstance*>>& vVisible = GetVisibleTrees();
    TreeGeometry sGeometry;
    // The vertices come from memory and not from a described buffer, so the device is told their
    // layout here. It must match SBillboardVertex: position, colour and three texture floats.
    // Without the size flag Direct3D would read only two floats for the texture coordinate.
    pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    for (std::size_t s = 0; s < vVisible.size(); ++s)
    {
        CTree* pTree = GetTreeData(static_cast<int>(s)).m_pTree;
        if (!pTree || vVisible[s].empty())
            continue;
        r.Trace("transition billboards", static_cast<int>(s));
        for (const CTreeInstance* pInstance : vVisible[s])
        {
            const STreeDrawInstance sInstance = DrawInstance(*pInstance);
            // The species shares one runtime among its trees, so the tree's own level has to be
            // set before the geometry is asked for. That geometry tells which billboards are
            // active at this level and with what alpha test value.
            pTree->GetRuntime().SetLodLevel(sInstance.m_fLod);
            pTree->GetRuntime().GetGeometry(sGeometry, CArbolixRT::BillboardGeometryFlag);
            const BillboardGeometry* apBillboards[2] = {&sGeometry.m_sBillboard0, &sGeometry.m_sBillboard1};
            for (int b = 0; b < 2; ++b)
            {
                if (!apBillboards[b]->m_bIsActive)
                    continue;
                // Each billboard has its own reference, which is why these are drawn one at a
                // time. Converting a negative float to DWORD is undefined, so it is raised to zero
                // first; 84.6 becomes 84.
                pDevice->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(std::max(0.0f, apBillboards[b]->m_fAlphaTestValue)));
                SBillboardVertex asFan[4];
                pTree->WriteBillboardVertices(sInstance, b, asFan);
                // Four corners as a fan make two triangles. Direct3D clears stream 0 after a draw
                // from user memory, so a later draw has to bind its vertex buffer again.
                pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, asFan, sizeof(SBillboardVertex));
                sStats.m_nBillboardTriangles += 2;
                sStats.m_nDrawCalls += 1;
            }
        }
    }
    KEL_CHECK(pEffect->EndPass( ));
    KEL_CHECK(pEffect->End( ));
}

// Three fields end at byte 28: position, colour at 12 and three texture floats at 16. The same
// layout is spelled out as vertex format flags for the transition billboards, so a change to
// SBillboardVertex has to be made in both places.
void CForest::DescribeBillboardBuffer(CVertexBuffer& cBuffer)
{
    constexpr int c_nStride = sizeof(SBillboardVertex);
    cBuffer.SetAttribute(VERTEX_ATTRIB_POSITION, 3, VERTEX_ATTRIB_TYPE_FLOAT, c_nStride, 0);
    cBuffer.SetAttribute(VERTEX_ATTRIB_DIFFUSE, 4, VERTEX_ATTRIB_TYPE_UBYTE, c_nStride, 12);
    cBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD0, 3, VERTEX_ATTRIB_TYPE_FLOAT, c_nStride, 16);
}

// Returns a described but unfilled buffer, owned by the caller. The billboard pass stores it in
// m_vpBillboardBuffers and hands out raw pointers, which stay good as that vector grows.
std::unique_ptr<CVertexBuffer> CForest::MakeBillboardBuffer()
{
    auto pBuffer = std::make_unique<CVertexBuffer>();
    DescribeBillboardBuffer(*pBuffer);
    return pBuffer;
}
