// The generated glade and the sample environments through the demo's loading steps: no
// clear pixel below the ground across every terrain level boundary, and every environment
// from walking height and from above under a low sun.
#include "forestrender/GladeFixture.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// ---- No cracks between terrain levels ----------------------------------------------------

class CGladeSweepTest : public CGladeTest
{
protected:
    struct SSweep
    {
        int m_nFrames = 0;
        long m_lChecked = 0;
        std::set<int> m_sLevels;
        // Per boundary k: frames showing levels k - 1 and k together.
        std::map<int, int> m_mCrossings;
        std::set<int> m_sStitched;
    };

    // The farthest a region can be seen from a camera over the terrain.
    float Reach() const { return std::min(m_fVisibility, m_fSide * 1.4142135f); }

    // Frames from cameras over the whole terrain, from its middle out to its corners, each
    // looking across the middle (give or take 50 degrees), at walking height up to flying
    // and from level to looking down: from the corners the far side lies beyond every level
    // boundary inside the reach. Counts the clear-colour pixels below the ground's horizon.
    SSweep Sweep(int nFrames)
    {
        SSweep s;
        const STerrainBounds& b = GetTerrainBounds();
        const float fHalf = 0.5f * m_fSide;
        const float afRadius[4] = {0.15f, 0.5f, 0.85f, 1.3f};
        const float afLift[3] = {6.0f, 60.0f, 300.0f};
        for (int n = 0; n < nFrames; ++n)
        {
            const float a = n * 0.7f;
            const float fRadius = afRadius[n % 4] * fHalf;
            float p[3] = {std::clamp(fRadius * std::cos(a), -0.97f * fHalf, 0.97f * fHalf),
                          std::clamp(fRadius * std::sin(a), -0.97f * fHalf, 0.97f * fHalf), 0.0f};
            p[2] = GetTerrainSample(p[0], p[1]).m_fHeight + afLift[n % 3];
            const float fHeading =
                std::atan2(-p[1], -p[0]) * 180.0f / 3.14159265f + static_cast<float>((n * 37) % 101 - 50);
            const float fPitch = -2.0f - (n % 4) * 5.0f;
            Look(p, fHeading, fPitch);
            std::set<int> sFrameLevels;
            for (const CTerrainRegion* r : m_pForest->GetVisibleRegions())
            {
                s.m_sLevels.insert(r->m_nTerrainLod);
                sFrameLevels.insert(r->m_nTerrainLod);
                if (r->m_nStitchFlags)
                    s.m_sStitched.insert(r->m_nIndexBuffer);
            }
            for (int k = 1; k <= 3; ++k)
                s.m_mCrossings[k] += sFrameLevels.count(k - 1) && sFrameLevels.count(k);
            RenderTerrainFrame();
            ++s.m_nFrames;
            const long lBefore = s.m_lChecked;
            const int nClear = CountClearBelowGround(p, b, s.m_lChecked);
            SaveFrame("glade_sweep_" + std::to_string(n));
            if (nClear)
                SavePng("/tmp/forestrender_glade_crack_" + std::to_string(n) + ".png");
            EXPECT_EQ(nClear, 0) << "frame " << n << " at " << p[0] << ", " << p[1] << ", " << p[2] << " heading "
                                 << fHeading << " pitch " << fPitch << " (" << (s.m_lChecked - lBefore)
                                 << " pixels checked)";
        }
        return s;
    }
};

