// Forestgen's sky and grass pictures: the properties a viewer sees in the frame (no streaks
// or seams in the sky, the horizon in the fog colour, blades that thin out gradually).

#include "world/Pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using namespace forestgen::world;

namespace
{
struct SSkyCase
{
    const char* m_szName;
    SSkyMood m_sMood;
    SColour m_sFog;
};

// A grey overcast, a warm evening and a clear blue day, each with its own fog.
const SSkyCase c_asSkies[] = {
    {"overcast", {{0.66f, 0.7f, 0.75f}, {0.78f, 0.8f, 0.82f}, {0.45f, 0.48f, 0.45f}, {0.85f, 0.86f, 0.88f}, {1.0f, 0.95f, 0.85f}, 0.75f, 0.7f},
     {0.7f, 0.73f, 0.75f}},
    {"evening", {{0.3f, 0.45f, 0.72f}, {0.92f, 0.78f, 0.6f}, {0.4f, 0.36f, 0.28f}, {1.0f, 0.9f, 0.8f}, {1.0f, 0.85f, 0.6f}, 0.35f, 0.4f},
     {0.78f, 0.73f, 0.63f}},
    {"clear", {{0.18f, 0.35f, 0.7f}, {0.7f, 0.8f, 0.92f}, {0.3f, 0.32f, 0.3f}, {0.96f, 0.97f, 1.0f}, {1.0f, 1.0f, 0.9f}, 0.45f, 0.3f},
     {0.67f, 0.75f, 0.84f}},
};
const float c_afSun[3] = {0.6f, 0.0f, 0.6f}; // 45 degrees up, away from the horizon rows

constexpr int c_nWrapWidth = 1024;

float Luma(const SRgba& p) { return static_cast<float>(p.r) + static_cast<float>(p.g) + static_cast<float>(p.b); }

int Step(const SRgba& p, const SRgba& q)
{
    return std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
}

int Distance(const SRgba& p, SColour c)
{
    return Step(p, MakeRgba(c.r, c.g, c.b));
}

// The wrap row just above (bAbove) or just below the horizon.
int HorizonRow(const SImage& cWrap, bool bAbove) { return cWrap.m_nHeight / 2 - (bAbove ? 1 : 0); }
} // namespace

TEST(SkyPictures, NoVerticalStreaksNearTheHorizon)
{
    // Clouds near the horizon are seen flat: they change faster going up than going along.
    // A streak is the other way round, a column that keeps its colour up a band while its
    // neighbours differ. So in the band the steps between neighbouring columns must stay
    // well below the steps between neighbouring rows (the fog's fade counts in those).
    for (const SSkyCase& s : c_asSkies)
    {
        const SImage cWrap = SkyWrap(s.m_sMood, c_afSun, s.m_sFog, 5, c_nWrapWidth);
        const int nHorizon = cWrap.m_nHeight / 2;
        // Rows from about 1 to about 7 degrees up (a wall's middle: z = 10 tan 7 is 0.06 of
        // the wall's height above the horizon).
        const int nLow = static_cast<int>(0.02f * static_cast<float>(cWrap.m_nHeight));
        const int nHigh = static_cast<int>(0.06f * static_cast<float>(cWrap.m_nHeight));
        double dAlong = 0.0, dUp = 0.0;
        for (int y = nHorizon - nHigh; y < nHorizon - nLow; ++y)
            for (int x = 0; x < cWrap.m_nWidth; ++x)
            {
                dAlong += std::fabs(Luma(cWrap.At((x + 1) % cWrap.m_nWidth, y)) - Luma(cWrap.At(x, y)));
                dUp += std::fabs(Luma(cWrap.At(x, y - 1)) - Luma(cWrap.At(x, y)));
            }
        EXPECT_GT(dAlong, 0.0) << s.m_szName << ": the band is not one flat colour";
        EXPECT_LT(dAlong, 0.25 * dUp) << s.m_szName << ": steps along the band " << dAlong << ", up it " << dUp;
    }
}

