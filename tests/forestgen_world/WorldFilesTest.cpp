// Every environment the world half writes, walked file by file through the demo's readers
// (tree files aside: the tree half writes them, and the end-to-end test walks them too).

#include "EnvironmentWalk.h"

#include "ForestgenApi.h"

#include "core/ForestConfig.h"
#include "render/TgaImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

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
        {"high_detail.env", 120000}, {"medium_detail.env", 44000}, {"low_detail.env", 12000}};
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

// From above, a forest is a canopy: crowns that nearly meet. The demo puts object_count / 3600
// objects into each of its regions wherever the height map's red flag lets them (three tries
// each), and picks each one's species by frequency among the trees and meshes. Counted that
// way over each environment's own height map, the trees that make the canopy stand at least
// 15 to the acre of forest ground at medium detail, about 54 ft apart (in Misty_Lowlands and
// Birch_Hollow they stood 10 to the acre, 66 ft apart, and read as parkland from above), and
// no object stands on bare rock.
TEST_F(CWorldFiles, CanopyTreesStandCloseAndNeverOnBareRock)
{
    const auto fnCanopy = [](const std::string& strFile) {
        for (const char* sz : {"Oak", "Birch", "Pine", "Spruce"})
            if (strFile.rfind(sz, 0) == 0)
                return true;
        return false;
    };
    for (const forestgen::SEnvironmentPlan& p : forestgen::EnvironmentPlans(false))
    {
        const fs::path cDir = s_cRoot / "a" / p.strName;
        CTgaImage cMap;
        ASSERT_TRUE(cMap.Load((cDir / "HeightMap.tga").string().c_str()));
        const int w = cMap.GetWidth(), h = cMap.GetHeight();
        const auto fnFlag = [&](int i, int j) { return cMap.GetPixel(i, j)[2] != 0; };
        int nFlagged = 0, nOnRock = 0;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                if (fnFlag(i, j))
                {
                    ++nFlagged;
                    nOnRock += cMap.GetPixel(i, j)[1] < 128;
                }
        EXPECT_EQ(nOnRock, 0) << p.strName << ": object cells on the second texture";
        std::map<std::string, double> mPerAcre;
        for (const char* szFile : {"medium_detail.env", "high_detail.env"})
        {
            const SWalkResult r = WalkEnvironment((cDir / szFile).string(), false);
            ASSERT_TRUE(r.m_vProblems.empty()) << p.strName << " " << szFile;
            double dCanopy = 0.0, dAll = 0.0;
            for (const STreeSpec& t : CForestConfig::TreeSpecs())
            {
                dAll += t.m_fFrequency;
                dCanopy += fnCanopy(t.m_strFilename) ? t.m_fFrequency : 0.0;
            }
            for (const SMeshSpec& m : CForestConfig::MeshSpecs())
                dAll += m.m_fFrequency;
            const int k = static_cast<int>(CForestConfig::ObjectCount() / 3600);
            std::mt19937 cRandom(3);
            std::uniform_real_distribution<double> cUnit(0.0, 1.0);
            double dPlaced = 0.0;
            for (int cx = 0; cx < 60; ++cx)
                for (int cy = 0; cy < 60; ++cy)
                {
                    int nPlaced = 0;
                    for (int a = 0; a < 3 * k && nPlaced < k; ++a)
                    {
                        const int i = std::min(w - 2, static_cast<int>((cx + cUnit(cRandom)) / 60.0 * w));
                        const int j = std::min(h - 2, static_cast<int>((cy + cUnit(cRandom)) / 60.0 * h));
                        nPlaced += fnFlag(i, j);
                    }
                    dPlaced += nPlaced;
                }
            const double dAcres = CForestConfig::TotalArea() * 640.0 * nFlagged / (static_cast<double>(w) * h);
            mPerAcre[szFile] = dPlaced * dCanopy / dAll / dAcres;
        }
        EXPECT_GT(mPerAcre["medium_detail.env"], 15.0) << p.strName << ": canopy trees per acre of forest ground at medium detail";
        EXPECT_GT(mPerAcre["high_detail.env"], 1.5 * mPerAcre["medium_detail.env"]) << p.strName;
    }
}

// At walking height the grass should hide the ground between its tufts. The grass makes
// grass_density / 25 tries at a blade in each of its cells (300 to a side of the terrain): at
// high and medium detail at least 0.3 to the square foot (medium had 0.23, and the ground showed
// between the tufts), and never more blades in a cell than its geometry holds (16383).
TEST_F(CWorldFiles, GrassTuftsStandCloseEnoughToHideTheGround)
{
    for (const forestgen::SEnvironmentPlan& p : forestgen::EnvironmentPlans(false))
        for (const char* szFile : {"high_detail.env", "medium_detail.env", "low_detail.env"})
        {
            const SWalkResult r = WalkEnvironment((s_cRoot / "a" / p.strName / szFile).string(), false);
            ASSERT_TRUE(r.m_vProblems.empty()) << p.strName << " " << szFile;
            const double dCell = std::sqrt(CForestConfig::TotalArea() * 27878400.0) / 300.0;
            const double dTries = std::trunc(CForestConfig::GrassDensity() * 0.04);
            EXPECT_LE(dTries, 16383.0) << p.strName << " " << szFile;
            if (std::string(szFile) != "low_detail.env")
            {
                EXPECT_GE(dTries / (dCell * dCell), 0.3) << p.strName << " " << szFile << ": blade tries per square foot";
            }
        }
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