TEST_F(CGladeSweepTest, NoClearPixelBelowTheHorizonAcrossEveryLevelBoundary)
{
    struct SCase
    {
        const char* m_szName;
        // The level distance as a share of the reach; 0 keeps the environment's own.
        float m_fShareOfReach;
    };
    for (const SCase& c : {SCase{"the environment's levels", 0.0f}, SCase{"all levels in view", 0.6f}})
    {
        SCOPED_TRACE(c.m_szName);
        if (c.m_fShareOfReach > 0.0f)
        {
            std::ifstream cIn(s_cGlade / "high_detail.env");
            std::stringstream cText;
            cText << cIn.rdbuf();
            // The previous case read the environment: its size and visibility place the levels.
            std::ofstream(s_cGlade / "sweep.env")
                << cText.str() << "\nterrain_lod_distance " << c.m_fShareOfReach * Reach() << "\n";
        }
        Load(s_cGlade / (c.m_fShareOfReach > 0.0f ? "sweep.env" : "high_detail.env"));
        const SSweep s = Sweep(54);
        std::printf("%s: level distance %g, %d frames, %ld pixels checked, levels", c.m_szName,
                    static_cast<double>(CForestConfig::TerrainLodDistance()), s.m_nFrames, s.m_lChecked);
        for (int k : s.m_sLevels)
            std::printf(" %d", k);
        std::printf(", %zu stitched variants\n", s.m_sStitched.size());
        EXPECT_GE(s.m_nFrames, 50);
        EXPECT_GT(s.m_lChecked, 50L * 3000L);
        // Every level whose boundary lies inside the visibility is drawn, and each boundary
        // is crossed in several frames.
        const float L = CForestConfig::TerrainLodDistance();
        std::set<int> sReachable = {0};
        for (int k = 1; k <= 3; ++k)
            if (k * L / 3.0f < 0.8f * Reach())
                sReachable.insert(k);
        EXPECT_EQ(s.m_sLevels, sReachable) << "level distance " << L;
        for (int k : sReachable)
            if (k > 0)
            {
                EXPECT_GE(s.m_mCrossings.at(k), 5) << "boundary " << k;
            }
        if (sReachable.size() > 1)
        {
            EXPECT_GE(s.m_sStitched.size(), 2 * (sReachable.size() - 1)) << "stitched variants were drawn";
        }
        if (c.m_fShareOfReach > 0.0f)
        {
            EXPECT_EQ(sReachable.size(), 4u) << "the spread levels are all inside the visibility";
        }
    }
}

// ---- Every environment under a low sun ---------------------------------------------------

namespace
{
// An environment file written elsewhere that reads the original's data directory, with the
// sun lowered to about 20 degrees on its own side of the sky.
std::filesystem::path LowSunVariant(const std::filesystem::path& cEnvironment, const std::filesystem::path& cOut)
{
    std::ifstream cIn(cEnvironment);
    std::stringstream cText;
    cText << cIn.rdbuf();
    std::string s = std::regex_replace(cText.str(), std::regex("(^|\n)data_dir [^\n]*"),
                                       "$1data_dir " + cEnvironment.parent_path().string());
    std::smatch m;
    const bool bWest = std::regex_search(s, m, std::regex("\nlight_dir -"));
    s = std::regex_replace(s, std::regex("\nlight_dir [^\n]*"), bWest ? "\nlight_dir -0.94 0 0.34" : "\nlight_dir 0.94 0 0.34");
    std::ofstream(cOut) << s;
    return cOut;
}
} // namespace