TEST(SkyPictures, MeetsTheFogColourAtTheHorizonAndShowsTheSkyAbove)
{
    for (const SSkyCase& s : c_asSkies)
    {
        const SImage cWrap = SkyWrap(s.m_sMood, c_afSun, s.m_sFog, 5, c_nWrapWidth);
        const SImage cTop = SkyTop(s.m_sMood, c_afSun, s.m_sFog, 5, 128);
        int nAbove = 0, nBelow = 0;
        for (int x = 0; x < cWrap.m_nWidth; ++x)
        {
            nAbove = std::max(nAbove, Distance(cWrap.At(x, HorizonRow(cWrap, true)), s.m_sFog));
            nBelow = std::max(nBelow, Distance(cWrap.At(x, HorizonRow(cWrap, false)), s.m_sFog));
        }
        EXPECT_LE(nAbove, 3) << s.m_szName << ": the sky just above the horizon is the fog colour";
        // No line at the horizon: where the view runs past the terrain's far edge, the wall
        // below the horizon continues the sky's fog colour, then the ground shows through.
        EXPECT_LE(nBelow, 4) << s.m_szName << ": just below the horizon the wall is the fog colour";
        int nLower = 0;
        for (int x = 0; x < cWrap.m_nWidth; ++x)
            nLower = std::max(nLower, Distance(cWrap.At(x, HorizonRow(cWrap, false) + cWrap.m_nHeight / 12), s.m_sFog));
        EXPECT_GE(nLower, 10) << s.m_szName << ": further down the fogged ground shows";
        // Above the fog band the sky is the mood's own: clouds and sky show on the top.
        float fLow = 765.0f, fHigh = 0.0f;
        for (const SRgba& p : cTop.m_vPixels)
            fLow = std::min(fLow, Luma(p)), fHigh = std::max(fHigh, Luma(p));
        EXPECT_GT(fHigh - fLow, 40.0f) << s.m_szName << ": the top is more than a wash of fog";
    }
}

TEST(SkyPictures, WrapAndTopMeetWithoutSeams)
{
    for (const SSkyCase& s : c_asSkies)
    {
        const SImage cWrap = SkyWrap(s.m_sMood, c_afSun, s.m_sFog, 2, c_nWrapWidth);
        // The last column meets the first as any two neighbouring columns meet.
        auto fnColumnStep = [&](int a, int b) {
            float f = 0.0f;
            for (int y = 0; y < cWrap.m_nHeight; ++y)
                f += static_cast<float>(Step(cWrap.At(a, y), cWrap.At(b, y)));
            return f / static_cast<float>(cWrap.m_nHeight);
        };
        float fTypical = 0.0f;
        for (int x = 0; x + 1 < cWrap.m_nWidth; x += 97)
            fTypical = std::max(fTypical, fnColumnStep(x, x + 1));
        EXPECT_LE(fnColumnStep(cWrap.m_nWidth - 1, 0), fTypical + 0.5f) << s.m_szName;
        // Each wall's top row meets the top's edge above it in one colour all along the
        // edge: wall 0 (y = +10) the top's last row, wall 2 (y = -10) its first row.
        const SImage cTop = SkyTop(s.m_sMood, c_afSun, s.m_sFog, 2, c_nWrapWidth / 4);
        const int nQuarter = cWrap.m_nWidth / 4, nLast = cTop.m_nHeight - 1;
        int nAcross = 0, nWithin = 0;
        for (int i = 0; i < cTop.m_nWidth; ++i)
        {
            const SRgba& sWall0 = cWrap.At(i, 0);
            const SRgba& sWall2 = cWrap.At(2 * nQuarter + (nQuarter - 1 - i), 0);
            nAcross = std::max({nAcross, Step(sWall0, cTop.At(i, nLast)), Step(sWall2, cTop.At(i, 0))});
            nWithin = std::max({nWithin, Step(sWall0, cWrap.At(i, 1)), Step(cTop.At(i, nLast), cTop.At(i, nLast - 1))});
        }
        EXPECT_LE(nAcross, nWithin + 2) << s.m_szName << ": the edge steps more than neighbouring rows do";
    }
}

namespace
{
constexpr int c_nBladeWidth = 1024, c_nBladeHeight = 256, c_nKinds = 4;

class CGrassBlades : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_cBlades = GrassBladeTexture(c_nBladeWidth, c_nBladeHeight, 11); }
    static float Coverage(const SImage& c, int nKind, float fFade)
    {
        return AlphaCoverage(c, nKind * c.m_nWidth / c_nKinds, (nKind + 1) * c.m_nWidth / c_nKinds, fFade,
                             c_nGrassAlphaReference);
    }
    static SImage s_cBlades;
};
SImage CGrassBlades::s_cBlades;
} // namespace

