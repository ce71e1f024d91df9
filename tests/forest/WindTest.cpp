// The forest's wind phase, the helicopter's downwash on nearby trees with its fade and free
// list, and the tree sounds bound to the nearest trees.
#include "forest/ForestFixture.h"

#include "math/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// Drives the forest's wind through time and checks what reaches the trees: the phase, the
// helicopter's downwash, the leaf-angle matrices and the tree sounds. Each fixture test gets a
// freshly populated forest, already culled from a camera near one chosen tree. A step sets the
// helicopter's position, then calls UpdateWind, which takes the time, and then UpdateDownwash,
// which takes none and so depends on that call. Sounds go to a fake pool that records what it was
// told, so that no audio device is needed.
class CFakeSoundPool : public CTreeSoundPool
{
public:
    explicit CFakeSoundPool(int n) : m_vSources(static_cast<size_t>(n)) {}
    struct SSource
    {
        bool m_bPlaying = false;
        int m_nStarts = 0;
        float m_afPos[3] = {0, 0, 0};
        // No wind strength is negative, so -1 shows that no level was ever set.
        float m_fLevel = -1;
    };
    int NumSources() const override { return static_cast<int>(m_vSources.size()); }
    bool IsPlaying(int n) override { return m_vSources[n].m_bPlaying; }
    void SetPosition(int n, float x, float y, float z) override
    {
        m_vSources[n].m_afPos[0] = x;
        m_vSources[n].m_afPos[1] = y;
        m_vSources[n].m_afPos[2] = z;
    }
    void PlayLooping(int n) override
    {
        m_vSources[n].m_bPlaying = true;
        // Counts the starts, so a test can tell a source left playing from one started again.
        ++m_vSources[n].m_nStarts;
    }
    void SetLevel(int n, float f) override { m_vSources[n].m_fLevel = f; }
    void Halt(int n) override { m_vSources[n].m_bPlaying = false; }
    std::vector<SSource> m_vSources;
};

// Culls from a camera standing 40 feet from tree cTree, looking at it.
void LookAt(CForest& c, const CTreeInstance& cTree)
{
    // The eye stands on the -x side at the same y and height as its target, so the view runs
    // exactly along +x. The forward vector given to the culls below must match this.
    const D3DXVECTOR3 vEye(cTree.m_afPos[0] - 40, cTree.m_afPos[1], cTree.m_afPos[2] + 10);
    const D3DXVECTOR3 vAt(cTree.m_afPos[0], cTree.m_afPos[1], cTree.m_afPos[2] + 10), vUp(0, 0, 1);
    D3DXMATRIX mView, mProjection;
    D3DXMatrixLookAtRH(&mView, &vEye, &vAt, &vUp);
    D3DXMatrixPerspectiveFovRH(&mProjection, 0.7f, 1.5f, 1.0f, c.GetVisibility());
    // The frustum has to be in place before the culls, and regions are culled before the trees and
    // meshes they hold.
    c.SetFrustum(mProjection, mView);
    SCullCamera s;
    s.m_afPosition[0] = vEye.x;
    s.m_afPosition[1] = vEye.y;
    s.m_afPosition[2] = vEye.z;
    s.m_afForward[0] = 1;
    s.m_afForward[1] = 0;
    s.m_afForward[2] = 0;
    c.CullRegions(s);
    c.CullTrees(s.m_afPosition);
    c.CullMeshes(s.m_afPosition);
}

class WindForest : public testing::Test
{
protected:
    // Runs before every test, since the tests change wind, helicopter and downwash state that must
    // not carry over.
    void SetUp() override
    {
        m_pForest = std::make_unique<CForest>();
        PopulateTestForest(*m_pForest, TestDataDir("forest_wind"));
        ZephraParams s;
        s.NumMatrices = 1;
        // The leaf-angle test reads matrices 0 to 3 of each wind object, so it needs these four.
        s.NumLeafAngles = 4;
        for (int i = 0; i < c_nNumWindObjects; ++i)
            m_pForest->GetWindObject(i).SetParameters(s);
        // A tree in the middle of the low ground.
        for (const CTreeInstance* p : m_pForest->GetRegion(10, 30).m_vTrees)
            m_pTree = p;
        // The loop keeps the last tree of the region, the one with the lowest x. If the region is
        // empty, this fatal failure in SetUp keeps the test body from running.
        ASSERT_NE(m_pTree, nullptr);
        LookAt(*m_pForest, *m_pTree);
    }
    const CTreeInstance* Visible(const CTreeInstance* p) const
    {
        for (const auto& v : m_pForest->GetVisibleTrees())
            if (std::find(v.begin(), v.end(), p) != v.end())
                return p;
        return nullptr;
    }
    std::unique_ptr<CForest> m_pForest;
    const CTreeInstance* m_pTree = nullptr;
};
} // namespace

