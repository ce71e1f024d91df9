// Species loading from an environment on an offscreen device: tree renderers and mesh
// species with their placement rules, levels and boxes; the refusals of item counts.
#include "forest/Forest.h"
#include "forest/MeshSpecies.h"
#include "render/MeshModelFile.h"
#include "render/TreeScene.h"
#include "terrain/TerrainFixture.h"
#include "treert/ReferenceTrees.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace
{
// A flat 4 x 2 x 3 foot box of one quad, as a mesh model file.
void WriteBoxModel(const std::filesystem::path& p)
{
    SMeshFileData s;
    // Bit 0 of i picks the side in x and bit 1 the side in y: 0 is (-2, -1), 1 is (2, -1), 2 is
    // (-2, 1) and 3 is (2, 1).
    for (int i = 0; i < 4; ++i)
    {
        SMeshFileVertex v;
        v.m_afPosition[0] = (i & 1) ? 2.0f : -2.0f;
        v.m_afPosition[1] = (i >> 1) ? 1.0f : -1.0f;
        v.m_vTexCoords.push_back({0.0f, static_cast<float>(i & 1), -static_cast<float>(i >> 1)});
        s.m_vVertices.push_back(v);
    }
    // The box is stored on its own, not derived from the vertices, so the flat quad can still
    // claim a height of 3.
    s.m_afBoxMin[0] = -2, s.m_afBoxMin[1] = -1, s.m_afBoxMin[2] = 0;
    s.m_afBoxMax[0] = 2, s.m_afBoxMax[1] = 1, s.m_afBoxMax[2] = 3;
    SMeshFileGroup g;
    // An index of -1 ends each triangle. The two triangles share the edge from 1 to 2 and both run
    // counterclockwise seen from above.
    g.m_vIndices = {0, 1, 2, -1, 2, 1, 3, -1};
    s.m_vGroups.push_back(g);
    ASSERT_TRUE(WriteMeshModelFile(p.string(), s));
}

// One scene serves the whole suite, and its folder holds the model files. Each test writes its own
// environment there, replacing the previous one, so the tests do not depend on their order.
class LoadSpeciesTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pScene = std::make_unique<CTreeScene>(64, 64);
        ASSERT_TRUE(s_pScene->Valid()) << s_pScene->Error();
        // The scene writes each model with its bark textures into a folder of its own.
        s_pScene->LoadSpecies(MakeBroadleaf(), "broadleaf");
        s_pScene->LoadSpecies(MakeConifer(), "conifer");
        WriteBoxModel(s_pScene->Directory() / "rock.mdl");
    }
    // Destroys the scene while the test program is still running, not during static destruction.
    static void TearDownTestSuite() { s_pScene.reset(); }
    static std::unique_ptr<CTreeScene> s_pScene;
};
std::unique_ptr<CTreeScene> LoadSpeciesTest::s_pScene;
} // namespace

