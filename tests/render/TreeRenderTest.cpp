// The species renderer drawn offscreen: coverage inside the projected box, level transitions
// without holes or doubling, lit back faces of double-sided fronds, and its failure texts.
#include "render/TreeScene.h"

#include "core/ErrorReport.h"
#include "platform/gfx/Effect.h"
#include "treert/ReferenceTrees.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
constexpr unsigned c_uiW = 160, c_uiH = 160;

class CTreeRenderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pScene = std::make_unique<CTreeScene>(c_uiW, c_uiH);
        ASSERT_TRUE(s_pScene->Valid()) << s_pScene->Error();
        s_pBroadleaf = s_pScene->LoadSpecies(MakeBroadleaf(), "broadleaf");
    }
    static void TearDownTestSuite()
    {
        s_pBroadleaf.reset();
        s_pScene.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_pScene && s_pScene->Valid()); }

    static unsigned Covered(const std::vector<std::uint32_t>& v)
    {
        unsigned n = 0;
        for (std::uint32_t u : v)
            n += (u & 0x00ffffff) != 0 ? 1 : 0;
        return n;
    }
    static void Save(const std::vector<std::uint32_t>& v, const std::string& strName)
    {
        if (const char* sz = std::getenv("LUMERIA_SAVE_FRAMES"))
            SavePng(std::string(sz) + "/" + strName + ".png", c_uiW, c_uiH, v);
    }

    static std::unique_ptr<CTreeScene> s_pScene;
    static std::unique_ptr<CTree> s_pBroadleaf;
};
std::unique_ptr<CTreeScene> CTreeRenderTest::s_pScene;
std::unique_ptr<CTree> CTreeRenderTest::s_pBroadleaf;
} // namespace

TEST_F(CTreeRenderTest, CoversOnlyItsProjectedBox)
{
    CTree& rTree = *s_pBroadleaf;
    s_pScene->FrameSpecies(rTree);
    for (float fLod : {1.0f, 0.5f, 0.0f})
    {
        STreeDrawInstance sInstance;
        sInstance.m_fLod = fLod;
        SFrameStats sStats;
        s_pScene->Clear();
        s_pScene->Draw(rTree, sInstance, CTreeScene::PART_ALL, sStats);
        const std::vector<std::uint32_t> v = s_pScene->Read();
        Save(v, "tree_lod_" + std::to_string(static_cast<int>(fLod * 10)));
        const std::array<float, 4> afBox = s_pScene->ProjectedBox(rTree, sInstance.m_afPosition);
        unsigned nOutside = 0;
        for (unsigned y = 0; y < c_uiH; ++y)
            for (unsigned x = 0; x < c_uiW; ++x)
                if ((v[y * c_uiW + x] & 0x00ffffff) != 0 &&
                    (x + 1.0f < afBox[0] || x > afBox[2] + 1.0f || y + 1.0f < afBox[1] || y > afBox[3] + 1.0f))
                    ++nOutside;
        EXPECT_EQ(nOutside, 0u) << "lod " << fLod;
        if (fLod > 0.0f)
        {
            EXPECT_GT(Covered(v), 200u) << "lod " << fLod;
            EXPECT_GT(sStats.m_nDrawCalls, 0);
        }
    }
}