TEST_F(WindForest, PhaseGrowsWithTheCubeOfTheStrength)
{
    CForest& c = *m_pForest;
    const float afForward[3] = {1, 0, 0};
    c.SetWindStrength(0.5f);
    // The first update only fixes the starting time. The two seconds up to the next one then add
    // 0.5 cubed * 50 * 2 = 12.5.
    c.UpdateWind(1.0f, afForward);
    const float fStart = c.GetWindPhase();
    c.UpdateWind(3.0f, afForward);
    EXPECT_NEAR(c.GetWindPhase() - fStart, 0.125f * 50.0f * 2.0f, 1e-4f);
}

TEST_F(WindForest, DownwashReachesNearTreesAndFadesOutOverSevenAndAHalfSeconds)
{
    CForest& c = *m_pForest;
    // Makes sure the culls kept the tree, so that a missing downwash below cannot be put down to
    // that.
    ASSERT_TRUE(Visible(m_pTree));
    const float afForward[3] = {1, 0, 0};
    const float fHeight = c.GetTreeData(m_pTree->InstanceOf()->GetIndex()).m_fHeight;
    // 190 feet from a point 10 feet below the helicopter to 0.85 of the tree's height.
    const float afTop[3] = {m_pTree->m_afPos[0], m_pTree->m_afPos[1], m_pTree->m_afPos[2] + 0.85f * fHeight};
    const float afHeli[3] = {afTop[0], afTop[1], afTop[2] + 190.0f + 10.0f};
    c.SetHelicopterPosition(afHeli);
    float t = 100.0f;
    c.UpdateWind(t, afForward);
    c.UpdateDownwash(afForward);
    ASSERT_NE(m_pTree->m_pDownwash, nullptr);
    // The reference stays good while the tree keeps the same object, as it does through the
    // updates that use it.
    const SDownwashWind& s = *m_pTree->m_pDownwash;
    // Strength falls linearly to zero at 200 feet: 1 - 190 / 200 = 0.05.
    EXPECT_NEAR(s.m_fStrength, 0.05f, 1e-4f);
    EXPECT_NEAR(s.m_fDistance, 190.0f, 1e-2f);
    EXPECT_EQ(s.m_pBase, &c.GetWindObject(CForest::GetWindIndex(*m_pTree)));
    // The helicopter is straight overhead, yet the direction must have no vertical part.
    EXPECT_FLOAT_EQ(s.m_afDirection[2], 0.0f);
    ASSERT_GT(c.GetNumDownwashObjects(), 0u);
    // 50 feet above: strength 0.75, in reach until 1.875 seconds ago.
    const float afLow[3] = {afTop[0], afTop[1], afTop[2] + 60.0f};
    c.SetHelicopterPosition(afLow);
    c.UpdateWind(t += 0.5f, afForward);
    c.UpdateDownwash(afForward);
    ASSERT_NE(m_pTree->m_pDownwash, nullptr);
    EXPECT_NEAR(s.m_fStrength, 0.75f, 1e-4f);
    const size_t uiObjects = c.GetNumDownwashObjects();

    // The helicopter leaves: the weight falls linearly from the last time in reach.
    const float afAway[3] = {afHeli[0] + 5000, afHeli[1], afHeli[2]};
    c.SetHelicopterPosition(afAway);
    const float fLastActive = s.m_fLastActive;
    // The last active time is set back so that the fade starts at the present strength: 0.75 gives
    // t - 1.875, and 1 - 1.875 / 7.5 is 0.75 again.
    EXPECT_NEAR(fLastActive, t - (1.0f - s.m_fStrength) * 7.5f, 1e-3f);
    // All three steps lie within the fade. After 5 seconds, 6.875 have passed since the last
    // active time and a weight of about 0.083 remains.
    for (float dt : {1.0f, 3.0f, 5.0f})
    {
        c.UpdateWind(t + dt, afForward);
        c.UpdateDownwash(afForward);
        ASSERT_NE(m_pTree->m_pDownwash, nullptr) << dt;
        const float w = 1.0f - (t + dt - fLastActive) / 7.5f;
        EXPECT_NEAR(m_pTree->m_pDownwash->m_cWind.GetBlendWeight(), w, 1e-3f) << dt;
        // Strength drops to zero at once when the helicopter is out of reach; only the blend
        // weight fades.
        EXPECT_EQ(m_pTree->m_pDownwash->m_fStrength, 0.0f);
    }
    // Just past 7.5 seconds the weight is used up, so the tree gives back its object and every
    // object made so far lies on the free list.
    c.UpdateWind(fLastActive + 7.6f, afForward);
    c.UpdateDownwash(afForward);
    EXPECT_EQ(m_pTree->m_pDownwash, nullptr);
    EXPECT_TRUE(c.GetDownwashTrees().empty());
    EXPECT_EQ(c.GetNumFreeDownwash(), uiObjects);

    // Back in reach: the freed objects are reused, none is made.
    c.SetHelicopterPosition(afHeli);
    c.UpdateWind(fLastActive + 8.0f, afForward);
    c.UpdateDownwash(afForward);
    EXPECT_NE(m_pTree->m_pDownwash, nullptr);
    EXPECT_EQ(c.GetNumDownwashObjects(), uiObjects);
}

