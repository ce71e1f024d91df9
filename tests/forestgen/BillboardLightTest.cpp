// A near tree and its billboard are equally bright where one hands over to the other: under
// each sample environment's sun, ambient and saturations, on lit level ground and on
// shaded ground, the mean colour of the crown's pixels of the 3D tree (at its last level
// before the billboard fade) and of its billboard, seen from walking height across the
// fade band, differ by at most a bound. Both are drawn by the species renderer and the
// forest's effect offscreen; the tree gets the ground's share of sun, the billboard the
// ground's light byte, as the forest gives them.
#include "ForestgenApi.h"
#include "AllSpeciesFixture.h"
#include "trees/Trees.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

using namespace forestgen;

namespace
{
constexpr float c_fPi = 3.14159265f;
constexpr int c_nFrame = 256;
// The middle of medium detail's fade band (350 to 420 ft), and the demo's 40-degree view
// over 540 rows: the crown covers as many pixels as in the demo's frames.
constexpr float c_fDistance = 385.0f;
const float c_fFovY = 2.0f * std::atan(std::tan(20.0f * c_fPi / 180.0f) * c_nFrame / 540.0f) * 180.0f / c_fPi;

struct SMean
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    double Luma() const { return 0.299 * r + 0.587 * g + 0.114 * b; }
};

// Accumulates the colour of the covered pixels.
void AddCrown(const CImage& img, SMean& m)
{
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x)
            if (const SRgba& p = img.At(x, y); p.a >= 0.5f)
            {
                m.r += p.r, m.g += p.g, m.b += p.b;
                ++m.n;
            }
}

SMean Mean(SMean m)
{
    if (m.n > 0)
        m.r /= m.n, m.g /= m.n, m.b /= m.n;
    return m;
}

// |a - b| / |a| over the three channels.
double Difference(const SMean& a, const SMean& b)
{
    const double d = std::sqrt((a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b));
    return d / std::sqrt(a.r * a.r + a.g * a.g + a.b * a.b);
}

// The sun as the loader keeps it: y dropped, normalised.
std::array<float, 3> LoaderSun(const std::array<float, 3>& a)
{
    const float l = std::hypot(a[0], a[2]);
    return l > 0.0f ? std::array<float, 3> { a[0] / l, 0.0f, a[2] / l } : std::array<float, 3> {};
}

class BillboardLightTest : public CAllSpeciesTest
{
};

struct SGround
{
    const char* szName;
    bool bLit; // open level ground; else in a slope's or a ridge's shadow
};
constexpr SGround c_asGrounds[] = { { "lit", true }, { "shaded", false } };
} // namespace

TEST_F(BillboardLightTest, CrownColourOfTreeAndBillboardMatchUnderEveryEnvironmentsLight)
{
    // A crown of many leaf cards against one flat picture: the billboard's sun comes from the
    // species' gain (the mean lit share of its leaves), not from each card, and the picture is
    // filtered to a few texels a foot. Canopy trees stay within 10 %, which reads as the
    // variation between neighbouring crowns; the understorey (under 20 ft: a few dozen pixels
    // at this distance, mostly mip-filtered edges) within 15 %. The pictures as they were
    // differed by 40 to 58 % in shade.
    CBakeScene& scene = CBakeScene::Get();
    double dWorst = 0.0;
    std::string strWorst;
    for (const SEnvironmentPlan& plan : EnvironmentPlans(false))
    {
        const SEnvironmentLight env = EnvironmentLight(plan.strName);
        SBakeLight light;
        light.afDir = LoaderSun(env.afSun);
        light.fAmbient = env.fAmbient;
        light.afSun = { 1.0f, 1.0f, 1.0f };
        light.fGlobalSaturation = env.fGlobalSaturation;
        light.fBranchSaturation = env.fBranchSaturation;
        light.fFrondSaturation = env.fFrondSaturation;
        light.fLeafSaturation = env.fLeafSaturation;
        light.fBillboardSaturation = env.fBillboardSaturation;
        scene.SetLight(light);
        for (const SGround& ground : c_asGrounds)
        {
            // The ground's light byte, and the share of direct sun the forest derives from it.
            const float fLight = ground.bLit ? env.fLevelGroundLight : env.fAmbient;
            const auto ucLight = static_cast<std::uint8_t>(std::clamp(fLight * 255.0f, 0.0f, 255.0f));
            const float fShade = std::max(0.0f, (ucLight / 255.0f - env.fAmbient) / (1.0f - env.fAmbient));
            std::string strRow = plan.strName + " " + ground.szName + ":";
            for (auto& pg : s_vGrown)
            {
                CGrownSpecies& g = *pg;
                const float H = g.Box()[5];
                SMean m3, mb;
                // Eight views around, from walking height.
                for (int v = 0; v < 8; ++v)
                {
                    const float az = 2.0f * c_fPi * (static_cast<float>(v) + 0.25f) / 8.0f;
                    const std::array<float, 3> target { 0, 0, H * 0.6f };
                    const std::array<float, 3> eye { std::cos(az) * c_fDistance, std::sin(az) * c_fDistance, 6.0f };
                    const SCamera cam = PerspectiveCamera(eye, target, c_fFovY, 1.0f, 3.0f, c_fDistance * 2.0f);
                    AddCrown(scene.DrawTree(g, cam, LastDetailedLod(g), c_nFrame, c_nFrame, 1, fShade), m3);
                    AddCrown(scene.DrawBillboard(g, cam, 0.0f, c_nFrame, c_nFrame, 1, ucLight), mb);
                }
                const SMean a = Mean(m3), b = Mean(mb);
                // Even the fern, a few feet high, covers some dozens of pixels.
                ASSERT_GT(a.n, 20) << g.Design().strName;
                ASSERT_GT(b.n, 20) << g.Design().strName;
                const double d = Difference(a, b);
                char szCell[80];
                std::snprintf(szCell, sizeof szCell, " %s %.0f%% (x%.2f, %.0f ft)", g.Design().strName.c_str(), d * 100.0,
                              b.Luma() / a.Luma(), H);
                strRow += szCell;
                const std::string strWhere = plan.strName + ", " + g.Design().strName + " on " + ground.szName + " ground";
                const double c_dBound = H < 20.0f ? 0.15 : 0.10;
                EXPECT_LE(d, c_dBound) << strWhere << ": tree (" << a.r << ", " << a.g << ", " << a.b << "), billboard (" << b.r
                                       << ", " << b.g << ", " << b.b << ")";
                if (d > dWorst)
                    dWorst = d, strWorst = strWhere;
            }
            std::printf("%s\n", strRow.c_str());
        }
    }
    std::printf("worst crown colour difference %.1f%% (%s)\n", dWorst * 100.0, strWorst.c_str());
}
