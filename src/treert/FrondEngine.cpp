#include "treert/TreeGrowth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr float c_fHalfPi = 0.5f * std::numbers::pi_v<float>;

CRotTransform RotatedAboutFirst(const CRotTransform& f, float fAngle)
{
    CRotTransform r = f;
    r.RotateX(fAngle);
    return r;
}

struct SFrondVertexOut
{
    CGeometryBuilder& m_rBuilder;
    const CLightingInfo& m_rLighting;
    // cLit is the normal static lighting uses (the spine direction for blades).
    void Add(const CVec3& p, float s, float t, const CVec3& n, const CVec3& b, const CVec3& tg, const SFrondSection& sec,
             const CVec3& cLit)
    {
        CGeometryBuilder::SVertex v;
        v.m_cPosition = p;
        v.m_fS = s;
        v.m_fT = t;
        if (m_rBuilder.m_bStaticLighting)
            v.m_uiColor = ComputeVertexColor(p, cLit, m_rLighting.m_afFrondMaterial);
        v.m_cNormal = n;
        v.m_cBinormal = b;
        v.m_cTangent = tg;
        v.m_fWindWeight = sec.m_fWindWeight;
        v.m_ucWindIndex = sec.m_ucWindIndex;
        m_rBuilder.AddVertex(v);
    }
};

CVec3 VertexAt(const CGeometryBuilder& b, int i)
{
    return { b.m_vCoords[3 * i], b.m_vCoords[3 * i + 1], b.m_vCoords[3 * i + 2] };
}

// Evenly spread indices 0..nFull-1, nUsed of them, first and last included.
std::vector<int> Spread(int nUsed, int nFull)
{
    std::vector<int> v;
    for (int q = 0; q < nUsed; ++q)
        v.push_back(nUsed == 1 ? 0 : static_cast<int>(std::lround(static_cast<double>(q) * (nFull - 1) / (nUsed - 1))));
    return v;
}
}

// Frond records, made while growing.
void CFrondEngine::StartFrond()
{
    m_vRecords.emplace_back();
}

void CFrondEngine::AddSection(const SFrondSection& s)
{
    m_vRecords.back().m_vSections.push_back(s);
}

void CFrondEngine::EndFrond(float fBaseRadius)
{
    SFrondRecord& r = m_vRecords.back();
    r.m_fLength = 0.0f;
    for (std::size_t i = 1; i < r.m_vSections.size(); ++i)
        r.m_fLength += r.m_vSections[i].m_cCentre.FastDistance(r.m_vSections[i - 1].m_cCentre);
    const auto& vTextures = m_sValues.m_vTextures;
    if (!vTextures.empty())
    {
        int nDraw = SafeTrunc(CRandom::GetUniform(0.0f, 100000.0f));
        r.m_nTexture = static_cast<int>(static_cast<unsigned>(nDraw) % vTextures.size());
        const CFrondTexture& t = vTextures[r.m_nTexture];
        r.m_fWidth = t.m_fAspect * r.m_fLength * 0.5f * t.m_fSizeScale;
        r.m_fAngleOffset = CRandom::GetUniform(t.m_fMinAngle, t.m_fMaxAngle);
        if ((m_vRecords.size() - 1) % 2 == 1)
            r.m_fAngleOffset = -r.m_fAngleOffset;
    }
    else
    {
        r.m_nTexture = 0;
        r.m_fAngleOffset = 0.0f;
        r.m_fWidth = r.m_fLength * 0.5f;
    }
    r.m_fSize = fBaseRadius * r.m_fLength;
}

