// Fuzzes the model reader and growth: any bytes either fail cleanly or grow a tree whose
// branches, fronds, leaves and billboards are finite and index only what exists.

#include "treert/ArbolixRT.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void CheckFinite(const float* p, std::size_t n)
{
    if (p == nullptr)
        return;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(p[i]))
            std::abort();
}
}

// The file's tokens and counts at the edges, unless the run names a dictionary of its own.
extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv)
{
    static std::vector<char*> s_vArgs(*pArgv, *pArgv + *pArgc);
    static char s_szDict[] = "-dict=" LUMERIA_TREE_MODEL_DICT;
    for (char* szArg : s_vArgs)
        if (std::strncmp(szArg, "-dict=", 6) == 0)
            return 0;
    s_vArgs.insert(s_vArgs.begin() + 1, s_szDict);
    s_vArgs.push_back(nullptr);
    *pArgc = static_cast<int>(s_vArgs.size()) - 1;
    *pArgv = s_vArgs.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    CArbolixRT::SetBillboardLod(nSize % 5 != 0);
    CArbolixRT cTree;
    if (!cTree.LoadTree(pData, static_cast<unsigned>(nSize)))
        return 0;
    cTree.SetBranchWindMethod(nSize % 3 == 0 ? 1 : 0);
    cTree.SetFrondWindMethod(nSize % 3 == 1 ? 1 : 0);
    cTree.SetLeafWindMethod(static_cast<int>(nSize % 3));
    cTree.SetLeafLightingMethod(static_cast<int>(nSize / 7 % 2));
    if (!cTree.Compute(nullptr, 1, nSize % 2 == 0))
        return 0;
    TreeGeometry g;
    const float afPos[3] = { 10.0f, 5.0f, 3.0f };
    const float afDirs[2][3] = { { 0.6f, 0.8f, 0.0f }, { -1.0f, 0.0f, 0.0f } };
    int nCamera = 0;
    for (float fLod : { 1.0f, 0.5f, 0.2f, 0.0f })
    {
        CArbolixRT::SetCamera(afPos, afDirs[nCamera++ % 2]);
        CArbolixRT::SetTime(fLod * 3.0f);
        cTree.SetLodLevel(fLod);
        if (!cTree.GetGeometry(g, CArbolixRT::AllGeometry | (fLod < 0.3f ? CArbolixRT::SingleBillboardImage : 0u)))
            std::abort();
        for (const LeafGeometry* l : { &g.m_sLeaves0, &g.m_sLeaves1 })
        {
            if (!l->m_bIsActive)
                continue;
            CheckFinite(l->m_pCenterCoords, 3u * l->m_usLeafCount);
            CheckFinite(l->m_pNormals, 3u * l->m_usLeafCount);
            for (int i = 0; i < l->m_usLeafCount; ++i)
            {
                CheckFinite(l->m_pLeafMapCoords[i], 16);
                CheckFinite(l->m_pLeafMapTexCoords[i], 8);
            }
        }
        for (const BillboardGeometry* b : { &g.m_sBillboard0, &g.m_sBillboard1, &g.m_sHorizontalBillboard })
            if (b->m_bIsActive)
            {
                CheckFinite(b->m_pCoords, 12);
                CheckFinite(b->m_pTexCoords, 8);
            }
        for (const StripGeometry* s : { &g.m_sBranches, &g.m_sFronds })
        {
            std::size_t n = s->m_usVertexCount;
            CheckFinite(s->m_pCoords, 3 * n);
            CheckFinite(s->m_pNormals, 3 * n);
            CheckFinite(s->m_pTexCoords0, 2 * n);
            CheckFinite(s->m_pTexCoords1, 2 * n);
            for (int k = 0; k < s->m_usStripCount; ++k)
                for (int i = 0; i < s->m_pStripLengths[k]; ++i)
                    if (s->m_pStrips[k][i] >= n)
                        std::abort();
        }
    }
    float afBox[6];
    cTree.GetBoundingBox(afBox);
    CheckFinite(afBox, 6);
    cTree.GetBranchTriangleCount(0.3f);
    cTree.GetFrondTriangleCount(0.3f);
    cTree.GetLeafTriangleCount(0.3f);
    unsigned uiCount = 0;
    CheckFinite(cTree.GetLeafBillboardTable(&uiCount), uiCount);
    cTree.ComputeLeafStaticLighting();
    cTree.DeleteTransientData();
    return 0;
}
