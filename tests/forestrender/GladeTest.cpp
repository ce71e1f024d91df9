// The generated glade through the demo's loading steps: its rocks and logs load with every
// level and draw where they stand.
#include "forestrender/GladeFixture.h"

#include "render/MeshModel.h"

#include <algorithm>
#include <vector>

namespace
{
// Pixel rectangle (x0, y0, x1, y1) of a mesh instance's box, the whole frame when a corner
// lies behind the camera.
std::array<float, 4> ScreenBox(const CGladeTest& t, const CMeshInstance& m, unsigned w, unsigned h,
                               bool (CGladeTest::*pProject)(const float*, float&, float&) const)
{
    const std::array<float, 6> b = m.GetBoundingBox();
    std::array<float, 4> r = {1e9f, 1e9f, -1e9f, -1e9f};
    for (int k = 0; k < 8; ++k)
    {
        const float p[3] = {m.m_afPos[0] + b[(k & 1) ? 3 : 0], m.m_afPos[1] + b[(k & 2) ? 4 : 1],
                            m.m_afPos[2] + b[(k & 4) ? 5 : 2]};
        float x, y;
        if (!(t.*pProject)(p, x, y))
            return {0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)};
        r = {std::min(r[0], x), std::min(r[1], y), std::max(r[2], x), std::max(r[3], y)};
    }
    return r;
}
} // namespace

class CGladeMeshTest : public CGladeTest
{
protected:
    std::array<float, 4> BoxOf(const CMeshInstance& m) const
    {
        return ScreenBox(*this, m, c_uiWidth, c_uiHeight, &CGladeMeshTest::Project);
    }
    using CGladeTest::Project;
};