TEST_F(CGrassBlades, EachKindIsATuftOfThinSeparateBlades)
{
    const int nColumn = c_nBladeWidth / c_nKinds;
    for (int nKind = 0; nKind < c_nKinds; ++nKind)
    {
        const float fCover = Coverage(s_cBlades, nKind, 1.0f);
        EXPECT_GT(fCover, 0.04f) << nKind;
        EXPECT_LT(fCover, 0.5f) << nKind << ": a tuft, not a block";
        // A row a fifth of the way up from the foot crosses several blades, each narrow.
        const int y = c_nBladeHeight - 1 - c_nBladeHeight / 5;
        int nRuns = 0, nOpaque = 0;
        bool bIn = false;
        for (int x = nKind * nColumn; x < (nKind + 1) * nColumn; ++x)
        {
            const bool bPass = s_cBlades.At(x, y).a >= c_nGrassAlphaReference;
            nRuns += bPass && !bIn;
            nOpaque += bPass;
            bIn = bPass;
        }
        EXPECT_GE(nRuns, 3) << nKind;
        EXPECT_LT(static_cast<float>(nOpaque) / static_cast<float>(std::max(nRuns, 1)), 0.1f * nColumn) << nKind;
        // The column's top corner stays clear: blades stand inside their column.
        EXPECT_EQ(s_cBlades.At(nKind * nColumn, 0).a, 0) << nKind;
    }
}

TEST_F(CGrassBlades, BladesThinOutGraduallyAsTheGrassFades)
{
    // The grass pass multiplies the texture's alpha by a fade from 1 (near) to 0 (far):
    // blades drop out one by one, with no fade step that takes most of them at once.
    for (int nKind = 0; nKind < c_nKinds; ++nKind)
    {
        const float fFull = Coverage(s_cBlades, nKind, 1.0f);
        float fPrevious = fFull, fLargestDrop = 0.0f;
        for (int i = 9; i >= 2; --i)
        {
            const float fNow = Coverage(s_cBlades, nKind, 0.1f * static_cast<float>(i));
            EXPECT_LE(fNow, fPrevious) << nKind;
            fLargestDrop = std::max(fLargestDrop, fPrevious - fNow);
            fPrevious = fNow;
        }
        EXPECT_LT(fLargestDrop, 0.3f * fFull) << nKind;
        const float fHalf = Coverage(s_cBlades, nKind, 0.5f);
        EXPECT_GT(fHalf, 0.15f * fFull) << nKind;
        EXPECT_LT(fHalf, 0.85f * fFull) << nKind;
        EXPECT_LT(Coverage(s_cBlades, nKind, 0.35f), 0.15f * fFull) << nKind << ": nearly gone before the fade ends";
    }
}

