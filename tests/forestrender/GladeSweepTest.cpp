// The generated glade through the demo's loading steps: no clear pixel below the ground
// across every terrain level boundary.
#include "forestrender/GladeFixture.h"

#include <algorithm>
#include <fstream>
#include <map>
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
    bool bAllLevelsSeen = false;
    for (const SCase& c : {SCase{"the environment's levels", 0.0f}, SCase{"all levels in view", 0.6f}})
    {
        SCOPED_TRACE(c.m_szName);
        if (c.m_fShareOfReach > 0.0f)
        {
            // Spread levels only add boundaries the environment's own levels did not bring.
            if (bAllLevelsSeen)
                continue;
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
            EXPECT_EQ(sReachable.size(), 4u) << "the spread levels are all inside the reach";
        }
        bAllLevelsSeen = sReachable.size() == 4u && s.m_sLevels == sReachable;
    }
}
