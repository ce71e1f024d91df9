// Every environment the world half writes, walked file by file through the demo's readers
// (tree files aside: the tree half writes them, and the end-to-end test walks them too).

#include "EnvironmentWalk.h"

#include "ForestgenApi.h"

#include "core/ForestConfig.h"

#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

class CWorldFiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_cRoot = fs::temp_directory_path() / ("lumeria_world_" + std::to_string(::getpid()));
        fs::remove_all(s_cRoot);
        Generate(s_cRoot / "a", 7, true);
    }
    static void TearDownTestSuite() { fs::remove_all(s_cRoot); }

    // The world half of every plan, with the tree half's answer made up: the model files
    // are only named.
    static void Generate(const fs::path& cDir, std::uint32_t uSeed, bool bAll)
    {
        forestgen::COutput cOut(cDir);
        for (const forestgen::SEnvironmentPlan& p : forestgen::EnvironmentPlans(true))
        {
            if (!bAll && p.strName != "Test_Glade")
                continue;
            std::vector<forestgen::SSpeciesOutput> v;
            for (const std::string& s : p.vSpecies)
                v.push_back({s, s + ".vrd", 30.0f, 10.0f});
            forestgen::GenerateWorld(cOut, p, v, uSeed);
        }
    }

    static std::map<std::string, std::string> Contents(const fs::path& cDir)
    {
        std::map<std::string, std::string> m;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(cDir))
            if (e.is_regular_file())
            {
                std::ifstream cFile(e.path(), std::ios::binary);
                m[fs::relative(e.path(), cDir).string()] = std::string(std::istreambuf_iterator<char>(cFile), {});
            }
        return m;
    }

    static fs::path s_cRoot;
};
fs::path CWorldFiles::s_cRoot;
} // namespace

TEST_F(CWorldFiles, EveryNamedFileLoadsWithItsReader)
{
    const std::map<std::string, unsigned> c_mObjects = {
        {"high_detail.env", 120000}, {"medium_detail.env", 40000}, {"low_detail.env", 12000}};
    int nEnvironments = 0;
    for (const forestgen::SEnvironmentPlan& p : forestgen::EnvironmentPlans(true))
        for (const auto& [strFile, uObjects] : c_mObjects)
        {
            const fs::path cEnv = s_cRoot / "a" / p.strName / strFile;
            const SWalkResult r = WalkEnvironment(cEnv.string(), false);
            ++nEnvironments;
            for (const std::string& s : r.m_vProblems)
                ADD_FAILURE() << s;
            EXPECT_EQ(r.m_nTrees, static_cast<int>(p.vSpecies.size())) << cEnv;
            EXPECT_EQ(r.m_nBlades, 4) << cEnv;
            EXPECT_GE(r.m_nMeshes, 2) << cEnv;
            EXPECT_EQ(r.m_nHelicopterParts, 3) << cEnv;
            EXPECT_EQ(r.m_nSounds, 7) << cEnv;
            EXPECT_GT(r.m_nFiles, 30) << cEnv;
            EXPECT_EQ(r.m_uObjectCount, p.strName == "Test_Glade" ? 3600u : uObjects) << cEnv;
            // The walk leaves the file's values in place. Terrain levels change every third of
            // terrain_lod_distance: more than a region side apart, so neighbours differ by at most
            // one level, which the stitched edges need (the demo has 60 regions a side).
            const float fRegionSide = std::sqrt(CForestConfig::TotalArea() * 27878400.0f) / 60.0f;
            EXPECT_GT(CForestConfig::TerrainLodDistance() / 3.0f, 2.0f * fRegionSide) << cEnv;
            // The fog ends inside the far plane, so the far edge of the ground never shows unfogged.
            EXPECT_LE(CForestConfig::FogEnd(), CForestConfig::Visibility() * 5280.0f) << cEnv;
            EXPECT_GT(CForestConfig::FogEnd(), 0.85f * CForestConfig::Visibility() * 5280.0f) << cEnv;
        }
    EXPECT_EQ(nEnvironments, 15);
}

TEST_F(CWorldFiles, TheSameSeedWritesTheSameBytesAnotherSeedOtherGround)
{
    Generate(s_cRoot / "b", 7, false);
    Generate(s_cRoot / "c", 8, false);
    const auto mA = Contents(s_cRoot / "a" / "Test_Glade"), mB = Contents(s_cRoot / "b" / "Test_Glade");
    const auto mC = Contents(s_cRoot / "c" / "Test_Glade");
    ASSERT_EQ(mA.size(), mB.size());
    for (const auto& [strName, strBytes] : mA)
        EXPECT_TRUE(mB.count(strName) && mB.at(strName) == strBytes) << strName << " differs between two runs with one seed";
    EXPECT_NE(mA.at("HeightMap.tga"), mC.at("HeightMap.tga"));
    EXPECT_NE(mA.at("SkyWrap.dds"), mC.at("SkyWrap.dds"));
}
