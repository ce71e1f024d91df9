#include "Terrain.h"

#include "Noise.h"

#include <algorithm>
#include <cmath>

namespace forestgen::world
{

namespace
{
constexpr float c_fPi = 3.14159265f;

struct SShape
{
    float m_fHeight = 0.0f; // 0..1 of the height range
    bool m_bWater = false;
    bool m_bMarsh = false; // wet ground drawn as meadow: no open water surface is drawn
    float m_fOpen = 0.0f; // 0..1: how strongly the ground favours open meadow
};

// Each landscape as a function of the unit square (u, v), both 0..1 over the terrain.
SShape RiverValley(const CNoise& cNoise, float u, float v)
{
    const float fRiverY = 0.5f + 0.13f * std::sin(2.0f * c_fPi * (1.1f * u + 0.15f)) + 0.25f * cNoise.Fbm(u * 2.5f, 0.5f, 4);
    const float d = std::fabs(v - fRiverY);
    // Half the bed's width: about 35 to 60 ft over two miles. The demo draws no water surface,
    // so a wider bed showed from above as a strip of bare soil across the valley.
    const float fWidth = 0.0045f + 0.0012f * cNoise.Gradient(u * 9.0f, 3.7f);
    const float fHills = 0.5f + 0.9f * cNoise.Fbm(u * 4.0f + 10.0f, v * 4.0f, 6, 0.55f);
    const float fRise = Smoothstep(fWidth, 0.2f, d);
    SShape s;
    s.m_fHeight = 0.08f + 0.12f * Smoothstep(0.0f, 0.05f, d - fWidth) + 0.62f * fRise * fHills +
                  0.05f * cNoise.Fbm(u * 16.0f, v * 16.0f, 4);
    s.m_bWater = d < fWidth;
    if (s.m_bWater)
        s.m_fHeight = 0.06f - 0.02f * (1.0f - d / fWidth);
    return s;
}

SShape Bowl(const CNoise& cNoise, float u, float v)
{
    const float x = u - 0.5f + 0.03f * cNoise.Fbm(u * 2.0f, v * 2.0f + 5.0f, 3);
    const float y = v - 0.5f + 0.03f * cNoise.Fbm(u * 2.0f + 5.0f, v * 2.0f, 3);
    const float r = std::sqrt(x * x + y * y);
    const float fRim = Smoothstep(0.12f, 0.46f, r);
    SShape s;
    s.m_fHeight = 0.12f + 0.55f * fRim + 0.2f * fRim * (0.5f + 0.5f * cNoise.Ridged(u * 5.0f, v * 5.0f, 5)) +
                  0.06f * cNoise.Fbm(u * 10.0f, v * 10.0f, 5);
    // The hollow's floor holds a fen: a wet meadow with low hummocks, no trees.
    const float fPond = 0.045f + 0.01f * cNoise.Gradient(u * 20.0f, v * 20.0f);
    s.m_bWater = r < fPond;
    s.m_bMarsh = s.m_bWater;
    // The floor eases into the slopes around it: no step at the fen's edge.
    const float fFloor = std::min(s.m_fHeight, 0.1f) + 0.005f * cNoise.Fbm(u * 60.0f, v * 60.0f, 3);
    s.m_fHeight = Lerp(fFloor, s.m_fHeight, Smoothstep(fPond - 0.02f, fPond + 0.02f, r));
    return s;
}

SShape Ridges(const CNoise& cNoise, float u, float v)
{
    const float wx = u + 0.06f * cNoise.Fbm(u * 3.0f, v * 3.0f, 4);
    const float wy = v + 0.06f * cNoise.Fbm(u * 3.0f + 9.0f, v * 3.0f, 4);
    const float fRidge = cNoise.Ridged(wx * 3.0f, wy * 2.2f, 7, 0.5f);
    const float fBase = 0.5f + 0.5f * cNoise.Fbm(u * 1.5f + 3.0f, v * 1.5f, 3);
    SShape s;
    s.m_fHeight = 0.05f + 0.25f * fBase + 0.7f * std::pow(fRidge, 1.4f);
    // A tarn in the lowest basin of the south-west.
    const float dx = u - 0.22f, dy = v - 0.25f;
    const float r = std::sqrt(dx * dx + dy * dy);
    if (r < 0.09f)
        s.m_fHeight = Lerp(0.04f, s.m_fHeight, Smoothstep(0.025f, 0.09f, r));
    s.m_bWater = r < 0.025f + 0.005f * cNoise.Gradient(u * 30.0f, v * 30.0f);
    return s;
}

SShape MeadowValley(const CNoise& cNoise, float u, float v)
{
    const float fCentre = 0.5f + 0.08f * std::sin(2.0f * c_fPi * (0.8f * u + 0.3f));
    const float d = std::fabs(v - fCentre);
    const float fSides = Smoothstep(0.12f, 0.45f, d);
    const float fHills = 0.5f + 0.5f * cNoise.Fbm(u * 3.0f, v * 3.0f + 4.0f, 6);
    const float fStream = 0.0035f + 0.001f * cNoise.Gradient(u * 12.0f, 1.5f);
    SShape s;
    s.m_fHeight = 0.1f + 0.04f * Smoothstep(0.0f, 0.1f, d) + 0.75f * fSides * fHills +
                  0.04f * cNoise.Fbm(u * 12.0f, v * 12.0f, 4);
    s.m_bWater = d < fStream;
    if (s.m_bWater)
        s.m_fHeight = 0.085f;
    s.m_fOpen = 1.0f - Smoothstep(0.08f, 0.3f, d);
    return s;
}

SShape Glade(const CNoise& cNoise, float u, float v)
{
    const float x = u - 0.5f, y = v - 0.5f;
    const float r = std::sqrt(x * x + y * y);
    SShape s;
    // A gentle hollow, a steep rocky knoll in the north-east and a pond in the south-west.
    s.m_fHeight = 0.25f + 0.35f * Smoothstep(0.2f, 0.5f, r) + 0.05f * cNoise.Fbm(u * 6.0f, v * 6.0f, 4);
    const float kx = u - 0.72f, ky = v - 0.7f;
    const float k = std::sqrt(kx * kx + ky * ky);
    s.m_fHeight += 0.45f * Smoothstep(0.12f, 0.04f, k);
    const float px = u - 0.3f, py = v - 0.32f;
    const float p = std::sqrt(px * px + py * py);
    if (p < 0.1f)
        s.m_fHeight = Lerp(0.1f, s.m_fHeight, Smoothstep(0.05f, 0.1f, p));
    s.m_bWater = p < 0.05f;
    return s;
}

SShape Shape(ELandscape eLandscape, const CNoise& cNoise, float u, float v)
{
    switch (eLandscape)
    {
    case ELandscape::RiverValley: return RiverValley(cNoise, u, v);
    case ELandscape::Bowl: return Bowl(cNoise, u, v);
    case ELandscape::Ridges: return Ridges(cNoise, u, v);
    case ELandscape::MeadowValley: return MeadowValley(cNoise, u, v);
    case ELandscape::Glade: return Glade(cNoise, u, v);
    }
    return {};
}

// The height's slope along x and y at cell (i, j): central differences over the neighbours,
// one-sided at the edges, as the demo computes them.
void HeightGradient(const STerrain& t, int i, int j, float fCell, float& gx, float& gy)
{
    const int n = t.m_nSize;
    const int i0 = std::max(0, i - 1), i1 = std::min(n - 1, i + 1);
    const int j0 = std::max(0, j - 1), j1 = std::min(n - 1, j + 1);
    gx = (t.m_vHeight[t.Index(i1, j)] - t.m_vHeight[t.Index(i0, j)]) / (fCell * static_cast<float>(i1 - i0));
    gy = (t.m_vHeight[t.Index(i, j1)] - t.m_vHeight[t.Index(i, j0)]) / (fCell * static_cast<float>(j1 - j0));
}
} // namespace

float STerrain::DryQuantile(float q) const
{
    std::vector<float> v;
    v.reserve(m_vHeight.size());
    for (std::size_t k = 0; k < m_vHeight.size(); ++k)
        if (!m_vWater[k])
            v.push_back(m_vHeight[k]);
    if (v.empty())
        return 0.0f;
    const std::size_t n = std::min(v.size() - 1, static_cast<std::size_t>(Clamp01(q) * static_cast<float>(v.size() - 1)));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), v.end());
    return v[n];
}

