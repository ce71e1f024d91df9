// The billboard matches its tree: seen from eight directions around, at the distance
// where the tree turns into its billboard, the alpha coverage of the 3D tree and of its
// billboard overlap by IoU >= 0.85 and the mean colour of the covered pixels differs by
// at most 10 percent. From 30 degrees above the figures are printed and held to a looser
// bound. Each row printed: IoU/colour difference for views 0..7 and from above. Both are
// drawn by the species renderer offscreen, as the forest draws them.
#include "trees/Trees.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace forestgen;

namespace
{
struct SCompare
{
    float fIoU;
    float fColor; // |mean3d - meanBillboard| / |mean3d|
};

SCompare Compare(const CImage& a, const CImage& b)
{
    int nInter = 0, nUnion = 0, nA = 0, nB = 0;
    double ar = 0, ag = 0, ab = 0, br = 0, bg = 0, bb = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
        {
            const SRgba& p = a.At(x, y);
            const SRgba& q = b.At(x, y);
            const bool bp = p.a >= 0.5f, bq = q.a >= 0.5f;
            nInter += bp && bq;
            nUnion += bp || bq;
            if (bp)
            {
                ++nA;
                ar += p.r, ag += p.g, ab += p.b;
            }
            if (bq)
            {
                ++nB;
                br += q.r, bg += q.g, bb += q.b;
            }
        }
    if (nA == 0 || nB == 0)
        return { 0.0f, 1.0f };
    ar /= nA, ag /= nA, ab /= nA, br /= nB, bg /= nB, bb /= nB;
    const double d = std::sqrt((ar - br) * (ar - br) + (ag - bg) * (ag - bg) + (ab - bb) * (ab - bb));
    const double n = std::sqrt(ar * ar + ag * ag + ab * ab);
    return { static_cast<float>(nInter) / nUnion, static_cast<float>(d / n) };
}

class BillboardTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        for (const char* n : { "Oak", "Birch", "Pine", "Spruce", "Sapling", "Shrub", "Fern", "Snag" })
            s_vDesigns.push_back(LoadSpecies(n));
        s_pComposite = std::make_unique<CImage>(MakeCompositeMap(s_vGrown, s_vDesigns, 1));
        CBakeScene::Get().UseLeafMap(*s_pComposite, SelfShadowMap(1), static_cast<int>(s_vGrown.size()));
    }
    static void TearDownTestSuite()
    {
        s_vGrown.clear();
        s_pComposite.reset();
        s_vDesigns.clear();
    }
    static inline std::vector<SDesign> s_vDesigns;
    static inline std::vector<std::unique_ptr<CGrownSpecies>> s_vGrown;
    static inline std::unique_ptr<CImage> s_pComposite;
};

constexpr int c_nFrame = 256;
} // namespace

TEST_F(BillboardTest, BillboardMatchesTreeFromEveryDirection)
{
    float fWorstIoU = 1.0f, fWorstColor = 0.0f, fWorstAboveIoU = 1.0f;
    std::string strWorstIoU, strWorstColor, strWorstAbove;
    for (auto& pg : s_vGrown)
    {
        CGrownSpecies& g = *pg;
        const auto box = g.Box();
        const float H = box[5];
        // The tree fills about a third of the frame: about the size the forest's far trees
        // have where they turn into billboards.
        const float fExtent = std::max({ H, box[3] - box[0], box[4] - box[1] });
        const float fDist = fExtent * 3.0f / (2.0f * std::tan(20.0f * 3.14159265f / 180.0f));
        std::string strRow = g.Design().strName + ":";
        for (int v = 0; v < 9; ++v)
        {
            const bool bAbove = v == 8;
            const float az = bAbove ? 0.0f : -2.0f * 3.14159265f * static_cast<float>(v) / 8.0f;
            const float el = bAbove ? 30.0f * 3.14159265f / 180.0f : 0.0f;
            const std::array<float, 3> target { 0, 0, H * 0.5f };
            const std::array<float, 3> eye { std::cos(az) * std::cos(el) * fDist, std::sin(az) * std::cos(el) * fDist,
                                             H * 0.5f + std::sin(el) * fDist };
            const SCamera cam = PerspectiveCamera(eye, target, 40.0f, 1.0f, 1.0f, fDist * 3.0f);
            CBakeScene& scene = CBakeScene::Get();
            const CImage i3 = scene.DrawTree(g, cam, LastDetailedLod(g), c_nFrame, c_nFrame, 2);
            const CImage ib = scene.DrawBillboard(g, cam, 0.0f, c_nFrame, c_nFrame, 2);
            const SCompare c = Compare(i3, ib);
            // FORESTGEN_DUMP_DIR=dir saves each pair side by side for a person to look at.
            if (const char* pDump = std::getenv("FORESTGEN_DUMP_DIR"))
            {
                CImage pair(2 * c_nFrame, c_nFrame, { 0.7f, 0.8f, 0.9f, 1.0f });
                for (int y = 0; y < c_nFrame; ++y)
                    for (int x = 0; x < c_nFrame; ++x)
                        for (int k = 0; k < 2; ++k)
                        {
                            const SRgba& p = (k ? ib : i3).At(x, y);
                            SRgba& q = pair.At(k * c_nFrame + x, y);
                            q = { q.r * (1 - p.a) + p.r * p.a, q.g * (1 - p.a) + p.g * p.a, q.b * (1 - p.a) + p.b * p.a, 1.0f };
                        }
                const auto png = EncodePng(pair);
                std::ofstream(std::string(pDump) + "/" + g.Design().strName + std::to_string(v) + ".png", std::ios::binary)
                    .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
            }
            const std::string strWhere = g.Design().strName + (bAbove ? " from 30 degrees above" : " view " + std::to_string(v));
            char szCell[32];
            std::snprintf(szCell, sizeof szCell, " %.2f/%.0f%%", c.fIoU, c.fColor * 100.0f);
            strRow += szCell;
            // Around the tree the billboard must not pop. From above, a vertical card and a
            // horizontal one cannot follow a round crown as closely; there the bound only
            // catches a horizontal image that is turned, mirrored or misplaced.
            EXPECT_GE(c.fIoU, bAbove ? 0.5f : 0.85f) << strWhere;
            EXPECT_LE(c.fColor, 0.10f) << strWhere;
            if (bAbove && c.fIoU < fWorstAboveIoU)
                fWorstAboveIoU = c.fIoU, strWorstAbove = strWhere;
            if (!bAbove && c.fIoU < fWorstIoU)
                fWorstIoU = c.fIoU, strWorstIoU = strWhere;
            if (c.fColor > fWorstColor)
                fWorstColor = c.fColor, strWorstColor = strWhere;
        }
        std::printf("%s\n", strRow.c_str());
    }
    std::printf("worst IoU around %.3f (%s); from 30 degrees above %.3f (%s); worst mean colour difference %.1f%% (%s)\n",
                fWorstIoU, strWorstIoU.c_str(), fWorstAboveIoU, strWorstAbove.c_str(), fWorstColor * 100.0f, strWorstColor.c_str());
    RecordProperty("worst_iou", std::to_string(fWorstIoU));
    RecordProperty("worst_color", std::to_string(fWorstColor));
}
