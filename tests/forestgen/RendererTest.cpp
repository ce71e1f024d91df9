// The generated species through the demo's own species renderer: every model file and
// texture Forestgen writes loads in CTree, and the tree CTree draws covers the pixels the
// billboard baker's renderer covers, so that the billboards are images of the tree the
// forest draws.
#include "ForestgenApi.h"
#include "trees/Trees.h"

#include "render/TreeScene.h"
#include "platform/gfx/Effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;
using namespace forestgen;

namespace
{
// Both renderers draw squares of this side, so one index y * 256 + x names the same pixel in the
// two pictures compared below.
constexpr unsigned c_uiSize = 256;
// The position of a name is passed to both CTree and CGrownSpecies, and vDesigns is filled in the
// same order, so index i has to mean the same species on both sides.
const std::vector<std::string> c_vSpecies { "Oak", "Birch", "Pine", "Spruce", "Sapling", "Shrub", "Fern", "Snag" };
} // namespace

TEST(GeneratedSpecies, DrawnByTheSpeciesRendererAsBaked)
{
    // mkdtemp replaces the X's in place, so the path is taken from the string only after the call.
    std::string strTemplate = (fs::temp_directory_path() / "forestgen_renderer_XXXXXX").string();
    ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
    const fs::path dir = strTemplate;
    COutput out(dir);
    out.SetProgress(COutput::EProgress::Quiet);
    // The final 1 is repeated in PaintCardsAndFronds and CGrownSpecies below; the three must
    // agree, or the two sides would compare different trees.
    GenerateTrees(out, "Glade", c_vSpecies, 1);

    CTreeScene scene(c_uiSize, c_uiSize);
    ASSERT_TRUE(scene.Valid()) << scene.Error();
    // The environment's own composite leaf map replaces the scene's test map.
    ASSERT_TRUE(CTree::LeafTexture().Load((dir / "Glade/CompositeLeafMap.dds").c_str()));
    scene.Effect().SetTexture("g_texCompositeLeafMap", CTree::LeafTexture().GetTexture());

    // The baker's view of the same trees.
    std::vector<SDesign> vDesigns;
    for (const auto& s : c_vSpecies)
        vDesigns.push_back(LoadSpecies(s));
    CImage cComposite = PaintCardsAndFronds(vDesigns, 1);

    // Starts at the highest IoU there is, so the first view replaces it. It is only printed at the
    // end; the test is decided view by view.
    float fWorst = 1.0f;
    for (std::size_t i = 0; i < c_vSpecies.size(); ++i)
    {
        SCOPED_TRACE(c_vSpecies[i]);
        auto pTree = std::make_unique<CTree>(static_cast<int>(i));
        pTree->Load((dir / "Glade" / (c_vSpecies[i] + ".vrd")).c_str());
        CGrownSpecies g(vDesigns[i], static_cast<int>(i), 1);
        const float* pMin = pTree->GetBoxMin();
        const float* pMax = pTree->GetBoxMax();
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(pMax[k], g.Box()[3 + k], 1e-3f);

        const float H = pMax[2];
        const float fExtent = std::max({ H, pMax[0] - pMin[0], pMax[1] - pMin[1] });
        // The vertical field is 40 degrees, so half of it is 20. An extent of 50 with a tenth to
        // spare needs 55 / (2 * 0.364), about 75.6, and half the extent more, 25, keeps the near
        // side of the crown in the picture: about 100.6.
        const float fDist = fExtent * 1.1f / (2.0f * std::tan(20.0f * 3.14159265f / 180.0f)) + fExtent * 0.5f;
        for (int v = 0; v < 2; ++v)
        {
            // Azimuths 0.7 and 2.8 radians, some 120 degrees apart, so that the two views show
            // different sides of the tree.
            const float az = 0.7f + 2.1f * static_cast<float>(v);
            const float eye[3] = { std::cos(az) * fDist, std::sin(az) * fDist, H * 0.5f };
            const float at[3] = { 0.0f, 0.0f, H * 0.5f };
            scene.SetCamera(eye, at, 40.0f);
            scene.Clear();
            STreeDrawInstance sInstance;
            SFrameStats sStats {};
            scene.Draw(*pTree, sInstance, CTreeScene::PART_ALL, sStats);
            // The clear colour is black; every drawn pixel has some colour.
            const std::vector<std::uint32_t> vGl = scene.Read();
            ASSERT_EQ(vGl.size(), static_cast<std::size_t>(c_uiSize * c_uiSize));

            CRaster r(c_uiSize, c_uiSize, 2);
            // Same eye, target and field as the scene's camera; a difference here would shift the
            // outline and lower the IoU although the trees agree.
            r.SetCamera(PerspectiveCamera({ eye[0], eye[1], eye[2] }, { at[0], at[1], at[2] }, 40.0f, 1.0f, 1.0f, 10000.0f));
            DrawTree(r, g, cComposite, 1.0f, { eye[0], eye[1], eye[2] }, { at[0], at[1], at[2] });
            const CImage img = r.Resolve();

            int nInter = 0, nUnion = 0, nGl = 0;
            for (unsigned y = 0; y < c_uiSize; ++y)
                for (unsigned x = 0; x < c_uiSize; ++x)
                {
                    // The mask drops the alpha byte, so a cleared pixel counts as empty even if
                    // its alpha is 255.
                    const bool bGl = (vGl[y * c_uiSize + x] & 0x00ffffffu) != 0;
                    const bool bSw = img.At(static_cast<int>(x), static_cast<int>(y)).a >= 0.5f;
                    nGl += bGl;
                    nInter += bGl && bSw;
                    nUnion += bGl || bSw;
                }
            // 900 shared pixels out of 1000 covered by either give 0.9. Two empty pictures give 0
            // and fail, instead of dividing by zero.
            const float fIoU = nUnion ? static_cast<float>(nInter) / nUnion : 0.0f;
            EXPECT_GT(nGl, 200) << "the species renderer drew almost nothing";
            EXPECT_GE(fIoU, 0.75f) << "view " << v;
            fWorst = std::min(fWorst, fIoU);
            std::printf("%s view %d: coverage IoU with the species renderer %.3f\n", c_vSpecies[i].c_str(), v, fIoU);
            if (const char* pDump = std::getenv("FORESTGEN_DUMP_DIR"))
            {
                std::vector<std::uint32_t> vPair(2 * c_uiSize * c_uiSize);
                for (unsigned y = 0; y < c_uiSize; ++y)
                    for (unsigned x = 0; x < c_uiSize; ++x)
                    {
                        const SRgba& p = img.At(static_cast<int>(x), static_cast<int>(y));
                        // Colour is weighted by alpha so that uncovered pixels turn black, as in
                        // the scene's picture on the left half.
                        auto b = [&](float f) { return static_cast<std::uint32_t>(std::clamp(f * p.a, 0.0f, 1.0f) * 255.0f); };
                        vPair[y * 2 * c_uiSize + x] = vGl[y * c_uiSize + x];
                        vPair[y * 2 * c_uiSize + c_uiSize + x] = 0xff000000u | (b(p.r) << 16) | (b(p.g) << 8) | b(p.b);
                    }
                SavePng(std::string(pDump) + "/ctree_" + c_vSpecies[i] + std::to_string(v) + ".png", 2 * c_uiSize, c_uiSize, vPair);
            }
        }
    }
    std::printf("worst coverage IoU against the species renderer: %.3f\n", fWorst);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