namespace
{
// Vertices of all fronds, summed in 64 bits so that no count near the top of int wraps past
// the budget; returns the profile's column count (2 x points - 1).
int ColumnsWithinBudget(const SFrondValues& v, const std::vector<SFrondRecord>& vRecords)
{
    const int nBlades = std::max(v.m_nBlades, 0);
    // A profile needs two points at least: an edge and the centre line.
    const long long llColumns = 2LL * std::max(v.m_nProfilePoints, 2) - 1;
    long long llVertices = 0;
    for (const SFrondRecord& r : vRecords)
    {
        llVertices += static_cast<long long>(r.m_vSections.size()) * (v.m_nType == 0 ? 2LL * nBlades : llColumns);
        if (llVertices >= 65536)
            throw std::runtime_error("frond vertices exceed 65535");
    }
    // Within the budget: a frond with sections has fewer than 65536 columns.
    return static_cast<int>(std::min<long long>(llColumns, 65535));
}

// Fronds in level order: the always-kept ones first, then the others by importance.
// fSum receives the sum of all frond sizes.
std::vector<int> RankFronds(std::vector<SFrondRecord>& vRecords, const SFrondValues& v, float& fSum)
{
    float fLargest = 0.0f;
    fSum = 0.0f;
    for (const SFrondRecord& r : vRecords)
    {
        fLargest = std::max(fLargest, r.m_fSize);
        fSum += r.m_fSize;
    }
    std::vector<int> vKept, vOthers;
    for (std::size_t i = 0; i < vRecords.size(); ++i)
    {
        SFrondRecord& r = vRecords[i];
        if (r.m_fSize > (1.0f - v.m_fAlwaysKeptFraction) * fLargest)
        {
            r.m_fImportance = r.m_fSize;
            vKept.push_back(static_cast<int>(i));
        }
        else
        {
            float u = CRandom::GetUniform(0.0f, v.m_fImportanceRandomness);
            r.m_fImportance = (1.0f - u) * r.m_fSize + u * fLargest;
            vOthers.push_back(static_cast<int>(i));
        }
    }
    auto byImportance = [&vRecords](int a, int c) { return vRecords[a].m_fImportance > vRecords[c].m_fImportance; };
    std::stable_sort(vKept.begin(), vKept.end(), byImportance);
    std::stable_sort(vOthers.begin(), vOthers.end(), byImportance);
    vKept.insert(vKept.end(), vOthers.begin(), vOthers.end());
    return vKept;
}

// One strip per blade of a frond of n >= 2 sections; the same strips serve every level.
void MeshBlades(const SFrondRecord& r, int nBlades, SFrondVertexOut& out, std::vector<std::vector<std::uint16_t>>& vStrips)
{
    CGeometryBuilder& b = out.m_rBuilder;
    const int n = static_cast<int>(r.m_vSections.size());
    const float w = r.m_fWidth;
    for (int nBlade = 0; nBlade < nBlades; ++nBlade)
    {
        float A = static_cast<float>(nBlade) * (180.0f / static_cast<float>(nBlades)) + r.m_fAngleOffset;
        std::vector<CVec3> vSides(n);
        for (int i = 0; i < n; ++i)
            vSides[i] = RotatedAboutFirst(r.m_vSections[i == n - 1 ? n - 2 : i].m_cFrame, A).Row(1);
        const int nFirst = b.VertexCount();
        for (int i = 0; i < n; ++i)
        {
            const SFrondSection& sec = r.m_vSections[i];
            CVec3 d = (i == 0 ? r.m_vSections[1].m_cCentre - r.m_vSections[0].m_cCentre
                              : sec.m_cCentre - r.m_vSections[0].m_cCentre).Normalized();
            CVec3 s = i == 0 ? vSides[0] : (i == n - 1 ? vSides[n - 2] : (vSides[i - 1] + vSides[i]) * 0.5f);
            // d x v faces where the blade strip's front faces look (the side clockwise
            // culling keeps), so the flipped back copy of a double-sided frond is lit too.
            CVec3 c = d.Cross(vSides[i]);
            CVec3 cNormal = FastSqrt(c.Dot(c)) < 0.1f ? d : c.Normalized();
            float t = static_cast<float>(i) / static_cast<float>(n - 1);
            out.Add(sec.m_cCentre + s * w, 1.0f, t, cNormal, d, vSides[i], sec, d);
            out.Add(sec.m_cCentre - s * w, 0.0f, t, cNormal, d, vSides[i], sec, d);
        }
        // Arc-length t along both edges for the inner sections.
        for (int e = 0; e < 2; ++e)
        {
            std::vector<float> vLength(n, 0.0f);
            for (int i = 1; i < n; ++i)
                vLength[i] = vLength[i - 1] + VertexAt(b, nFirst + 2 * (i - 1) + e).FastDistance(VertexAt(b, nFirst + 2 * i + e));
            if (vLength[n - 1] > 0.0f)
                for (int i = 1; i < n - 1; ++i)
                    b.m_vTexCoords[2 * (nFirst + 2 * i + e) + 1] = vLength[i] / vLength[n - 1] * 0.999f;
        }
        std::vector<std::uint16_t> vStrip;
        for (int j = 0; j < 2 * n; ++j)
            vStrip.push_back(static_cast<std::uint16_t>(nFirst + j));
        vStrips.push_back(std::move(vStrip));
    }
}

// The profile grid of a frond of n >= 2 sections: 2m - 1 points from one edge through the
// centre line to the other, carried along the section frames.
void MeshProfile(const SFrondRecord& r, const SFrondValues& v, int m, SFrondVertexOut& out)
{
    CGeometryBuilder& b = out.m_rBuilder;
    const int n = static_cast<int>(r.m_vSections.size());
    const float w = r.m_fWidth;
    const int nColumns = 2 * m - 1;
    std::vector<CVec3> vPoints, vNormals, vTangents;
    const float fBase = v.m_cProfile.Evaluate(0.0f) * w;
    for (int i = 0; i < m; ++i)
    {
        float f = 1.0f - static_cast<float>(i) / static_cast<float>(m - 1);
        vPoints.push_back({ 0.0f, -w * f, w * v.m_cProfile.Evaluate(f) - fBase });
    }
    for (int i = m - 2; i >= 0; --i)
        vPoints.push_back({ 0.0f, -vPoints[i].y, vPoints[i].z });
    auto stepAngle = [&](int a, int c) { return std::atan2(vPoints[c].z - vPoints[a].z, vPoints[c].y - vPoints[a].y); };
    for (int j = 0; j < nColumns; ++j)
    {
        float a;
        if (j == m - 1)
            a = c_fHalfPi;
        else if (j == 0)
            a = stepAngle(0, 1) + c_fHalfPi;
        else if (j == nColumns - 1)
            a = stepAngle(j - 1, j) + c_fHalfPi;
        else
            a = 0.5f * (stepAngle(j - 1, j) + stepAngle(j, j + 1)) + c_fHalfPi;
        vNormals.push_back({ 0.0f, std::cos(a), std::sin(a) });
        vTangents.push_back({ 0.0f, std::sin(a), -std::cos(a) });
    }
    const int nFirst = b.VertexCount();
    for (int i = 0; i < n; ++i)
    {
        const SFrondSection& sec = r.m_vSections[i];
        CRotTransform fCur = RotatedAboutFirst(sec.m_cFrame, r.m_fAngleOffset);
        CRotTransform fPrev = i == 0 ? fCur : RotatedAboutFirst(r.m_vSections[i - 1].m_cFrame, r.m_fAngleOffset);
        CVec3 cAlong = ((fPrev.Row(0) + fCur.Row(0)) * 0.5f).Normalized();
        for (int j = 0; j < nColumns; ++j)
        {
            const CVec3& p = vPoints[j];
            CVec3 cPosition = sec.m_cCentre + (p * fPrev + p * fCur) * 0.5f;
            CVec3 cNormal = ((vNormals[j] * fPrev + vNormals[j] * fCur) * 0.5f).Normalized();
            CVec3 cTangent = ((vTangents[j] * fPrev + vTangents[j] * fCur) * 0.5f).Normalized();
            out.Add(cPosition, static_cast<float>(j) / static_cast<float>(nColumns - 1),
                    static_cast<float>(i) / static_cast<float>(n - 1), cNormal, cAlong, cTangent, sec, cNormal);
        }
    }
    for (int j = 0; j < nColumns; ++j)
    {
        std::vector<float> vLength(n, 0.0f);
        for (int i = 1; i < n; ++i)
            vLength[i] = vLength[i - 1] + VertexAt(b, nFirst + (i - 1) * nColumns + j).FastDistance(VertexAt(b, nFirst + i * nColumns + j));
        if (vLength[n - 1] > 0.0f)
            for (int i = 1; i < n; ++i)
                b.m_vTexCoords[2 * (nFirst + i * nColumns + j) + 1] = vLength[i] / vLength[n - 1] * 0.999f;
    }
}

// The strip of level k over a profile grid of n rows and nColumns columns starting at nFirst.
std::vector<std::uint16_t> ProfileLevelStrip(const SFrondValues& v, int n, int nColumns, int nFirst, int k, int nLods)
{
    float d = nLods == 1 ? 1.0f : 1.0f - static_cast<float>(k) / static_cast<float>(nLods - 1);
    // The minimums are file values: bounded before any sum (a minimum above the grid
    // gives the full grid either way).
    constexpr long long c_llLowest = -(1LL << 24);
    int nMinRows = static_cast<int>(std::clamp(v.m_nMinSections + 1LL, c_llLowest, static_cast<long long>(n)));
    int nMinColumns = static_cast<int>(std::clamp(2LL * v.m_nMinProfileHalf + 1, c_llLowest, static_cast<long long>(nColumns)));
    int nRows = std::clamp(SafeTrunc(nMinRows + d * static_cast<float>(n - nMinRows)), 2, n);
    int nCols = std::clamp(SafeTrunc(nMinColumns + d * static_cast<float>(nColumns - nMinColumns)), 2, nColumns);
    std::vector<int> vRows = Spread(nRows, n), vCols = Spread(nCols, nColumns);
    std::vector<std::uint16_t> vStrip;
    for (int q = 0; q + 1 < nRows; ++q)
    {
        if (q > 0)
        {
            std::uint16_t uiLast = vStrip.back();
            vStrip.push_back(uiLast);
        }
        for (int c = 0; c < nCols; ++c)
        {
            int nColumn = vCols[q % 2 == 1 ? nCols - 1 - c : c];
            vStrip.push_back(static_cast<std::uint16_t>(nFirst + vRows[q] * nColumns + nColumn));
            vStrip.push_back(static_cast<std::uint16_t>(nFirst + vRows[q + 1] * nColumns + nColumn));
        }
    }
    return vStrip;
}
} // namespace

