// Which casters stamp their shadow into a near object's plane: those of its region's tree,
// mesh and overlap lists on the sun's side of it whose shadow reaches it.
#include "forest/ForestRender.h"
#include "render/KelDx9.h"
#include "render/ShadowCaster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

namespace
{
class CBoxCaster : public CShadowCaster
{
public:
    CBoxCaster(int nKind, float fHeight, float fSunX) : CShadowCaster(nKind, 0)
    {
        const float afBox[6] = {-1, -1, 0, 1, 1, fHeight};
        SetBoundingBox(afBox, {fSunX, 0.0f, 1.0f});
    }
    void RenderIntoLightmap() override {}
};

void SetSun(float fX)
{
    float afRecord[16] = {fX, 0.0f, 1.0f, 1, 1, 1, 0.2f, 0.2f, 0.2f, 0, 0, 0, 0.0f, 1, 0, 0};
    SetLightRecord(0, afRecord);
}

template <class T>
void SortByDecreasingX(std::vector<T*>& v)
{
    std::stable_sort(v.begin(), v.end(), [](const T* a, const T* b) { return a->m_afPos[0] > b->m_afPos[0]; });
}
} // namespace

TEST(ObjectStamps, CastersOfTheThreeListsOnTheSunsSideWhoseShadowReaches)
{
    // Boxes 2 x 2 feet, 10 feet high (shadows 10 feet long under a sun at 45 degrees) and one
    // 30 feet high. The object stands at x = 0. Positions are given for a sun on the +x side
    // and mirrored for one on the -x side.
    struct SCaster
    {
        int nList; // 0 trees, 1 meshes, 2 overlaps
        bool bTall;
        float x;
        bool bStamped;
        const char* szWhy;
    };
    const SCaster c_asCasters[] = {
        {0, false, 8.0f, true, "tree on the sun's side, shadow reaching the object"},
        {0, false, 13.0f, false, "tree whose shadow ends short of the object"},
        {0, false, -5.0f, false, "tree away from the sun"},
        {1, false, 5.0f, true, "mesh on the sun's side"},
        {1, false, -2.0f, false, "mesh away from the sun"},
        {2, true, 20.0f, true, "tall neighbour beyond 15 feet whose shadow reaches"},
        {2, false, 30.0f, false, "neighbour whose shadow ends short"},
        {2, false, 10.0f, false, "neighbour within 15 feet: the overlap walk stops before it"},
    };
    for (float fSide : {1.0f, -1.0f})
    {
        SCOPED_TRACE(fSide > 0 ? "sun on the +x side" : "sun on the -x side");
        SetSun(fSide);
        CBoxCaster cTree(CShadowCaster::KIND_TREE, 10.0f, fSide), cTall(CShadowCaster::KIND_TREE, 30.0f, fSide);
        CBoxCaster cMesh(CShadowCaster::KIND_MESH, 10.0f, fSide);
        CTerrainRegion cRegion;
        std::vector<std::unique_ptr<CForestInstance>> vpInstances;
        auto pObject = std::make_unique<CTreeInstance>(&cTree, 0);
        pObject->m_pRegion = &cRegion;
        cRegion.m_vTrees.push_back(pObject.get());
        std::set<const float*> sWanted;
        int nNumber = 1;
        for (const SCaster& c : c_asCasters)
        {
            std::unique_ptr<CForestInstance> p;
            if (c.nList == 1)
                p = std::make_unique<CMeshInstance>(&cMesh, nNumber++);
            else
                p = std::make_unique<CTreeInstance>(c.bTall ? &cTall : &cTree, nNumber++);
            p->m_afPos[0] = fSide * c.x;
            if (c.nList == 0)
                cRegion.m_vTrees.push_back(static_cast<CTreeInstance*>(p.get()));
            else if (c.nList == 1)
                cRegion.m_vMeshes.push_back(static_cast<CMeshInstance*>(p.get()));
            else
                cRegion.m_vShadowOverlaps.push_back(p.get());
            if (c.bStamped)
                sWanted.insert(p->m_afPos);
            vpInstances.push_back(std::move(p));
        }
        SortByDecreasingX(cRegion.m_vTrees);
        SortByDecreasingX(cRegion.m_vMeshes);
        SortByDecreasingX(cRegion.m_vShadowOverlaps);

        CForestShadows cShadows(256, 64);
        std::vector<SShadowStamp> vStamps;
        cShadows.CollectObjectStamps(*pObject, vStamps);
        std::set<float> sGot;
        for (const SShadowStamp& s : vStamps)
            sGot.insert(s.m_afPosition[0]);
        for (const SCaster& c : c_asCasters)
            EXPECT_EQ(sGot.count(fSide * c.x), c.bStamped ? 1u : 0u) << c.szWhy;
        EXPECT_EQ(vStamps.size(), sWanted.size());
    }
}