TEST_F(CGladeTest, EveryEnvironmentFromWalkingHeightAndFromAboveUnderALowSun)
{
    std::vector<std::filesystem::path> vEnvironments = {s_cGlade / "high_detail.env"};
    const std::filesystem::path cForests = std::filesystem::path(LUMERIA_SOURCE_DIR) / "forests";
    for (const char* sz : {"Misty_Lowlands", "Birch_Hollow", "Pine_Ridge", "Green_Valley"})
    {
        ASSERT_TRUE(std::filesystem::exists(cForests / sz / "low_detail.env")) << "the build writes " << cForests / sz;
        vEnvironments.push_back(cForests / sz / "low_detail.env");
    }
    for (const std::filesystem::path& cEnvironment : vEnvironments)
    {
        const std::string strName = cEnvironment.parent_path().filename().string();
        SCOPED_TRACE(strName);
        Load(LowSunVariant(cEnvironment, std::filesystem::temp_directory_path() / ("low_sun_" + strName + ".env")));
        ASSERT_LT(CForestConfig::LightDir()[2], 0.4f);
        struct SView
        {
            const char* m_szName;
            float m_fLift, m_fAway;
        };
        // Views of a tree on well-lit ground (shadows show only where the sun reaches) near a
        // spot off the middle: from 40 feet at walking height, and from 150 feet away and 200
        // feet up.
        int nBrightest = 0;
        for (CTerrainRegion& r : m_pForest->GetRegions())
            for (const CTreeInstance* t : r.m_vTrees)
                nBrightest = std::max<int>(nBrightest, GetTerrainSample(t->m_afPos[0], t->m_afPos[1]).m_ucLight);
        const CTreeInstance* pTree = nullptr;
        float fBest = 1e30f;
        for (CTerrainRegion& r : m_pForest->GetRegions())
            for (const CTreeInstance* t : r.m_vTrees)
            {
                const float d = std::hypot(t->m_afPos[0] - 0.07f * m_fSide, t->m_afPos[1] + 0.05f * m_fSide);
                if (d < fBest && GetTerrainSample(t->m_afPos[0], t->m_afPos[1]).m_ucLight * 5 >= nBrightest * 4)
                {
                    fBest = d;
                    pTree = t;
                }
            }
        ASSERT_NE(pTree, nullptr);
        for (const SView& v : {SView{"walk", 6.0f, 40.0f}, SView{"above", 200.0f, 150.0f}})
        {
            SCOPED_TRACE(v.m_szName);
            const float* t = pTree->m_afPos;
            float p[3] = {t[0] - v.m_fAway * 0.6f, t[1] - v.m_fAway * 0.8f, 0.0f};
            p[2] = GetTerrainSample(p[0], p[1]).m_fHeight + v.m_fLift;
            const float afAt[3] = {t[0], t[1], t[2] + 10.0f};
            LookAt(p, afAt);
            RenderFrame(0x3d3e);
            SaveFrame(strName + "_" + v.m_szName);
            long lChecked = 0;
            EXPECT_EQ(CountClearBelowGround(p, GetTerrainBounds(), lChecked), 0);
            // Near trees stand on the ground: sunk by the slope byte and their sink, no
            // more, no less.
            int nNear = 0;
            for (const auto& vTrees : m_pForest->GetVisibleTrees())
                for (const CTreeInstance* n : vTrees)
                {
                    ++nNear;
                    const STerrainSample g = GetTerrainSample(n->m_afPos[0], n->m_afPos[1]);
                    const float fSink = m_pForest->GetTreeData(n->InstanceOf()->GetIndex()).m_fSink;
                    EXPECT_NEAR(n->m_afPos[2], g.m_fHeight - g.m_ucSlope - fSink, 0.05f);
                }
            EXPECT_GT(nNear, 0);
            if (v.m_fLift > 100.0f)
            {
                // From above the trees' shadows darken the ground: the terrain alone with and
                // without its shadow layer.
                RenderFrame(0x0022);
                const std::vector<std::uint32_t> vShadowed = m_vPixels;
                RenderFrame(0x0002);
                int nDarker = 0, nGround = 0;
                for (std::size_t k = 0; k < m_vPixels.size(); ++k)
                {
                    if (m_vPixels[k] == c_cClear)
                        continue;
                    ++nGround;
                    auto Sum = [](std::uint32_t c) { return int((c >> 16) & 0xff) + int((c >> 8) & 0xff) + int(c & 0xff); };
                    const int nOn = Sum(vShadowed[k]), nOff = Sum(m_vPixels[k]);
                    // A fifth darker, or more: shadows in the dark also count.
                    nDarker += nOn * 5 < nOff * 4 && nOff - nOn >= 6;
                }
                EXPECT_GT(nDarker * 100, nGround) << "shadows on at least a hundredth of the ground";
            }
        }
    }
}