float STerrain::ObjectShare() const
{
    std::size_t nSet = 0;
    for (std::uint8_t r : m_vRed)
        nSet += r != 0;
    return m_vRed.empty() ? 0.0f : static_cast<float>(nSet) / static_cast<float>(m_vRed.size());
}

STerrain GenerateTerrain(const STerrainStyle& sStyle)
{
    const int n = sStyle.m_nSize;
    STerrain t;
    t.m_nSize = n;
    t.m_fSide = sStyle.m_fSide;
    t.m_fHeight = sStyle.m_fHeight;
    const std::size_t nCells = static_cast<std::size_t>(n) * n;
    t.m_vHeight.resize(nCells);
    t.m_vSlope.resize(nCells);
    t.m_vAlpha.resize(nCells);
    t.m_vRed.resize(nCells);
    t.m_vGreen.resize(nCells);
    t.m_vBlue.resize(nCells);
    t.m_vWater.resize(nCells);
    t.m_vMarsh.resize(nCells);

    const CNoise cShapeNoise(Hash(sStyle.m_uSeed, 1));
    std::vector<float> vRaw(nCells), vOpen(nCells);
    float fLow = 1e9f, fHigh = -1e9f;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const float u = static_cast<float>(i) / static_cast<float>(n - 1);
            const float v = static_cast<float>(j) / static_cast<float>(n - 1);
            const SShape s = Shape(sStyle.m_eLandscape, cShapeNoise, u, v);
            vRaw[t.Index(i, j)] = s.m_fHeight;
            t.m_vWater[t.Index(i, j)] = s.m_bWater ? 1 : 0;
            t.m_vMarsh[t.Index(i, j)] = s.m_bWater && s.m_bMarsh ? 1 : 0;
            vOpen[t.Index(i, j)] = s.m_fOpen;
            fLow = std::min(fLow, s.m_fHeight);
            fHigh = std::max(fHigh, s.m_fHeight);
        }

    // Spread the shape over 2..253 of the byte range, then quantise with a dither threshold
    // per cell: the mean height stays exact and gentle slopes show fine grain, not terraces.
    const float fScale = fHigh > fLow ? 251.0f / (fHigh - fLow) : 0.0f;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const std::size_t k = t.Index(i, j);
            const float fLevel = 2.0f + (vRaw[k] - fLow) * fScale;
            const float fDither = Unit(Hash(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), sStyle.m_uSeed ^ 0xd17full));
            const int nLevel = std::clamp(static_cast<int>(std::floor(fLevel + fDither)), 0, 255);
            t.m_vAlpha[k] = static_cast<std::uint8_t>(nLevel);
            t.m_vHeight[k] = sStyle.m_fHeight * static_cast<float>(nLevel) / 255.0f;
        }

    // Slopes as the demo computes them: central differences over the neighbours.
    const float fCell = t.CellSize();
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            float gx, gy;
            HeightGradient(t, i, j, fCell, gx, gy);
            t.m_vSlope[t.Index(i, j)] = std::atan(std::sqrt(gx * gx + gy * gy)) * 57.29578f;
        }

    // Masks. Slopes are judged over a smoothed neighbourhood so that dither grain does not
    // punch holes into them; water and its banks stay free of objects and grass.
    const CNoise cMaskNoise(Hash(sStyle.m_uSeed, 2));
    const float fBank = 1.5f * fCell;
    // Distance in cells to the nearest cell with the flag, a two-pass chamfer transform.
    const auto fnDistance = [&](const std::vector<std::uint8_t>& vFlag) {
        std::vector<float> vD(nCells, 1e9f);
        for (std::size_t k = 0; k < nCells; ++k)
            if (vFlag[k])
                vD[k] = 0.0f;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                float& d = vD[t.Index(i, j)];
                if (i > 0) d = std::min(d, vD[t.Index(i - 1, j)] + 1.0f);
                if (j > 0) d = std::min(d, vD[t.Index(i, j - 1)] + 1.0f);
                if (i > 0 && j > 0) d = std::min(d, vD[t.Index(i - 1, j - 1)] + 1.414f);
                if (i + 1 < n && j > 0) d = std::min(d, vD[t.Index(i + 1, j - 1)] + 1.414f);
            }
        for (int j = n - 1; j >= 0; --j)
            for (int i = n - 1; i >= 0; --i)
            {
                float& d = vD[t.Index(i, j)];
                if (i + 1 < n) d = std::min(d, vD[t.Index(i + 1, j)] + 1.0f);
                if (j + 1 < n) d = std::min(d, vD[t.Index(i, j + 1)] + 1.0f);
                if (i + 1 < n && j + 1 < n) d = std::min(d, vD[t.Index(i + 1, j + 1)] + 1.414f);
                if (i > 0 && j + 1 < n) d = std::min(d, vD[t.Index(i - 1, j + 1)] + 1.414f);
            }
        return vD;
    };
    // Objects keep off all wet ground; the bed texture and the bare banks follow open water
    // only (a marsh is drawn as meadow).
    const std::vector<float> vNearWater = fnDistance(t.m_vWater);
    std::vector<std::uint8_t> vOpenWater(nCells);
    for (std::size_t k = 0; k < nCells; ++k)
        vOpenWater[k] = t.m_vWater[k] && !t.m_vMarsh[k];
    const std::vector<float> vNearOpenWater = fnDistance(vOpenWater);
    // Clearings: the lowest share of a smooth noise field, so the share holds for any seed.
    std::vector<float> vClear(nCells);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            vClear[t.Index(i, j)] = cMaskNoise.Fbm(static_cast<float>(i) / static_cast<float>(n - 1) * 7.0f + 57.0f,
                                                   static_cast<float>(j) / static_cast<float>(n - 1) * 7.0f, 4) -
                                    0.5f * vOpen[t.Index(i, j)];
    float fClearBelow = -1e9f;
    if (sStyle.m_fClearings > 0.0f)
    {
        std::vector<float> vSorted = vClear;
        const std::size_t nAt = std::min(nCells - 1, static_cast<std::size_t>(sStyle.m_fClearings * static_cast<float>(nCells)));
        std::nth_element(vSorted.begin(), vSorted.begin() + static_cast<std::ptrdiff_t>(nAt), vSorted.end());
        fClearBelow = vSorted[nAt];
    }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const std::size_t k = t.Index(i, j);
            const float u = static_cast<float>(i) / static_cast<float>(n - 1);
            const float v = static_cast<float>(j) / static_cast<float>(n - 1);
            float fSlope = 0.0f;
            int nCount = 0;
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di)
                {
                    const int ii = std::clamp(i + di, 0, n - 1), jj = std::clamp(j + dj, 0, n - 1);
                    fSlope += t.m_vSlope[t.Index(ii, jj)];
                    ++nCount;
                }
            fSlope /= static_cast<float>(nCount);
            const float fWaterFeet = vNearOpenWater[k] * fCell;
            const bool bWet = t.m_vWater[k] != 0;
            const bool bMarsh = t.m_vMarsh[k] != 0;
            const bool bOpenWet = bWet && !bMarsh;
            const bool bBank = fWaterFeet <= fBank;
            const bool bNearWet = vNearWater[k] * fCell <= fBank;

            // Blend: 255 the ground texture, 0 the rock or soil; steep ground, water and
            // scree patches go to the second texture with a noisy edge.
            const float fEdge = 6.0f * cMaskNoise.Fbm(u * 40.0f, v * 40.0f, 3);
            float fGround = Smoothstep(sStyle.m_fRockSlope + 6.0f, sStyle.m_fRockSlope - 6.0f, fSlope + fEdge);
            if (bMarsh)
                fGround = 1.0f;
            else if (bOpenWet)
                fGround = 0.0f;
            else if (fWaterFeet < 3.0f * fCell)
                fGround = std::min(fGround, Smoothstep(0.0f, 3.0f * fCell, fWaterFeet - fCell));
            t.m_vGreen[k] = ToByte(fGround);

            // Grass on gentle ground, in patches; thick in a marsh.
            const float fPatch = cMaskNoise.Fbm(u * 25.0f + 31.0f, v * 25.0f, 4);
            const bool bGrass = !bOpenWet && !bBank && fSlope < sStyle.m_fGrassSlope &&
                                fPatch > (bMarsh ? -0.6f : -0.35f) && fGround > 0.6f;
            t.m_vBlue[k] = bGrass ? 255 : 0;

            // Objects: not in or beside water, not on cliffs or bare rock, not in clearings.
            const bool bClearing = vClear[k] < fClearBelow;
            const bool bObject = !bWet && !bNearWet && fSlope < sStyle.m_fTreeSlope && fGround >= 0.5f && !bClearing;
            t.m_vRed[k] = bObject ? 255 : 0;
        }

    // The forest thins out towards its edges. The population fills each of its square regions
    // with the same number of objects however little of it the mask leaves, so a hard edge
    // through a region packs that region's trees into the strip beside the edge, a hedge
    // along every clearing and bank. Within 120 ft of the edge a cell keeps its flag
    // with a chance that rises with the distance, so those trees spread over a fading margin.
    // The test glade keeps hard edges: it holds one object per region and needs them all.
    const float fFeatherFeet = sStyle.m_eLandscape == ELandscape::Glade ? 0.0f : 120.0f;
    std::vector<std::uint8_t> vBare(nCells);
    for (std::size_t k = 0; k < nCells; ++k)
        vBare[k] = t.m_vRed[k] == 0;
    const std::vector<float> vNearBare = fnDistance(vBare);
    const float fFeather = std::max(fFeatherFeet / fCell, 1e-3f); // cells; a zero width keeps every flag
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const std::size_t k = t.Index(i, j);
            const float fKeep = vNearBare[k] / fFeather;
            if (t.m_vRed[k] && fKeep < 1.0f &&
                Unit(Hash(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), sStyle.m_uSeed ^ 0xfea7u)) >= fKeep)
                t.m_vRed[k] = 0;
        }

    // Groves. The population puts the same number of objects into every region wherever the
    // flag lets them, so the glades left inside a region gather its trees into its groves:
    // crowns close up in clumps instead of standing evenly apart like parkland. The glades
    // are the lowest share of a noise field a few hundred feet across, taken among the flagged
    // cells so that the share holds for any seed; a little grain per cell frays their edges.
    if (sStyle.m_fGroves < 1.0f)
    {
        const float fFreq = sStyle.m_fSide / std::max(sStyle.m_fGroveSize, 1.0f);
        std::vector<float> vGrove(nCells, 0.0f), vForest;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                const std::size_t k = t.Index(i, j);
                if (!t.m_vRed[k])
                    continue;
                const float u = static_cast<float>(i) / static_cast<float>(n - 1);
                const float v = static_cast<float>(j) / static_cast<float>(n - 1);
                const float fGrain = Unit(Hash(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), sStyle.m_uSeed ^ 0x6c0eu));
                vGrove[k] = cMaskNoise.Fbm(u * fFreq + 91.0f, v * fFreq + 23.0f, 3) + 0.12f * (fGrain - 0.5f);
                vForest.push_back(vGrove[k]);
            }
        if (!vForest.empty())
        {
            const std::size_t nAt = std::min(vForest.size() - 1,
                                             static_cast<std::size_t>((1.0f - Clamp01(sStyle.m_fGroves)) * static_cast<float>(vForest.size())));
            std::nth_element(vForest.begin(), vForest.begin() + static_cast<std::ptrdiff_t>(nAt), vForest.end());
            const float fGladeBelow = vForest[nAt];
            for (std::size_t k = 0; k < nCells; ++k)
                if (t.m_vRed[k] && vGrove[k] < fGladeBelow)
                    t.m_vRed[k] = 0;
        }
    }
    return t;
}

