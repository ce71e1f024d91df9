// The billboard matches its tree: seen from eight directions around, at the distance
// where the tree turns into its billboard, the alpha coverage of the 3D tree and of its
// billboard overlap by IoU >= 0.85 and the mean colour of the covered pixels differs by
// at most 12 percent. From 30 degrees above the figures are printed and held to a looser
// bound. Each row printed: IoU/colour difference for views 0..7 and from above. Both are
// drawn by the species renderer offscreen, as the forest draws them.
#include "AllSpeciesFixture.h"
#include "trees/Trees.h"

#include <gtest/gtest.h>

#include <algorithm>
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

class BillboardTest : public CAllSpeciesTest
{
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
                CImage pair(3 * c_nFrame, c_nFrame, { 0.7f, 0.8f, 0.9f, 1.0f });
                // Third panel: covered by the tree only (red), by the billboard only (blue), both (grey).
                for (int y = 0; y < c_nFrame; ++y)
                    for (int x = 0; x < c_nFrame; ++x)
                    {
                        const bool b3 = i3.At(x, y).a >= 0.5f, bb = ib.At(x, y).a >= 0.5f;
                        if (b3 || bb)
                            pair.At(2 * c_nFrame + x, y) = b3 && bb ? SRgba { 0.5f, 0.5f, 0.5f, 1 } : (b3 ? SRgba { 0.9f, 0.1f, 0.1f, 1 } : SRgba { 0.1f, 0.1f, 0.9f, 1 });
                    }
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
            // The billboard's sun is the species' mean (its gain), the tree's is each card's: a
            // view from the sunny or the shaded side keeps a few percent more than before.
            EXPECT_LE(c.fColor, 0.12f) << strWhere;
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

namespace
{
int Covered(const CImage& img)
{
    int n = 0;
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x)
            n += img.At(x, y).a >= 0.5f;
    return n;
}

void SavePair(const std::string& strPath, const CImage& a, const CImage& b)
{
    CImage pair(a.Width() + b.Width(), std::max(a.Height(), b.Height()), { 0.7f, 0.8f, 0.9f, 1.0f });
    for (int k = 0; k < 2; ++k)
    {
        const CImage& src = k ? b : a;
        for (int y = 0; y < src.Height(); ++y)
            for (int x = 0; x < src.Width(); ++x)
            {
                const SRgba& p = src.At(x, y);
                SRgba& q = pair.At(k * a.Width() + x, y);
                q = { q.r * (1 - p.a) + p.r * p.a, q.g * (1 - p.a) + p.g * p.a, q.b * (1 - p.a) + p.b * p.a, 1.0f };
            }
    }
    const auto png = EncodePng(pair);
    std::ofstream(strPath, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}
} // namespace

// Farther away the trees are drawn with one sample a pixel from smaller mip levels: the 3D
// tree up to where it turns into its billboard (380 to 500 feet in the forests), the
// billboard from there on. Both must keep covering what the tree covers (measured with
// four samples a pixel), or crowns thin out, fill in at the change and break into speckles
// in the distance. The frame is about the demo's: 512 rows over 40 degrees.
TEST_F(BillboardTest, CoverageHoldsWithDistance)
{
    constexpr int c_nSize = 256;
    constexpr float c_fFov = 20.6f;
    struct SCase
    {
        float fFeet;
        bool b3d;
    };
    const SCase c_asCases[] = { { 150, true }, { 300, true }, { 450, true }, { 450, false }, { 900, false }, { 1800, false } };
    float fWorst = 1.0f;
    std::string strWorst;
    for (auto& pg : s_vGrown)
    {
        CGrownSpecies& g = *pg;
        const float H = g.Box()[5];
        std::string strRow = g.Design().strName + ":";
        for (const SCase& c : c_asCases)
        {
            const std::array<float, 3> target { 0, 0, H * 0.5f }, eye { c.fFeet * 0.8f, -c.fFeet * 0.6f, H * 0.5f };
            const SCamera cam = PerspectiveCamera(eye, target, c_fFov, 1.0f, 1.0f, c.fFeet * 3.0f);
            CBakeScene& scene = CBakeScene::Get();
            const float fLod = LastDetailedLod(g);
            const int nTruth = Covered(scene.DrawTree(g, cam, fLod, c_nSize, c_nSize, 2));
            char szCell[48];
            if (nTruth < 40)
            {
                std::snprintf(szCell, sizeof szCell, " %s %.0f ft -", c.b3d ? "3d" : "bb", static_cast<double>(c.fFeet));
                strRow += szCell;
                continue; // too few pixels to tell
            }
            const CImage img = c.b3d ? scene.DrawTree(g, cam, fLod, c_nSize, c_nSize, 1) : scene.DrawBillboard(g, cam, 0.0f, c_nSize, c_nSize, 1);
            const float fRatio = static_cast<float>(Covered(img)) / static_cast<float>(nTruth);
            std::snprintf(szCell, sizeof szCell, " %s %.0f ft %.2f", c.b3d ? "3d" : "bb", static_cast<double>(c.fFeet), static_cast<double>(fRatio));
            strRow += szCell;
            // A third off is what a crown thinning to speckles looks like (thin snags and
            // twigs at a few pixels come closest).
            EXPECT_GE(fRatio, 0.65f) << g.Design().strName << szCell;
            EXPECT_LE(fRatio, 1.5f) << g.Design().strName << szCell;
            if (std::fabs(std::log(fRatio)) > std::fabs(std::log(fWorst)))
                fWorst = fRatio, strWorst = g.Design().strName + szCell;
            if (const char* pDump = std::getenv("FORESTGEN_DUMP_DIR"))
                SavePair(std::string(pDump) + "/far_" + g.Design().strName + (c.b3d ? "3d" : "bb") + std::to_string(static_cast<int>(c.fFeet)) + ".png",
                         scene.DrawTree(g, cam, fLod, c_nSize, c_nSize, 2), img);
        }
        std::printf("%s\n", strRow.c_str());
    }
    std::printf("covered share against the tree's own, furthest from 1: %.2f (%s)\n", fWorst, strWorst.c_str());
}

// FORESTGEN_DUMP_DIR=dir: every species from a walking camera a little way off, for a
// person to look at. The frame must show the tree, not an empty sky.
TEST_F(BillboardTest, CloseViewsFromTheWalkingCamera)
{
    constexpr int c_nSize = 512;
    for (auto& pg : s_vGrown)
    {
        CGrownSpecies& g = *pg;
        const auto box = g.Box();
        const float H = box[5];
        const float fDist = std::max(12.0f, 0.7f * H);
        const std::array<float, 3> eye { fDist * 0.8f, -fDist * 0.6f, 5.5f }, target { 0, 0, std::min(H * 0.6f, 5.5f + 0.6f * fDist) };
        const SCamera cam = PerspectiveCamera(eye, target, 60.0f, 1.0f, 0.5f, fDist * 4.0f);
        const CImage img = CBakeScene::Get().DrawTree(g, cam, 1.0f, c_nSize, c_nSize, 1);
        EXPECT_GT(Covered(img), c_nSize * c_nSize / 100) << g.Design().strName;
        if (const char* pDump = std::getenv("FORESTGEN_DUMP_DIR"))
        {
            // Beside it, its leaf cards as painted.
            CImage cCards(SCompositeLayout::c_nLeafTile, 2 * SCompositeLayout::c_nLeafTile);
            for (int k = 0; k < 2; ++k)
            {
                const auto rc = SCompositeLayout::Leaf(g.Slot(), k);
                for (int y = 0; y < rc.h; ++y)
                    for (int x = 0; x < rc.w; ++x)
                        cCards.At(x, k * SCompositeLayout::c_nLeafTile + y) = s_pComposite->At(rc.x + x, rc.y + y);
            }
            SavePair(std::string(pDump) + "/close_" + g.Design().strName + ".png", img, cCards);
        }
    }
}
// Between two levels of detail the runtime fades the leaves of both by raising their alpha
// references part way: the crown must stay about as covered as at full detail through
// every fade down to the billboard's level, not thin out and fill in again with distance.
TEST_F(BillboardTest, CrownsStayCoveredThroughTheLeafFades)
{
    constexpr int c_nSize = 256;
    float fWorst = 1.0f;
    std::string strWorst;
    for (auto& pg : s_vGrown)
    {
        CGrownSpecies& g = *pg;
        const float H = g.Box()[5];
        const float fLast = LastDetailedLod(g);
        for (const float fFeet : { 60.0f, 150.0f })
        {
            const std::array<float, 3> target { 0, 0, H * 0.5f }, eye { fFeet * 0.8f, -fFeet * 0.6f, H * 0.5f };
            const SCamera cam = PerspectiveCamera(eye, target, 20.6f, 1.0f, 1.0f, fFeet * 3.0f);
            CBakeScene& scene = CBakeScene::Get();
            const int nFull = Covered(scene.DrawTree(g, cam, 1.0f, c_nSize, c_nSize, 1));
            if (nFull < 1500)
                continue; // a few hundred pixels: too coarse to tell
            for (int k = 1; k <= 16; ++k)
            {
                const float fLod = 1.0f - (1.0f - fLast) * static_cast<float>(k) / 16.0f;
                const float fShare = static_cast<float>(Covered(scene.DrawTree(g, cam, fLod, c_nSize, c_nSize, 1))) / static_cast<float>(nFull);
                EXPECT_GE(fShare, 0.75f) << g.Design().strName << " at " << fFeet << " ft, level of detail " << fLod;
                if (fShare < fWorst)
                    fWorst = fShare, strWorst = g.Design().strName + " at " + std::to_string(static_cast<int>(fFeet)) + " ft, level " + std::to_string(fLod);
            }
        }
    }
    std::printf("least covered share of full detail through the leaf fades: %.2f (%s)\n", fWorst, strWorst.c_str());
}

namespace
{
// Mean brightness of the covered pixels left and right of the crown's centre column.
struct SHalves
{
    double dLeft = 0.0, dRight = 0.0;
    double Ratio(bool bRightLit) const { return bRightLit ? dRight / dLeft : dLeft / dRight; }
};

SHalves Halves(const CImage& img)
{
    double dSumX = 0.0;
    int n = 0;
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x)
            if (img.At(x, y).a >= 0.5f)
                dSumX += x, ++n;
    SHalves h;
    if (n == 0)
        return h;
    const double dCentre = dSumX / n;
    double adSum[2] = { 0.0, 0.0 };
    int anCount[2] = { 0, 0 };
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x)
            if (const SRgba& p = img.At(x, y); p.a >= 0.5f)
            {
                const int k = x > dCentre ? 1 : 0;
                adSum[k] += 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
                ++anCount[k];
            }
    h.dLeft = anCount[0] ? adSum[0] / anCount[0] : 0.0;
    h.dRight = anCount[1] ? adSum[1] / anCount[1] : 0.0;
    return h;
}
} // namespace