void CFrondEngine::Compute(CGeometryBuilder& b, const CLightingInfo& rLighting)
{
    const SFrondValues& v = m_sValues;
    m_vVertexTextures.clear();
    // No fronds, or no frond levels to draw them at: no frond geometry.
    if (!v.m_bEnabled || m_vRecords.empty() || v.m_nLodLevels == 0)
    {
        b.SetLodCount(0);
        return;
    }
    if (v.m_nType != 0 && v.m_nType != 1)
        throw KelFileError("default reached in CFrondEngine::Compute()");
    const int nBlades = std::max(v.m_nBlades, 0);
    const int nColumns = ColumnsWithinBudget(v, m_vRecords);
    const int m = (nColumns + 1) / 2;

    float fSum = 0.0f;
    const std::vector<int> vRanked = RankFronds(m_vRecords, v, fSum);

    SFrondVertexOut out { b, rLighting };
    const int nLods = std::max(v.m_nLodLevels, 1);
    b.SetLodCount(nLods);
    // Blades: the same strips at every level; profiles: one strip per level.
    std::vector<std::vector<std::vector<std::uint16_t>>> vBladeStrips(m_vRecords.size());
    std::vector<std::vector<std::vector<std::uint16_t>>> vStrips(m_vRecords.size(), std::vector<std::vector<std::uint16_t>>(nLods));
    for (std::size_t nFrond = 0; nFrond < m_vRecords.size(); ++nFrond)
    {
        SFrondRecord& r = m_vRecords[nFrond];
        const int n = static_cast<int>(r.m_vSections.size());
        r.m_nFirstVertex = b.VertexCount();
        if (n < 2)
            continue;
        if (v.m_nType == 0)
            MeshBlades(r, nBlades, out, vBladeStrips[nFrond]);
        else
        {
            const int nFirst = b.VertexCount();
            MeshProfile(r, v, m, out);
            for (int k = 0; k < nLods; ++k)
                vStrips[nFrond][k] = ProfileLevelStrip(v, n, nColumns, nFirst, k, nLods);
        }
        m_vVertexTextures.resize(static_cast<std::size_t>(b.VertexCount()), r.m_nTexture);
    }

    // Levels: fronds taken in ranked order while the running size is below the target.
    for (int k = 0; k < nLods; ++k)
    {
        float fFraction = v.m_fLargestFraction;
        if (nLods > 1)
            fFraction += static_cast<float>(k) / static_cast<float>(nLods - 1) * (v.m_fSmallestFraction - v.m_fLargestFraction);
        float fTarget = fFraction * fSum, fRunning = 0.0f;
        for (int nFrond : vRanked)
        {
            if (!(fRunning < fTarget))
                break;
            fRunning += m_vRecords[nFrond].m_fSize;
            for (const auto& vStrip : vBladeStrips[nFrond])
                b.AddStrip(k, vStrip);
            if (!vStrips[nFrond][k].empty())
                b.AddStrip(k, vStrips[nFrond][k]);
        }
    }
}

void CFrondEngine::ApplyCompositeCoords(CGeometryBuilder& b, int nTexture, const TexCoords8& a, bool bFlip) const
{
    // The entry's corners 0..3 stand for the unit corners (0, 1), (1, 1), (1, 0), (0, 0), as
    // for leaf cards; mapping through all four keeps a rotated or mirrored entry's orientation.
    auto corner = [&](int k, int c) { return a[2 * k + c]; };
    for (std::size_t i = 0; i < m_vVertexTextures.size() && 2 * i + 1 < b.m_vTexCoords.size(); ++i)
    {
        if (m_vVertexTextures[i] != nTexture)
            continue;
        float& s = b.m_vTexCoords[2 * i];
        float& t = b.m_vTexCoords[2 * i + 1];
        float afMapped[2];
        for (int c = 0; c < 2; ++c)
        {
            float fBottom = corner(3, c) + s * (corner(2, c) - corner(3, c));
            float fTop = corner(0, c) + s * (corner(1, c) - corner(0, c));
            afMapped[c] = fBottom + t * (fTop - fBottom);
        }
        s = afMapped[0];
        t = bFlip ? -afMapped[1] : afMapped[1];
    }
}
