// Every environment (the generated glade and the build's sample forests) through the demo's
// loading steps, from walking height and from above under a low sun.
#include "forestrender/GladeFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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
        // Views of a tree on well-lit ground (shadows show only where the sun reaches) inside
        // the forest (three other trees within 60 feet: the forest thins out at its edges) near
        // a spot off the middle: from 40 feet at walking height, and from 150 feet away and 200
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
                    int nAround = 0;
                    for (CTerrainRegion& q : m_pForest->GetRegions())
                        for (const CTreeInstance* o : q.m_vTrees)
                            nAround += o != t && std::hypot(o->m_afPos[0] - t->m_afPos[0], o->m_afPos[1] - t->m_afPos[1]) < 60.0f;
                    if (nAround < 3)
                        continue;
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