SImage HeightMapImage(const STerrain& cTerrain)
{
    const int n = cTerrain.m_nSize;
    SImage cImage(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const std::size_t k = cTerrain.Index(i, j);
            cImage.At(i, n - 1 - j) = SRgba{cTerrain.m_vRed[k], cTerrain.m_vGreen[k], cTerrain.m_vBlue[k], cTerrain.m_vAlpha[k]};
        }
    return cImage;
}

std::vector<float> TerrainLight(const STerrain& t, const float (&afSunAsGiven)[3], float fAmbient)
{
    // The demo's loader keeps the sun's x and z, normalised: so does the light here, or
    // ground and trees would see different suns.
    float afSun[3] = {0.0f, 0.0f, 0.0f};
    if (const float fLength = std::hypot(afSunAsGiven[0], afSunAsGiven[2]); fLength > 0.0f)
        afSun[0] = afSunAsGiven[0] / fLength, afSun[2] = afSunAsGiven[2] / fLength;
    const int n = t.m_nSize;
    const float fCell = t.CellSize();
    std::vector<float> vLight(t.m_vHeight.size());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            float gx, gy;
            HeightGradient(t, i, j, fCell, gx, gy);
            const float fLen = std::sqrt(gx * gx + gy * gy + 1.0f);
            const float fDot = (-gx * afSun[0] - gy * afSun[1] + afSun[2]) / fLen;
            vLight[t.Index(i, j)] = std::min(1.0f, fAmbient + std::max(0.0f, fDot));
        }
    // Shadows cast along x, walking from the edge that faces the sun.
    if (afSun[0] != 0.0f && afSun[2] > 0.0f)
    {
        const float s = afSun[2] / std::fabs(afSun[0]);
        for (int j = 0; j < n; ++j)
        {
            float g = -1e9f, h = 0.0f;
            for (int step = 0; step < n; ++step)
            {
                const int i = afSun[0] >= 0.0f ? n - 1 - step : step;
                const float f = static_cast<float>(step) * fCell;
                const float fHeight = t.m_vHeight[t.Index(i, j)];
                if (g - s * (f - h) > fHeight)
                    vLight[t.Index(i, j)] = fAmbient;
                else
                {
                    g = fHeight;
                    h = f;
                }
            }
        }
    }
    return vLight;
}

} // namespace forestgen::world