TEST_F(CGrassBlades, MipLevelsKeepTheCoverageAndTheBladeColour)
{
    const std::vector<SImage> vLevels = GrassBladeLevels(s_cBlades);
    ASSERT_EQ(vLevels.size(), 11u); // 1024 x 256 down to 1 x 1
    ASSERT_EQ(vLevels.back().m_nWidth, 1);
    for (std::size_t l = 1; l < vLevels.size(); ++l)
    {
        EXPECT_EQ(vLevels[l].m_nWidth, std::max(1, vLevels[l - 1].m_nWidth / 2));
        EXPECT_EQ(vLevels[l].m_nHeight, std::max(1, vLevels[l - 1].m_nHeight / 2));
    }
    // Down to 16 x 16 texels a kind, each kind passes the alpha test over as much of its
    // column as at full size (box-filtered alpha would melt blades into blobs or nothing).
    for (std::size_t l = 1; vLevels[l].m_nHeight >= 16; ++l)
        for (int nKind = 0; nKind < c_nKinds; ++nKind)
            EXPECT_NEAR(Coverage(vLevels[l], nKind, 1.0f), Coverage(s_cBlades, nKind, 1.0f), 0.04f)
                << "level " << l << " kind " << nKind;
    // Clear texels carry the blades' mean colour, so filtered edges show no halo.
    for (const SImage* p : {&vLevels[0], &vLevels[3]})
    {
        float afOpaque[3] = {0, 0, 0}, afClear[3] = {0, 0, 0};
        int nOpaque = 0, nClear = 0;
        for (const SRgba& s : p->m_vPixels)
        {
            float* af = s.a >= c_nGrassAlphaReference ? afOpaque : afClear;
            (s.a >= c_nGrassAlphaReference ? nOpaque : nClear) += 1;
            af[0] += s.r, af[1] += s.g, af[2] += s.b;
        }
        ASSERT_GT(nOpaque, 0);
        ASSERT_GT(nClear, 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(afClear[i] / nClear, afOpaque[i] / nOpaque, 40.0f) << "channel " << i;
        // Blades are green: more green than red or blue.
        EXPECT_GT(afOpaque[1], afOpaque[0]);
        EXPECT_GT(afOpaque[1], afOpaque[2]);
    }
}

TEST_F(CGrassBlades, DistantLevelsPaleTowardsTheGroundNearOnesStayGreen)
{
    // The levels drawn far away turn pale, so that the field meets the bare ground beyond
    // the grass in about one colour; the levels drawn near keep the blades' green.
    const std::vector<SImage> vLevels = GrassBladeLevels(s_cBlades);
    auto fnMean = [](const SImage& c) {
        std::array<float, 3> af{0, 0, 0};
        int n = 0;
        for (const SRgba& p : c.m_vPixels)
            if (p.a >= c_nGrassAlphaReference)
                af[0] += p.r, af[1] += p.g, af[2] += p.b, ++n;
        for (float& f : af)
            f /= static_cast<float>(std::max(n, 1));
        return af;
    };
    const std::array<float, 3> afNear = fnMean(vLevels[0]), afOne = fnMean(vLevels[1]), afFar = fnMean(vLevels[7]);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(afOne[i], afNear[i], 0.1f * afNear[i]) << "channel " << i;
    EXPECT_GT(afFar[0] + afFar[1] + afFar[2], 1.25f * (afNear[0] + afNear[1] + afNear[2]));
    // Pale, not white or grey: blue stays the weakest channel.
    EXPECT_LT(afFar[2], afFar[0]);
    EXPECT_LT(afFar[2], afFar[1]);
}

// The ground, rock and soil pictures repeat every few dozen feet on the terrain: the step from
// the last column to the first (and the last row to the first) is no larger than the steps
// between neighbouring texels inside, so no seam lines the ground; and rock shows dark cracks
// between lighter faces rather than a flat grey.
TEST(TerrainPictures, TilesWithoutSeamsAndRockShowsCracks)
{
    struct SCase
    {
        const char* m_szName;
        SImage m_cImage;
        bool m_bRock;
    };
    const SColour sRock{0.52f, 0.5f, 0.48f};
    const SCase asCases[] = {
        {"ground", GroundTexture(256, {0.3f, 0.34f, 0.17f}, {0.4f, 0.41f, 0.21f}, 5), false},
        {"rock", RockTexture(256, sRock, false, 5), true},
        {"soil", RockTexture(256, {0.36f, 0.3f, 0.22f}, true, 5), false},
    };
    for (const SCase& c : asCases)
    {
        const SImage& t = c.m_cImage;
        const int n = t.m_nWidth;
        // Mean step between column (row) i and the next, the last one across the wrap.
        std::vector<double> vStepX(static_cast<std::size_t>(n)), vStepY(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k)
            {
                vStepX[static_cast<std::size_t>(i)] += std::abs(Luma(t.At(i, k)) - Luma(t.At((i + 1) % n, k))) / n;
                vStepY[static_cast<std::size_t>(i)] += std::abs(Luma(t.At(k, i)) - Luma(t.At(k, (i + 1) % n))) / n;
            }
        for (const std::vector<double>* pSteps : {&vStepX, &vStepY})
        {
            const double dLargestInside = *std::max_element(pSteps->begin(), pSteps->end() - 1);
            EXPECT_LE(pSteps->back(), dLargestInside) << c.m_szName << ": seam where the texture wraps along "
                                                      << (pSteps == &vStepX ? "x" : "y");
        }
        if (!c.m_bRock)
            continue;
        std::vector<float> vLuma;
        for (const SRgba& p : t.m_vPixels)
            vLuma.push_back(Luma(p));
        std::sort(vLuma.begin(), vLuma.end());
        const float fDark = vLuma[vLuma.size() / 50], fMedian = vLuma[vLuma.size() / 2], fLight = vLuma[vLuma.size() * 19 / 20];
        EXPECT_LT(fDark, 0.7f * fMedian) << "cracks: the darkest texels against the median";
        EXPECT_GT(fLight, 1.12f * fMedian) << "lighter faces";
    }
}