TEST_F(LoadSpeciesTest, TreesAndMeshesComeWithTheirRules)
{
    // The second tree's file name starts with a slash, yet must still be found under the
    // environment folder. The rock's levels are given farthest first to show that loading sorts
    // them.
    UseEnvironment(s_pScene->Directory(),
                   "begin_tree\nfilename broadleaf/tree.vrd\nfreq 2\nmin_elev 100\nmax_elev 900\nspacing 12\n"
                   "max_slope 30\nsink 1\nend_tree\n"
                   "begin_tree\nfilename /conifer/tree.vrd\nfreq 1\nmax_elev 2000\nend_tree\n"
                   "begin_mesh\nfrequency 3\nend_mesh\n"
                   "begin_mesh\nlod_filename rock.mdl 300\nlod_filename rock.mdl 100\nfrequency 1\nscale 0.5 2\n"
                   "spacing 5\nsaturation 0.8\nmax_slope 20\nend_mesh\n");
    // Drops earlier warnings, so the count checked below belongs to this load.
    ClearWarnings();
    CForest c;
    const float fTallest = c.LoadSpecies();

    ASSERT_EQ(c.GetTreeSpecies().size(), 2u);
    float fHighest = 0.0f;
    for (int i = 0; i < 2; ++i)
    {
        const CShadowCaster& s = *c.GetTreeSpecies()[static_cast<size_t>(i)];
        EXPECT_EQ(s.GetIndex(), i);
        EXPECT_EQ(s.GetKind(), CShadowCaster::KIND_TREE);
        ASSERT_NE(c.GetTreeData(i).m_pTree, nullptr);
        EXPECT_FLOAT_EQ(c.GetTreeData(i).m_fHeight, s.GetBoxMax()[2]);
        EXPECT_GT(s.GetRadius(), 1.0f);
        fHighest = std::max(fHighest, s.GetBoxMax()[2]);
    }
    // The return value is the top of the tallest tree box.
    EXPECT_FLOAT_EQ(fTallest, fHighest);
    const CShadowCaster& cBroadleaf = *c.GetTreeSpecies()[0];
    EXPECT_FLOAT_EQ(cBroadleaf.m_fMinElevation, 100.0f);
    EXPECT_FLOAT_EQ(cBroadleaf.m_fMaxElevation, 900.0f);
    EXPECT_FLOAT_EQ(cBroadleaf.m_fSpacing, 12.0f);
    // The file gives degrees and the species holds radians: 30 becomes about 0.5236.
    EXPECT_NEAR(cBroadleaf.m_fMaxSlope, 30.0f * 0.017453292f, 1e-6f);
    // Loading adds 0.25 to the sink in the file: 1 becomes 1.25, and the conifer, which gives
    // none, gets 0.25.
    EXPECT_FLOAT_EQ(c.GetTreeData(0).m_fSink, 1.25f);
    EXPECT_FLOAT_EQ(c.GetTreeData(0).m_fFrequency, 2.0f);
    EXPECT_FLOAT_EQ(c.GetTreeData(1).m_fSink, 0.25f);

    // The mesh section without levels is left out with a warning; the other takes index 0.
    ASSERT_EQ(c.GetMeshSpecies().size(), 1u);
    ASSERT_EQ(GetWarnings().size(), 1u);
    EXPECT_NE(GetWarnings()[0].find("no levels of detail"), std::string::npos);
    const CShadowCaster& cRock = *c.GetMeshSpecies()[0];
    EXPECT_EQ(cRock.GetIndex(), 0);
    EXPECT_EQ(cRock.GetKind(), CShadowCaster::KIND_MESH);
    EXPECT_FLOAT_EQ(cRock.GetBoxMax()[2], 3.0f);
    EXPECT_FLOAT_EQ(cRock.GetCenter()[0], 0.0f);
    EXPECT_FLOAT_EQ(cRock.m_fSpacing, 5.0f);
    const SMeshSpeciesData& sRock = c.GetMeshData(0);
    // Nearest level first, although the file lists 300 before 100.
    EXPECT_EQ(sRock.m_vLodDistances, (std::vector<float>{100.0f, 300.0f}));
    ASSERT_EQ(sRock.m_vpLodModels.size(), 2u);
    // The data holds plain pointers to models that the species' levels own, in the same order, so
    // they are valid only as long as the species is.
    EXPECT_EQ(sRock.m_vpLodModels[0], static_cast<const CMeshSpecies&>(cRock).GetLevels()[0].get());
    EXPECT_FLOAT_EQ(sRock.m_afScale[0], 0.5f);
    EXPECT_FLOAT_EQ(sRock.m_afScale[1], 2.0f);
    EXPECT_FLOAT_EQ(sRock.m_fSaturation, 0.8f);
    EXPECT_FLOAT_EQ(sRock.m_fFrequency, 1.0f);
    // The half axes are the box's half extents times the square root of 2: 2 becomes about 2.83 in
    // x and 1.5 about 2.12 in z. An ellipse with these axes passes through the corners of the
    // box's x-z section, as 0.5 + 0.5 = 1.
    EXPECT_NEAR(sRock.m_afCollisionHalfAxes[0], 2.0f * 1.4142135f, 1e-5f);
    EXPECT_NEAR(sRock.m_afCollisionHalfAxes[2], 1.5f * 1.4142135f, 1e-5f);
}

TEST_F(LoadSpeciesTest, NinthTreeSpeciesAndForeignModelsAreFatal)
{
    std::string strNine;
    // One section over the limit of 8. Repeating the same valid model leaves the count as the
    // reason for the refusal.
    for (int i = 0; i < 9; ++i)
        strNine += "begin_tree\nfilename broadleaf/tree.vrd\nmax_elev 100\nend_tree\n";
    UseEnvironment(s_pScene->Directory(), strNine);
    {
        CForest c;
        try
        {
            c.LoadSpecies();
            // Reached only if nothing was thrown. It records a failure without leaving the test,
            // so the second case still runs.
            ADD_FAILURE() << "nine tree species loaded";
        }
        catch (const SFatalErrorException& e)
        {
            EXPECT_NE(e.m_strText.find("at most 8"), std::string::npos) << e.m_strText;
        }
        // The count must be checked before the first species is added, not on reaching the ninth.
        EXPECT_TRUE(c.GetTreeSpecies().empty()) << "refused before loading any";
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // forest tries to load it.
    std::ofstream(s_pScene->Directory() / "notamodel.mdl") << "this is text";
    UseEnvironment(s_pScene->Directory(), "begin_mesh\nlod_filename notamodel.mdl 100\nfrequency 1\nend_mesh\n");
    CForest c;
    try
    {
        c.LoadSpecies();
        ADD_FAILURE() << "a foreign file loaded as a model";
    }
    catch (const SFatalErrorException& e)
    {
        // The error must name the offending file, so that a bad entry can be found in a long
        // environment.
        EXPECT_NE(e.m_strText.find("notamodel.mdl"), std::string::npos) << e.m_strText;
    }
}
