#include "forest/TerrainMesh.h"

namespace
{
struct SPoint
{
    int i, j;
};

// Appends triangles to one strip. A triangle that cannot continue from the strip's last two
// indices is reached through repeated indices, placed so that the strip's alternation gives
// it the winding it was handed in.
class CStripBuilder
{
public:
    // Adds the triangle (a, b, c), which must already be clockwise.
    void Add(std::uint16_t a, std::uint16_t b, std::uint16_t c)
    {
        const std::uint16_t aRotations[3][3] = {{a, b, c}, {b, c, a}, {c, a, b}};
        const std::size_t n = m_vIndices.size();
        if (n >= 2)
        {
            // The triangle a new index x makes starts at n - 2; odd starts are read reversed.
            const bool bOdd = ((n - 2) & 1) != 0;
            const std::uint16_t p = m_vIndices[n - 2];
            const std::uint16_t q = m_vIndices[n - 1];
            for (const auto& r : aRotations)
            {
                if ((!bOdd && r[0] == p && r[1] == q) || (bOdd && r[0] == q && r[1] == p))
                {
                    m_vIndices.push_back(r[2]);
                    return;
                }
            }
            // Join: q, a, a (and a once more when needed) make only degenerate triangles and
            // put a at an even start.
            m_vIndices.push_back(q);
            m_vIndices.push_back(a);
            m_vIndices.push_back(a);
            if ((m_vIndices.size() - 1) & 1)
                m_vIndices.push_back(a);
        }
        else
        {
            m_vIndices.push_back(a);
        }
        m_vIndices.push_back(b);
        m_vIndices.push_back(c);
    }

    std::vector<std::uint16_t> Take() { return std::move(m_vIndices); }

private:
    std::vector<std::uint16_t> m_vIndices;
};

// Adds (a, b, c) turned clockwise seen from above (x right, y up); a triangle without area
// (a stitch midpoint on a corner at level 0) adds nothing.
void AddTriangle(CStripBuilder& cStrip, SPoint a, SPoint b, SPoint c)
{
    const int nCross = (b.i - a.i) * (c.j - a.j) - (b.j - a.j) * (c.i - a.i);
    if (nCross == 0)
        return;
    if (nCross > 0)
        std::swap(b, c);
    cStrip.Add(TerrainVertexIndex(a.i, a.j), TerrainVertexIndex(b.i, b.j), TerrainVertexIndex(c.i, c.j));
}

SPoint Mid(SPoint a, SPoint b, int h)
{
    // h steps from the lower end a towards b.
    return {a.i + (b.i > a.i ? h : 0), a.j + (b.j > a.j ? h : 0)};
}
} // namespace

std::vector<std::uint16_t> BuildTerrainStrip(int nLevel, int nFlags)
{
    const int a = 1 << nLevel;
    const int h = a / 2;
    const int nLast = c_nTerrainPatchSide - 1 - a;
    CStripBuilder cStrip;
    for (int j = 0; j <= nLast; j += a)
    {
        for (int i = 0; i <= nLast; i += a)
        {
            // Corners: lower-left, upper-left, lower-right, upper-right (x right, y up).
            const SPoint c00{i, j}, c01{i, j + a}, c10{i + a, j}, c11{i + a, j + a};
            // Stitched edges as (lower end, upper end, opposite next to lower, opposite next to upper).
            struct SEdge
            {
                SPoint p1, p2, q1, q2;
            };
            SEdge aEdges[2];
            int nEdges = 0;
            if ((nFlags & c_nStitchMinusX) && i == 0)
                aEdges[nEdges++] = {c00, c01, c10, c11};
            if ((nFlags & c_nStitchPlusY) && j == nLast)
                aEdges[nEdges++] = {c01, c11, c00, c10};
            if ((nFlags & c_nStitchPlusX) && i == nLast)
                aEdges[nEdges++] = {c10, c11, c00, c01};
            if ((nFlags & c_nStitchMinusY) && j == 0)
                aEdges[nEdges++] = {c00, c10, c01, c11};

            if (nEdges == 0)
            {
                AddTriangle(cStrip, c00, c01, c10);
                AddTriangle(cStrip, c01, c10, c11);
            }
            else if (nEdges == 1)
            {
                const SEdge& e = aEdges[0];
                const SPoint m = Mid(e.p1, e.p2, h);
                AddTriangle(cStrip, e.p1, m, e.q1);
                AddTriangle(cStrip, m, e.q1, e.q2);
                AddTriangle(cStrip, m, e.p2, e.q2);
            }
            else
            {
                // Two edges meet at the corner K; S1 and S2 are their other ends, O is opposite K.
                const SEdge& e1 = aEdges[0];
                const SEdge& e2 = aEdges[1];
                auto same = [](SPoint x, SPoint y) { return x.i == y.i && x.j == y.j; };
                const SPoint k = (same(e1.p1, e2.p1) || same(e1.p1, e2.p2)) ? e1.p1 : e1.p2;
                const SPoint s1 = same(k, e1.p1) ? e1.p2 : e1.p1;
                const SPoint s2 = same(k, e2.p1) ? e2.p2 : e2.p1;
                const SPoint o{s1.i + s2.i - k.i, s1.j + s2.j - k.j};
                const SPoint m1 = Mid(e1.p1, e1.p2, h);
                const SPoint m2 = Mid(e2.p1, e2.p2, h);
                AddTriangle(cStrip, s1, o, m1);
                AddTriangle(cStrip, o, m1, m2);
                AddTriangle(cStrip, m1, m2, k);
                AddTriangle(cStrip, s2, m2, o);
            }
        }
    }
    return cStrip.Take();
}

int TerrainStitchFlags(int nLevel, const std::array<int, 4>& anNeighbourLevels)
{
    static constexpr int c_anFlags[4] = {c_nStitchMinusY, c_nStitchPlusX, c_nStitchPlusY, c_nStitchMinusX};
    int nFlags = 0;
    for (int n = 0; n < 4; ++n)
    {
        if (anNeighbourLevels[n] >= 0 && anNeighbourLevels[n] < nLevel)
            nFlags |= c_anFlags[n];
    }
    return nFlags;
}

float TerrainPatchCoordinate(float fLow, float fHigh, int i, bool bShowSeams)
{
    if (bShowSeams)
        return fLow + static_cast<float>(i) * (0.998f * (fHigh - fLow) * 0.0625f);
    if (i >= c_nTerrainPatchSide - 1)
        return fHigh;
    return fLow + static_cast<float>(i) * (fHigh - fLow) / 16.0f;
}

float TerrainLightmapCoordinate(int i)
{
    // A counter that is clamped, kept, and stepped by 1/16 per column.
    float fCounter = 0.0f;
    for (int n = 0;; ++n)
    {
        fCounter = fCounter < 0.00001f ? 0.00001f : (fCounter > 0.99999f ? 0.99999f : fCounter);
        if (n == i)
            return fCounter;
        fCounter += 0.0625f;
    }
}