// Each environment's pictures are baked under a sun on its own side: seen from across the
// sun's line (cameras at +y and -y), the brighter half of the billboard is the half the sun
// is on, as it is for the 3D tree under that sun, for a sun towards +x and towards -x.
TEST_F(BillboardTest, SunnySideOfThePictureIsTheSunsSide)
{
    CBakeScene& scene = CBakeScene::Get();
    struct SSun
    {
        const char* szName;
        float fAzimuth;
    };
    constexpr SSun c_asSuns[] = { { "sun towards +x", 0.0f }, { "sun towards -x", 3.14159265f } };
    const char* const c_aszSpecies[] = { "Oak", "Birch", "Pine", "Spruce" };
    for (const SSun& sun : c_asSuns)
    {
        const auto fnChecked = [&](const CGrownSpecies& g) {
            return std::find(std::begin(c_aszSpecies), std::end(c_aszSpecies), g.Design().strName) != std::end(c_aszSpecies);
        };
        CImage cComposite = *s_pComposite;
        for (auto& pg : s_vGrown)
            if (fnChecked(*pg))
                BakeBillboards(cComposite, *pg, sun.fAzimuth);
        scene.UseLeafMap(cComposite, SelfShadowMap(1), static_cast<int>(s_vGrown.size()));
        scene.SetLight(BillboardBakeLight(sun.fAzimuth));
        const SBakeLight& light = scene.Light();
        std::string strRow = std::string(sun.szName) + ":";
        for (auto& pg : s_vGrown)
        {
            CGrownSpecies& g = *pg;
            if (!fnChecked(g))
                continue;
            const float H = g.Box()[5];
            const float fDist = H * 3.0f / (2.0f * std::tan(20.0f * 3.14159265f / 180.0f));
            for (float fSide : { 1.0f, -1.0f })
            {
                // The camera at (0, fSide): its screen right is (-fSide, 0, 0).
                const std::array<float, 3> eye { 0.0f, fSide * fDist, H * 0.5f }, target { 0.0f, 0.0f, H * 0.5f };
                const SCamera cam = PerspectiveCamera(eye, target, 40.0f, 1.0f, 1.0f, fDist * 3.0f);
                const bool bRightLit = -fSide * light.afDir[0] > 0.0f;
                const double dTree = Halves(scene.DrawTree(g, cam, LastDetailedLod(g), c_nFrame, c_nFrame, 1)).Ratio(bRightLit);
                const double dBillboard = Halves(scene.DrawBillboard(g, cam, 0.0f, c_nFrame, c_nFrame, 1)).Ratio(bRightLit);
                const std::string strWhere = g.Design().strName + " seen from " + (fSide > 0 ? "+y" : "-y") + ", " + sun.szName;
                char szCell[64];
                std::snprintf(szCell, sizeof szCell, " %s%s tree %.2f billboard %.2f", g.Design().strName.c_str(),
                              fSide > 0 ? "+y" : "-y", dTree, dBillboard);
                strRow += szCell;
                // The tree under this sun shows where the sunny side belongs; its billboard
                // must show it there too.
                EXPECT_GT(dTree, 1.08) << strWhere;
                EXPECT_GT(dBillboard, 1.08) << strWhere;
            }
        }
        std::printf("%s\n", strRow.c_str());
    }
    scene.UseLeafMap(*s_pComposite, SelfShadowMap(1), static_cast<int>(s_vGrown.size()));
    scene.SetLight(SBakeLight {});
}