// The runtime's leaf corner table already turns each card to face along the camera's heading;
// the forest's leaf-angle matrices, applied after it in the leaf shader, may rock and rustle the
// card but must not turn it a second time, or cards stand edge-on for some headings.
TEST_F(WindForest, LeafAngleMatricesKeepCardsFacingTheCamera)
{
    CForest& c = *m_pForest;
    c.SetWindStrength(0.3f);
    float t = 1.0f;
    for (const float fHeading : {0.0f, 45.0f, 90.0f, 135.0f, 180.0f, 225.0f, 270.0f, 315.0f})
    {
        const float a = fHeading * 3.14159265f / 180.0f;
        const float afForward[3] = {std::cos(a), std::sin(a), 0.0f};
        c.UpdateWind(t += 0.25f, afForward);
        // Two edges of a card already facing the camera: across and up.
        const float afEdges[2][3] = {{-std::sin(a), std::cos(a), 0.0f}, {0.0f, 0.0f, 1.0f}};
        // The edges start square to the camera's heading, so any turn found below comes from the
        // matrix alone.
        for (int w = 0; w < c_nNumWindObjects; ++w)
            for (int i = 0; i < 4; ++i)
            {
                // The edge is a row vector multiplied from the left: rows start at elements 0, 4
                // and 8. Translation is left out because an edge is a direction.
                const float* m = c.GetWindObject(w).GetLeafAngleMatrix(i);
                float e[2][3];
                for (int k = 0; k < 2; ++k)
                    for (int col = 0; col < 3; ++col)
                        e[k][col] = afEdges[k][0] * m[col] + afEdges[k][1] * m[4 + col] + afEdges[k][2] * m[8 + col];
                // The cross product of the two moved edges is the card's normal.
                const float n[3] = {e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
                                    e[0][0] * e[1][1] - e[0][1] * e[1][0]};
                const float fLength = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                ASSERT_GT(fLength, 0.0f);
                // This is the cosine between normal and heading, with either face accepted; 0.85
                // allows about 32 degrees of rocking. A second turn by the heading would pass at 0
                // degrees but give about 0.71 at 45 and 0 at 90, which is why several headings are
                // tried.
                const float fFacing = std::fabs(n[0] * afForward[0] + n[1] * afForward[1]) / fLength;
                EXPECT_GT(fFacing, 0.85f) << "heading " << fHeading << ", wind " << w << ", angle " << i;
            }
    }
}

TEST_F(WindForest, BaseWindObjectsSpreadEvenlyByInstanceNumber)
{
    std::array<int, c_nNumWindObjects> an{};
    for (const CTerrainRegion& r : m_pForest->GetRegions())
        for (const CTreeInstance* p : r.m_vTrees)
            ++an[static_cast<size_t>(CForest::GetWindIndex(*p))];
    const auto [pMin, pMax] = std::minmax_element(an.begin(), an.end());
    EXPECT_GT(*pMin, 0);
    // The division is in whole numbers: if the busiest object has 100 trees, the least used needs
    // at least 81.
    EXPECT_LT(*pMax - *pMin, *pMax / 5);
}

