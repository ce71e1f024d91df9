// Fuzzes the model reader and growth: any bytes either fail cleanly or grow a tree whose
// geometry is finite.

#include "treert/ArbolixRT.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    CArbolixRT cTree;
    if (!cTree.LoadTree(pData, static_cast<unsigned>(nSize)))
        return 0;
    cTree.SetBranchWindMethod(nSize % 3 == 0 ? 1 : 0);
    if (!cTree.Compute(nullptr, 1, nSize % 2 == 0))
        return 0;
    TreeGeometry g;
    for (float fLod : { 1.0f, 0.5f, 0.0f })
    {
        cTree.SetLodLevel(fLod);
        if (!cTree.GetGeometry(g, CArbolixRT::AllGeometry))
            std::abort();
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
    cTree.GetLeafTriangleCount(0.3f);
    cTree.DeleteTransientData();
    return 0;
}
