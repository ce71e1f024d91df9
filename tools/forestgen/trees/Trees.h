#pragma once
// The tree half of Forestgen: species designs grown into model files, their textures,
// the environment's composite leaf map and the billboards baked from the grown trees.

#include "ForestgenApi.h"
#include "trees/Design.h"
#include "trees/Image.h"
#include "trees/Bake.h"
#include "trees/Textures.h"

#include "treert/ArbolixRT.h"

#include <memory>

namespace forestgen
{

// Where each species' images sit in the environment's composite leaf map.
struct SCompositeLayout
{
    static constexpr int c_nSize = 2048;     // the map is c_nSize square
    static constexpr int c_nTile = 192;      // billboard tile, square
    static constexpr int c_nPad = 2;         // empty border inside every tile
    static constexpr int c_nMaxSpecies = 8;
    static constexpr int c_nLeafTile = 128;
    static constexpr int c_nFrondW = 88, c_nFrondH = 512;

    struct SRect
    {
        int x, y, w, h; // pixels, inside the padding
    };
    static SRect Billboard(int nSlot, int nImage); // nImage 0..7 directions, 8 = from above
    static SRect Leaf(int nSlot, int nTexture);
    static SRect Frond(int nSlot);
    // Eight floats (s, t per corner 0..3) in the model file's convention, where t counts
    // from the bottom of the image; corner 0 at (left, top) unless bMirror puts it right.
    static TexCoords8 Coords(const SRect& r, bool bCorner0Right);
};

// One species grown: its design, its model file bytes and the computed runtime object.
class CGrownSpecies
{
public:
    CGrownSpecies(SDesign sDesign, int nSlot, std::uint32_t uiRunSeed);
    const SDesign& Design() const { return m_sDesign; }
    const std::vector<std::uint8_t>& ModelBytes() const { return m_vModel; }
    CArbolixRT& Tree() { return *m_pTree; }
    int Slot() const { return m_nSlot; }
    std::uint32_t ModelSeed() const { return m_uiModelSeed; }
    std::array<float, 6> Box() const { return m_aBox; }
    float BillboardWidth() const { return m_fBillboardWidth; }
    int BranchVertices() const { return m_nBranchVertices; }
    int FrondVertices() const { return m_nFrondVertices; }
    int Leaves() const { return m_nLeaves; }
    const SBarkMaps& Bark() const { return *m_pBark; }

private:
    SDesign m_sDesign;
    int m_nSlot;
    std::uint32_t m_uiModelSeed = 0;
    std::vector<std::uint8_t> m_vModel;
    std::unique_ptr<CArbolixRT> m_pTree;
    std::array<float, 6> m_aBox {};
    float m_fBillboardWidth = 0;
    int m_nBranchVertices = 0, m_nFrondVertices = 0, m_nLeaves = 0;
    std::shared_ptr<SBarkMaps> m_pBark;
};

// The last level of detail drawn fully in 3D: just before the leaves start to fade into
// the billboard. Billboards are baked at this level so that the change does not pop.
float LastDetailedLod(CGrownSpecies& s);

// The bake's light with its sun turned to an azimuth (radians from +x towards +y), so that
// the sunny side of each picture is the side an environment's sun is on; and the azimuth
// of an environment's sun (towards the sun, as its file gives it).
SBakeLight BillboardBakeLight(float fSunAzimuth);
float SunAzimuth(const std::array<float, 3>& afSun);

// The composite leaf map of one environment: leaf cards and fronds painted, then the
// billboards of every species baked into their tiles under a sun at fSunAzimuth. The bake
// draws from the leaf map the scene holds (CBakeScene::UseLeafMap with the painted map)
// unless the species' images were baked before in this run under that sun (BillboardsBaked).
CImage PaintCardsAndFronds(const std::vector<SDesign>& vDesigns, std::uint32_t uiRunSeed);
bool BillboardsBaked(const CGrownSpecies& s, float fSunAzimuth = 0.0f);
void BakeBillboards(CImage& cComposite, CGrownSpecies& s, float fSunAzimuth = 0.0f);
// Paints the cards and fronds, grows the species into their slots and bakes their
// billboards: the environment's composite leaf map.
CImage MakeCompositeMap(std::vector<std::unique_ptr<CGrownSpecies>>& vGrown, const std::vector<SDesign>& vDesigns,
                        std::uint32_t uiRunSeed, float fSunAzimuth = 0.0f);
// The composite map's file: every tile keeps its own alpha-tested coverage down the mips.
std::vector<std::uint8_t> EncodeCompositeMap(const CImage& cComposite, int nSpecies);
// The self-shadow map of a run.
CImage SelfShadowMap(std::uint32_t uiRunSeed);

// Loads every design the plans name (throws CDesignError before anything is written).
struct SEnvironmentPlan;
void CheckDesigns(const std::vector<SEnvironmentPlan>& vPlans);
SDesign LoadSpecies(const std::string& strName);

// Budgets at level of detail 1.0.
constexpr int c_nMaxBranchFrondVertices = 20000;
constexpr int c_nMaxLeaves = 4000;

// A contact sheet of every species at LOD 1.0 beside its billboard, labelled.
void WriteGallery(const std::string& strPath, std::uint32_t uiRunSeed);

} // namespace forestgen
