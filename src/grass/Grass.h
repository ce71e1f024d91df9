#pragma once
// The grass field that follows the camera: a fixed grid of square cells, a window of region
// slots around the camera's cell refilled nearest first a few per frame, blades generated
// where the terrain's grass mask allows; and its rendering as camera-facing blade quads
// finished in the grass vertex shader, shadowed per region by the terrain's lightmaps.

#include "render/KelDx9.h"

#include <array>
#include <memory>
#include <vector>

struct SFrameStats;
class CEffect;
class CTgaImage;

struct SGrassBlade
{
    float m_afPos[3];
    unsigned int m_uiKind;
    float m_fWidth;
    float m_fHeight;
    float m_fLight; // terrain light / 255
};

struct SGrassRegion
{
    SGrassRegion();
    SGrassRegion(SGrassRegion&&) noexcept = default;
    SGrassRegion& operator=(SGrassRegion&&) noexcept = default;

    float m_afCenter[3];
    float m_afMin[3];
    float m_afMax[3];
    bool m_bCulled;
    float m_fCullRadius;
    std::vector<SGrassBlade> m_vBlades;
    std::unique_ptr<CVertexBuffer> m_pVertexBuffer; // room for BladeAttempts( ) blades from the start
    bool m_bInUse;
    int m_nTerrainRegion; // 60 x 60 terrain region holding the cell, -1 none
    int m_nCellIndex;     // cell y + cells per side x cell x, -1 none
};

// What the grass pass needs of the terrain regions (the forest provides it).
class IGrassTerrain
{
public:
    virtual ~IGrassTerrain() = default;
    // 60 x column + row of the terrain region holding (x, y); outside 0..3599 = none.
    virtual int LocateTerrainRegion(float fX, float fY) const = 0;
    // The region's high-resolution lightmap plane: its texture, its plane (0 red, 1 green,
    // 2 blue) and the region's rectangle. False when the region has none.
    virtual bool TerrainRegionShadow(int nRegion, CGfxTexture*& pTexture, int& nPlane, float afMin[2],
                                     float afMax[2]) const = 0;
};

class CPratumRT
{
public:
    static constexpr int c_nMaxBladesPerRegion = 16383;

    CPratumRT() = default;
    virtual ~CPratumRT() = default;
    CPratumRT(const CPratumRT&) = delete;
    CPratumRT& operator=(const CPratumRT&) = delete;

    // Class-wide state.
    static void SetLodParams(float fFar, float fFade);
    static void GetLodParams(float& fFar, float& fFade);
    static void SetPerspective(float fAspect, float fFov);
    static void SetCamera(const float* pPosition, const float* pView);
    static void SetRegionGrid(const float* pMin, const float* pMax, int nCellsPerSide);
    static void GetCell(const float* pPosition, int& nCellX, int& nCellY, float afRect[4]);
    static const std::array<std::array<float, 3>, 4>& BladeCorners();
    // Plane i: normal (x, y, z) and offset; a point is outside when n . p + d > 0.
    static const std::array<std::array<float, 4>, 5>& FrustumPlanes();
    static const float* CameraPosition();
    static float HorizontalFov();
    // Back to the start values (tests).
    static void ResetClassState();

    void CreateRegions();
    void UpdateRegions();
    void CreateBlades(SGrassRegion& sRegion);
    static unsigned int ChooseBladeKind();
    // Blades tried per region, so the most a region can hold.
    static int BladeAttempts();

    int GetNumColumns() const { return m_nColumns; }
    int GetNumRows() const { return m_nRows; }
    std::vector<SGrassRegion>& GetRegions() { return m_vRegions; }
    const std::vector<SGrassRegion>& GetRegions() const { return m_vRegions; }
    // Slots filled by the last UpdateRegions.
    int LastFillCount() const { return m_nLastFilled; }

    virtual int Query0(const float*) const { return 0; }
    virtual int Query1(const float*) const { return 0; }
    virtual void BuildRegionGeometry(SGrassRegion& sRegion) = 0;
    // Gives a new slot's buffers the room for the most blades a region can hold, so the field
    // takes all its memory when it is made and none while the camera moves.
    virtual void ReserveRegionGeometry(SGrassRegion&) {}

protected:
    int m_nColumns = 0;
    int m_nRows = 0;
    std::vector<SGrassRegion> m_vRegions;

private:
    struct SWantedCell
    {
        int m_nCellIndex;
        int m_nTerrainRegion;
        float m_afRect[4];
        float m_fDistance;
    };
    std::vector<SWantedCell> m_vWanted; // scratch, grows and never shrinks
    std::vector<int> m_vCellSlot;       // cell index -> slot holding it, -1 none
    int m_nLastFilled = 0;
};

class CPratumWrapper : public CPratumRT
{
public:
    void BuildRegionGeometry(SGrassRegion& sRegion) override;
    void ReserveRegionGeometry(SGrassRegion& sRegion) override;
    void Render(SFrameStats& sStats, CEffect* pEffect, const IGrassTerrain& cTerrain, bool bAlphaBlend,
                bool bShadows);

    static void GetGrassColor(float fX, float fY, float afColor[4]);
    static const float* GetWindDirection();
    // The vertices the last BuildRegionGeometry wrote (tests).
    const std::vector<unsigned char>& LastVertices() const { return m_vScratchBytes; }

private:
    // The quad index table every region draws from (they all lay out their blades the same way).
    void EnsureQuadIndices(std::size_t uiBlades);
    std::vector<unsigned char> m_vScratchBytes; // 44-byte vertices; sized for the last region built
    CIndexBuffer m_cQuadIndices;
};

// The share of blades kept at (x, y) in a cell with grass: 1 inside a patch, falling to 0
// at an edge shared with a cell without grass (a ragged fringe, not the cells' straight edge).
float EdgeFringe(float x, float y);

// How far the grass wind clock advances in dt: the wind strength and a helicopter flying
// low near the camera speed it up.
float GrassTimeStep(float fDt, float fWind, float fHeliHeightAboveGround, float fHeliDistance);

// The four blade corners as the grass vertex shader takes them: (2x, 2y, z, 0).
std::array<float, 16> UnitizedBillboard();
