/*
 * Splits x = 1 - lod into nCount equal bands and picks the band, either with a hard cut or with a
 * cross-fade around the edge between two neighbours.
 */
#include "treert/LevelOfDetail.h"

#include "treert/TreeMath.h"

#include <algorithm>
#include <cmath>

int DiscreteIndex(float fLod, int nCount)
{
    // With 4 levels, lod 0.6 gives 1.6 and so level 1; lod 0 gives 4, pulled back to 3.
    int nIndex = SafeTrunc((1.0 - static_cast<double>(fLod)) * nCount);
    if (nIndex >= nCount)
        nIndex = nCount - 1;
    return std::max(nIndex, nCount > 0 ? 0 : -1);
}

STransition ComputeTransition(float fLod, int nCount, const SLodSettings& s)
{
    STransition t;
    if (nCount <= 0)
        return t;
    const float a = s.m_fAlpha, w = s.m_fHalfWidth, o = s.m_fOverlap, p = s.m_fExponent;
    const float x = 1.0f - fLod;
    const int r = SafeTrunc(std::floor(x * static_cast<float>(nCount) + 0.5f));
    const float fBoundary = static_cast<float>(r) / static_cast<float>(nCount);
    if (r != 0 && r != nCount && std::fabs(x - fBoundary) <= w && w > 0.0f)
    {
        // B runs from 0 to 1 across the zone. With the default settings level r - 1 goes from 84
        // to 255 while level r goes from 255 to 84.
        float B = 1.0f - (w - (x - fBoundary)) / (2.0f * w);
        float fSpan = o < 1.0f ? 1.0f - o : 1.0f;
        float D = std::min(1.0f - (B - o) / fSpan, 1.0f);
        float J = std::min(B / fSpan, 1.0f);
        t.m_nIndex1 = r - 1;
        t.m_fAlpha1 = a + (255.0f - a) * std::pow(std::max(1.0f - D, 0.0f), p);
        t.m_nIndex2 = r;
        t.m_fAlpha2 = a + (255.0f - a) * std::pow(std::max(1.0f - J, 0.0f), p);
        return t;
    }
    t.m_nIndex1 = std::clamp(SafeTrunc(x * static_cast<float>(nCount)), 0, nCount - 1);
    t.m_fAlpha1 = a;
    return t;
}