TEST_F(CGladeMeshTest, RocksAndLogsLoadEveryLevelAndDrawWhereTheyStand)
{
    LoadGlade();
    const std::vector<SMeshSpec>& vSpecs = CForestConfig::MeshSpecs();
    ASSERT_GE(vSpecs.size(), 2u) << "the glade names rocks and logs";
    ASSERT_EQ(m_pForest->GetMeshSpecies().size(), vSpecs.size());
    for (std::size_t i = 0; i < vSpecs.size(); ++i)
    {
        const SMeshSpeciesData& d = m_pForest->GetMeshData(static_cast<int>(i));
        ASSERT_EQ(d.m_vpLodModels.size(), vSpecs[i].m_vLods.size()) << i;
        ASSERT_EQ(d.m_vLodDistances.size(), vSpecs[i].m_vLods.size()) << i;
        for (const CMeshModel* pModel : d.m_vpLodModels)
        {
            ASSERT_NE(pModel, nullptr);
            EXPECT_TRUE(pModel->IsLoaded()) << pModel->GetFilename();
            EXPECT_GT(pModel->GetIndexBuffer(0).GetCount(), 2u) << pModel->GetFilename();
        }
        const CShadowCaster& c = *m_pForest->GetMeshSpecies()[i];
        EXPECT_GT(c.GetRadius(), 0.5f) << "the species' box comes from its first level";
        ASSERT_NE(c.m_pShadowTexture, nullptr) << "its shadow image was painted";
        // The image is the mesh in black, seen from the sun: covered texels are opaque and
        // carry no colour.
        std::vector<std::uint32_t> vTexels;
        ASSERT_EQ(m_pDevice->ReadSurface(c.m_pShadowSurface, vTexels), D3D_OK);
        std::size_t uiCovered = 0, uiColoured = 0;
        for (std::uint32_t t : vTexels)
        {
            if ((t >> 24) < 128)
                continue;
            ++uiCovered;
            uiColoured += (t & 0xffffff) != 0;
        }
        EXPECT_GT(uiCovered, vTexels.size() / 8) << "mesh species " << i << " casts a shadow";
        EXPECT_EQ(uiColoured, 0u) << "mesh species " << i << " is drawn black into its shadow image";
    }

    // Instances nearest the middle first.
    std::vector<CMeshInstance*> vMeshes;
    for (CTerrainRegion& r : m_pForest->GetRegions())
        vMeshes.insert(vMeshes.end(), r.m_vMeshes.begin(), r.m_vMeshes.end());
    ASSERT_GT(vMeshes.size(), 10u);
    std::sort(vMeshes.begin(), vMeshes.end(), [](const CMeshInstance* a, const CMeshInstance* b) {
        return std::hypot(a->m_afPos[0], a->m_afPos[1]) < std::hypot(b->m_afPos[0], b->m_afPos[1]);
    });

    // Walk up to each of a few instances from four sides; each frame with and without the
    // mesh bit. Meshes change pixels only inside their own boxes, and the instance looked at
    // shows in at least one view of every species.
    std::vector<bool> vSpeciesSeen(vSpecs.size(), false);
    std::vector<const CMeshInstance*> vLooked;
    for (std::size_t i = 0; i < vSpecs.size(); ++i)
    {
        int nTaken = 0;
        for (const CMeshInstance* m : vMeshes)
            if (m->InstanceOf()->GetIndex() == static_cast<int>(i) && nTaken++ < 4)
                vLooked.push_back(m);
    }
    int nViews = 0;
    for (std::size_t k = 0; k < vLooked.size(); ++k)
    {
        const CMeshInstance& m = *vLooked[k];
        const std::array<float, 6> b = m.GetBoundingBox();
        const float afCentre[3] = {m.m_afPos[0] + 0.5f * (b[0] + b[3]), m.m_afPos[1] + 0.5f * (b[1] + b[4]),
                                   m.m_afPos[2] + 0.5f * (b[2] + b[5])};
        const float fDistance = 2.5f * m.GetRadius() + 6.0f;
        for (int nSide = 0; nSide < 4; ++nSide)
        {
            const float a = nSide * 1.5707963f + 0.4f;
            float p[3] = {afCentre[0] - fDistance * std::cos(a), afCentre[1] - fDistance * std::sin(a), 0.0f};
            p[2] = std::max(GetTerrainSample(p[0], p[1]).m_fHeight + 5.0f, m.m_afPos[2] + b[5] + 1.0f);
            LookAt(p, afCentre);
            const std::vector<CMeshInstance*>& vVisible = m_pForest->GetVisibleMeshes();
            ASSERT_NE(std::find(vVisible.begin(), vVisible.end(), &m), vVisible.end())
                << "culling keeps the mesh in front of the camera (" << k << ", side " << nSide << ")";
            RenderFrame(0x3d3e);
            const SFrameStats sWith = m_sStats;
            const std::vector<std::uint32_t> vWith = m_vPixels;
            RenderFrame(0x3d3e & ~0x2000u);
            const std::vector<std::uint32_t> vWithout = m_vPixels;
            const int nDrawnWithout = m_sStats.m_nMeshesDrawn;
            // The view drawn again gives the same frame.
            RenderFrame(0x3d3e);
            EXPECT_TRUE(m_vPixels == vWith) << "the frame repeats (" << k << ", side " << nSide << ")";
            ++nViews;
            EXPECT_GE(sWith.m_nMeshesDrawn, 1);
            EXPECT_GT(sWith.m_nMeshTriangles, 0);
            EXPECT_EQ(nDrawnWithout, 0) << "the mesh bit stops the pass";

            std::vector<std::array<float, 4>> vBoxes;
            for (const CMeshInstance* v : vVisible)
                vBoxes.push_back(BoxOf(*v));
            const std::array<float, 4> r = BoxOf(m);
            int nInside = 0, nOutside = 0, nArea = 0;
            for (unsigned y = 0; y < c_uiHeight; ++y)
                for (unsigned x = 0; x < c_uiWidth; ++x)
                {
                    const float fx = x + 0.5f, fy = y + 0.5f;
                    const bool bOwn = fx >= r[0] && fx <= r[2] && fy >= r[1] && fy <= r[3];
                    nArea += bOwn;
                    const std::size_t i = static_cast<std::size_t>(y) * c_uiWidth + x;
                    if (vWith[i] == vWithout[i])
                        continue;
                    const bool bAny = std::any_of(vBoxes.begin(), vBoxes.end(), [&](const std::array<float, 4>& q) {
                        return fx >= q[0] - 1.0f && fx <= q[2] + 1.0f && fy >= q[1] - 1.0f && fy <= q[3] + 1.0f;
                    });
                    nOutside += !bAny;
                    nInside += bOwn;
                }
            EXPECT_EQ(nOutside, 0) << "a mesh drew outside every mesh box (" << k << ", side " << nSide << ")";
            // A quarter of its box changes: it is drawn there and not hidden by a tree.
            if (nArea > 0 && nInside * 4 >= nArea)
                vSpeciesSeen[static_cast<std::size_t>(m.InstanceOf()->GetIndex())] = true;
            if (k % 4 == 0)
            {
                m_vPixels = vWith;
                SaveFrame("glade_mesh_" + std::to_string(k) + "_" + std::to_string(nSide));
            }
        }
    }
    EXPECT_GE(nViews, 4 * 4 * static_cast<int>(vSpecs.size()));
    for (std::size_t i = 0; i < vSpeciesSeen.size(); ++i)
        EXPECT_TRUE(vSpeciesSeen[i]) << "mesh species " << i << " never showed in front of the camera";
}