TEST_F(WindForest, TreeSoundsFollowTheNearestTreesAndStopTheRest)
{
    CForest& c = *m_pForest;
    // Within 400 feet of a point there are many trees; with a tiny range only two.
    const CTerrainRegion& r = *m_pTree->m_pRegion;
    const float afQ[3] = {m_pTree->m_afPos[0] + 0.5f, m_pTree->m_afPos[1], m_pTree->m_afPos[2] + 2.0f};
    std::vector<std::pair<float, const CTreeInstance*>> v;
    // Rebuilds the expected ranking independently, from the listener's region and its neighbours.
    const auto Add = [&](const CTerrainRegion& cRegion) {
        for (const CTreeInstance* p : cRegion.m_vTrees)
        {
            const float af[3] = {p->m_afPos[0], p->m_afPos[1], p->m_afPos[2] + p->InstanceOf()->GetCenter()[2]};
            const float dx = af[0] - afQ[0], dy = af[1] - afQ[1], dz = af[2] - afQ[2];
            float d2 = dx * dx + dy * dy + dz * dz;
            // A visible tree with 3D data is ranked by its stored distance and not by the one from
            // afQ, so the order can differ from plain geometry.
            if (!p->m_ucCulled && p->Get3dData())
                d2 = p->Get3dData()->m_fDistance * p->Get3dData()->m_fDistance;
            v.emplace_back(d2, p);
        }
    };
    Add(r);
    for (const CTerrainRegion* n : r.m_vNeighbours)
        Add(*n);
    // A stable sort keeps trees at equal distance in list order, with the listener's own region
    // first.
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_GE(v.size(), 4u);

    CFakeSoundPool cPool(4);
    // Source 3 already plays, to show that it is moved and given a level without a new start.
    cPool.m_vSources[3].m_bPlaying = true;
    c.SetWindStrength(0.3f);
    c.PlaceTreeSounds(cPool, afQ);
    for (int i = 0; i < 4; ++i)
    {
        const CTreeInstance* p = v[static_cast<size_t>(i)].second;
        EXPECT_FLOAT_EQ(cPool.m_vSources[i].m_afPos[0], p->m_afPos[0]) << i;
        EXPECT_FLOAT_EQ(cPool.m_vSources[i].m_afPos[2], p->m_afPos[2] + p->InstanceOf()->GetCenter()[2]) << i;
        EXPECT_TRUE(cPool.m_vSources[i].m_bPlaying);
        EXPECT_FLOAT_EQ(cPool.m_vSources[i].m_fLevel, 0.3f);
    }
    EXPECT_EQ(cPool.m_vSources[3].m_nStarts, 0) << "a playing source is not restarted";

    // Loudness: the stronger of the tree's downwash and the forest's wind.
    const CTreeInstance* pNearest = v[0].second;
    const float fTop = pNearest->m_afPos[2] + 0.85f * c.GetTreeData(pNearest->InstanceOf()->GetIndex()).m_fHeight;
    // The downwash starts 10 feet below the helicopter, so 20 feet remain to the tree's reference
    // height and the strength is 1 - 20 / 200 = 0.9. That beats a wind of 0.3 but loses to 0.95
    // further down.
    const float afHeli[3] = {pNearest->m_afPos[0], pNearest->m_afPos[1], fTop + 30.0f};
    c.SetHelicopterPosition(afHeli);
    const float afForward[3] = {1, 0, 0};
    c.UpdateWind(10.0f, afForward);
    c.UpdateDownwash(afForward);
    ASSERT_NE(pNearest->m_pDownwash, nullptr);
    const float fDownwash = pNearest->m_pDownwash->m_fStrength;
    ASSERT_NEAR(fDownwash, 0.9f, 1e-4f);
    c.PlaceTreeSounds(cPool, afQ);
    EXPECT_FLOAT_EQ(cPool.m_vSources[0].m_fLevel, fDownwash);
    c.SetWindStrength(0.95f);
    c.PlaceTreeSounds(cPool, afQ);
    EXPECT_FLOAT_EQ(cPool.m_vSources[0].m_fLevel, 0.95f);
    c.SetWindStrength(0.3f);

    // Only the two nearest within range: sources 2 and 3 stop.
    UseEnvironment(TestDataDir("forest_wind"),
                   "tree_audio_minmax 1 " + std::to_string(std::sqrt(v[1].first) + 0.01f) + "\n");
    // The range set above ends 0.01 foot beyond the second tree, so the third must be farther away
    // than that.
    CFakeSoundPool cTwo(4);
    // Both must already be playing, or their silence afterwards would not prove that they were
    // halted.
    cTwo.m_vSources[2].m_bPlaying = cTwo.m_vSources[3].m_bPlaying = true;
    c.PlaceTreeSounds(cTwo, afQ);
    EXPECT_TRUE(cTwo.m_vSources[0].m_bPlaying);
    EXPECT_TRUE(cTwo.m_vSources[1].m_bPlaying);
    EXPECT_FALSE(cTwo.m_vSources[2].m_bPlaying);
    EXPECT_FALSE(cTwo.m_vSources[3].m_bPlaying);

    // A listener far off the terrain finds the border region, not memory outside the grid.
    const float afOff[3] = {1e6f, -1e6f, 0};
    CFakeSoundPool cOff(2);
    c.PlaceTreeSounds(cOff, afOff);
    EXPECT_FALSE(cOff.m_vSources[0].m_bPlaying);
}
