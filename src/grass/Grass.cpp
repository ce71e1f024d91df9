/*
 * Grows grass in a window of grid cells around the camera and draws the part that is in view. A
 * fixed pool of region slots is recycled: UpdateRegions gives free slots to cells that entered the
 * window, CreateBlades scatters random blades there, BuildRegionGeometry turns them into vertices,
 * and Render culls and draws the slots. Camera, lens, grid and frustum live in one state shared by
 * every grass object. SetRegionGrid must come before CreateRegions, which sizes the pool from it,
 * and lens or distance changes reach the frustum planes at the next SetCamera.
 */
#include "grass/Grass.h"

#include "core/DataPath.h"
#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "core/FrameStats.h"
#include "core/ProcessRandom.h"
#include "platform/gfx/Effect.h"
#include "render/TgaImage.h"
#include "terrain/Terrain.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
constexpr float c_fRandScale = 3.0518509e-05f; // 1 / 32767
constexpr float c_fDegToRad = 0.017453292f;

// A draw of 32767 gives 1, so a range scaled by this includes its upper end. The generator is
// shared, so adding or reordering calls changes the grass that follows.
float Unit() { return static_cast<float>(ProcessRand()) * c_fRandScale; }

struct SClassState
{
    float afPosition[3] = {0, 0, 0};
    float afRight[3] = {1, 0, 0};
    float afUp[3] = {0, 0, 1};
    float afBack[3] = {0, 1, 0};
    float fAspect = 1.3333334f;
    // Radians; the default is 40 degrees. SetPerspective stores the angle with the aspect already
    // multiplied in.
    float fFov = 0.6981317f;
    float fFar = 100.0f;
    float fFade = 37.5f;
    // Offsets from a blade's base, top pair first. The planes below hold a normal and a distance,
    // and a point outside a plane gives a positive value.
    std::array<std::array<float, 3>, 4> aaCorners{};
    std::array<std::array<float, 4>, 5> aaPlanes{};
    float afMin[3] = {0, 0, 0};
    float afMax[3] = {0, 0, 0};
    float fSizeX = 0, fSizeY = 0;
    int nCells = 150;
};
SClassState& State()
{
    static SClassState s_sState;
    return s_sState;
}

// Rotates v about the unit axis a by fDegrees, right-handed.
void Rotate(const float* v, const float* a, float fDegrees, float* pOut)
{
    // Rodrigues' formula: the cosine part, the cross product a x v for the turn, and the part of v
    // along the axis. For example (1, 0, 0) about (0, 0, 1) by 90 degrees gives (0, 1, 0).
    const float c = std::cos(fDegrees * c_fDegToRad), s = std::sin(fDegrees * c_fDegToRad);
    const float fDot = v[0] * a[0] + v[1] * a[1] + v[2] * a[2];
    const float afCross[3] = {a[1] * v[2] - a[2] * v[1], a[2] * v[0] - a[0] * v[2], a[0] * v[1] - a[1] * v[0]};
    for (int i = 0; i < 3; ++i)
        pOut[i] = v[i] * c + afCross[i] * s + a[i] * fDot * (1.0f - c);
    // Removes rounding drift. Plane normals need unit length, because Render compares plane
    // distances directly with a radius in world units.
    const float fLength = std::sqrt(pOut[0] * pOut[0] + pOut[1] * pOut[1] + pOut[2] * pOut[2]);
    if (fLength > 0.0f)
        for (int i = 0; i < 3; ++i)
            pOut[i] /= fLength;
}

void RebuildCorners(float fHeading, float fTilt)
{
    SClassState& s = State();
    // fTilt is 90 for a level view and 180 straight down. Cards stand upright up to 90 and then
    // lean away from the viewer, up to 45 degrees, so they do not vanish edge-on from above. At
    // 135 degrees k is 0.5 and the lean 22.5 degrees.
    const float k = std::clamp((fTilt - 90.0f) * 0.011111111f, 0.0f, 1.0f);
    const float t = 45.0f * k * c_fDegToRad;
    const float afSide[3] = {-std::sin(fHeading), std::cos(fHeading), 0.0f};
    const float afLean[3] = {std::sin(t) * std::cos(fHeading), std::sin(t) * std::sin(fHeading), std::cos(t)};
    // Side and height factors for each corner. Corners 0 and 1 are the top, 2 and 3 the base;
    // BuildRegionGeometry depends on that order for colour and sway.
    static constexpr float c_aafUnit[4][2] = {{0.5f, 1.0f}, {-0.5f, 1.0f}, {-0.5f, 0.0f}, {0.5f, 0.0f}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            s.aaCorners[i][j] = c_aafUnit[i][0] * afSide[j] + c_aafUnit[i][1] * afLean[j];
}

void RebuildFrustum()
{
    SClassState& s = State();
    const float afF[3] = {-s.afBack[0], -s.afBack[1], -s.afBack[2]};
    const float D = s.fFar + s.fFade;
    const float* p = s.afPosition;
    // The far plane faces along the view, D ahead of the camera, so its value is the depth minus
    // D. With the defaults D is 137.5, and a point 150 ahead gives 12.5, which is outside.
    s.aaPlanes[0] = {afF[0], afF[1], afF[2],
                     -(afF[0] * (p[0] + D * afF[0]) + afF[1] * (p[1] + D * afF[1]) + afF[2] * (p[2] + D * afF[2]))};
    // Half angles in degrees; at very wide aspects the side planes would turn past the
    // view and cull visible grass, so neither exceeds 90.
    const float fBeta = std::min(s.fFov * 0.5f * 57.29578f, 90.0f);
    const float fAlpha = std::min(s.fAspect * s.fFov * 0.5f * 57.29578f, 90.0f);
    // Turning the view direction by the half angle plus 90 degrees gives the outward normal of a
    // side plane. At a half angle of 30 the normal is 120 degrees from the view, so points
    // straight ahead come out negative, which is inside. At the limit of 90 the normal points
    // straight back and cuts just what lies behind the camera.
    const struct
    {
        const float* pAxis;
        float fDegrees;
    } c_asPlanes[4] = {{s.afRight, fAlpha + 90.0f}, {s.afUp, fBeta + 90.0f}, {s.afRight, -(fAlpha + 90.0f)},
                       {s.afUp, -(fBeta + 90.0f)}};
    for (int i = 0; i < 4; ++i)
    {
        float n[3];
        Rotate(afF, c_asPlanes[i].pAxis, c_asPlanes[i].fDegrees, n);
        s.aaPlanes[i + 1] = {n[0], n[1], n[2], -(n[0] * p[0] + n[1] * p[1] + n[2] * p[2])};
    }
}

// The shared index table: quad q gives 4q, 4q + 1, 4q + 2, 4q, 4q + 2, 4q + 3.
const std::vector<unsigned short>& QuadIndexTable()
{
    static const std::vector<unsigned short> s_vTable = [] {
        std::vector<unsigned short> v;
        v.reserve(CPratumRT::c_nMaxBladesPerRegion * 6);
        for (unsigned q = 0; q < CPratumRT::c_nMaxBladesPerRegion; ++q)
        {
            // Indices are 16 bits wide, so c_nMaxBladesPerRegion may not exceed 16384: the last
            // quad then ends at 4 x 16383 + 3 = 65535.
            const unsigned short b = static_cast<unsigned short>(4 * q);
            v.insert(v.end(), {b, static_cast<unsigned short>(b + 1), static_cast<unsigned short>(b + 2), b,
                               static_cast<unsigned short>(b + 2), static_cast<unsigned short>(b + 3)});
        }
        return v;
    }();
    return s_vTable;
}

// Indexed by the shadow plane number from TerrainRegionShadow: 0 red, 1 green, 2 blue. The entries
// are null until the first BuildRegionGeometry compiles them.
std::array<CGfxPixelShader*, 3>& GrassPixelShaders()
{
    static std::array<CGfxPixelShader*, 3> s_apShaders{};
    return s_apShaders;
}

// The four vertices of a blade share its base position; afTex1 carries corner number, width and
// height, and afTex2 sway and phase. The field order and the 44 bytes must match the offsets in
// DescribeGrassBuffer.
struct SGrassVertex
{
    float afPos[3];
    DWORD dwColor;
    float afTex0[2];
    float afTex1[3];
    float afTex2[2];
};
static_assert(sizeof(SGrassVertex) == 44);

unsigned char ToByte(float f) { return static_cast<unsigned char>(std::clamp(f, 0.0f, 255.0f)); }
} // namespace

// A cell index of -1 marks a slot that has not held a cell yet; UpdateRegions tests for it before
// touching the cell table.
SGrassRegion::SGrassRegion()
    : m_afCenter{0.5f, 0.5f, 0.5f}, m_afMin{0, 0, 0}, m_afMax{1, 1, 1}, m_bCulled(false), m_fCullRadius(1.0f),
      m_bInUse(false), m_nTerrainRegion(-1), m_nCellIndex(-1)
{
}

void CPratumRT::SetLodParams(float fFar, float fFade)
{
    State().fFar = fFar;
    State().fFade = fFade;
}

void CPratumRT::GetLodParams(float& fFar, float& fFade)
{
    fFar = State().fFar;
    fFade = State().fFade;
}

void CPratumRT::SetPerspective(float fAspect, float fFov)
{
    State().fAspect = fAspect;
    // fFov arrives in degrees and is widened by the aspect: 45 degrees at 4:3 is stored as 60
    // degrees, about 1.047 radians.
    State().fFov = fAspect * fFov * c_fDegToRad;
}

void CPratumRT::SetCamera(const float* pPosition, const float* pView)
{
    SClassState& s = State();
    std::memcpy(s.afPosition, pPosition, sizeof s.afPosition);
    for (int i = 0; i < 3; ++i)
    {
        // The camera axes are read from the first three columns of the view matrix. The third
        // points backwards, which is why it is negated wherever the view direction is needed.
        s.afRight[i] = pView[i * 4 + 0];
        s.afUp[i] = pView[i * 4 + 1];
        s.afBack[i] = pView[i * 4 + 2];
    }
    // Angle between the view direction and straight up. The clamp is needed because rounding can
    // push the component slightly past 1, where acos returns NaN.
    const float fTilt = std::acos(std::clamp(-pView[2 * 4 + 2], -1.0f, 1.0f)) * 57.29578f;
    const float fHeading = std::atan2(-pView[1 * 4 + 2], -pView[0 * 4 + 2]);
    RebuildCorners(fHeading, fTilt);
    RebuildFrustum();
}

void CPratumRT::SetRegionGrid(const float* pMin, const float* pMax, int nCellsPerSide)
{
    SClassState& s = State();
    std::memcpy(s.afMin, pMin, sizeof s.afMin);
    std::memcpy(s.afMax, pMax, sizeof s.afMax);
    // At least one cell, since GetCell, CreateRegions and UpdateRegions divide by this count.
    s.nCells = std::max(1, nCellsPerSide);
    s.fSizeX = pMax[0] - pMin[0];
    s.fSizeY = pMax[1] - pMin[1];
}

// Finds the cell that holds p and its x/y rectangle. With 150 cells over 0 to 3000 a cell is 20
// wide, so x = 50 gives 2.5, cell 2, from 40 to 60. The result can lie outside the grid;
// UpdateRegions clamps its indices itself.
void CPratumRT::GetCell(const float* p, int& nCellX, int& nCellY, float afRect[4])
{
    const SClassState& s = State();
    const float n = static_cast<float>(s.nCells);
    // Clamp in float before converting: a point far off the grid has no int cell.
    const float fX = s.fSizeX > 0 ? n * (p[0] - s.afMin[0]) / s.fSizeX : 0.0f;
    const float fY = s.fSizeY > 0 ? n * (p[1] - s.afMin[1]) / s.fSizeY : 0.0f;
    nCellX = static_cast<int>(std::clamp(fX, -1.0e6f, 1.0e6f));
    nCellY = static_cast<int>(std::clamp(fY, -1.0e6f, 1.0e6f));
    const float w = s.fSizeX / n, h = s.fSizeY / n;
    afRect[0] = s.afMin[0] + nCellX * w;
    afRect[1] = s.afMin[1] + nCellY * h;
    afRect[2] = s.afMin[0] + (nCellX + 1) * w;
    afRect[3] = s.afMin[1] + (nCellY + 1) * h;
}

const std::array<std::array<float, 3>, 4>& CPratumRT::BladeCorners() { return State().aaCorners; }
const std::array<std::array<float, 4>, 5>& CPratumRT::FrustumPlanes() { return State().aaPlanes; }
const float* CPratumRT::CameraPosition() { return State().afPosition; }
float CPratumRT::HorizontalFov() { return State().fFov; }

void CPratumRT::ResetClassState()
{
    State() = SClassState();
}

// Sizes the window to reach 1.5 times the far distance plus the fade on either side of the
// camera's cell. The count is odd so that cell sits in the middle: a reach of 187.5 with cells 20
// wide gives 9 per side, 19 columns. The distances come from the configuration, not from
// SetLodParams.
void CPratumRT::CreateRegions()
{
    const SClassState& s = State();
    const float fFar = CForestConfig::GrassFarLod(), fFade = CForestConfig::GrassFadeLod();
    const float w = s.fSizeX / s.nCells, h = s.fSizeY / s.nCells;
    // A grid of no size has no cells to hold: one slot keeps the arithmetic finite.
    m_nColumns = w > 0 ? 2 * static_cast<int>(std::min((1.5f * fFar + fFade) / w, 1000.0f)) + 1 : 1;
    m_nRows = h > 0 ? 2 * static_cast<int>(std::min((1.5f * fFar + fFade) / h, 1000.0f)) + 1 : 1;
    std::printf("sub divs: %d, choosing %d X %d\n", 5, m_nColumns, m_nRows);
    m_vRegions.clear();
    // An empty table no longer matches the cell count, which makes the next UpdateRegions rebuild
    // it for the new slots.
    m_vCellSlot.clear();
    m_vRegions.resize(static_cast<std::size_t>(m_nColumns) * m_nRows);
    for (SGrassRegion& sRegion : m_vRegions)
    {
        sRegion.m_pVertexBuffer = std::make_unique<CVertexBuffer>();
        ReserveRegionGeometry(sRegion);
    }
    m_vWanted.reserve(m_vRegions.size());
}

// Works in three passes: mark the slots whose cells are still in the window, list the cells no
// slot holds, then refill unused slots nearest cell first. Run it after SetCamera, since the
// window is centred on the stored position.
void CPratumRT::UpdateRegions()
{
    const SClassState& s = State();
    const int n = s.nCells;
    const float w = s.fSizeX / n, h = s.fSizeY / n;
    int cx = 0, cy = 0;
    float afCell[4];
    GetCell(s.afPosition, cx, cy, afCell);

    // Which slot holds each cell, so the window pass is one lookup per cell.
    const std::size_t uiCells = static_cast<std::size_t>(n) * n;
    if (m_vCellSlot.size() != uiCells)
    {
        m_vCellSlot.assign(uiCells, -1);
        for (std::size_t i = 0; i < m_vRegions.size(); ++i)
            if (m_vRegions[i].m_nCellIndex >= 0 && static_cast<std::size_t>(m_vRegions[i].m_nCellIndex) < uiCells)
                m_vCellSlot[m_vRegions[i].m_nCellIndex] = static_cast<int>(i);
    }
    // A slot whose cell left the window keeps its blades and its table entry until it is refilled,
    // so a camera that turns back soon finds the cell ready.
    for (SGrassRegion& sRegion : m_vRegions)
        sRegion.m_bInUse = false;
    m_vWanted.clear();
    for (int e = -(m_nRows - 1) / 2, eEnd = e + m_nRows; e < eEnd; ++e)
        for (int o = -(m_nColumns - 1) / 2, oEnd = o + m_nColumns; o < oEnd; ++o)
        {
            // At the border the window hangs over the grid; clamping keeps nIndex inside
            // m_vCellSlot.
            const int x = std::clamp(cx + o, 0, n - 1), y = std::clamp(cy + e, 0, n - 1);
            const int nIndex = y + n * x;
            if (m_vCellSlot[nIndex] >= 0)
            {
                m_vRegions[m_vCellSlot[nIndex]].m_bInUse = true;
                continue;
            }
            SWantedCell sCell;
            sCell.m_nCellIndex = nIndex;
            // Render tests this value just for being non-negative, then replaces it with the
            // result of LocateTerrainRegion.
            sCell.m_nTerrainRegion = (x / 5) * 60 + y / 5;
            sCell.m_afRect[0] = afCell[0] + o * w;
            sCell.m_afRect[1] = afCell[1] + e * h;
            sCell.m_afRect[2] = afCell[0] + (o + 1) * w;
            sCell.m_afRect[3] = afCell[1] + (e + 1) * h;
            const float dx = 0.5f * (sCell.m_afRect[0] + sCell.m_afRect[2]) - s.afPosition[0];
            const float dy = 0.5f * (sCell.m_afRect[1] + sCell.m_afRect[3]) - s.afPosition[1];
            sCell.m_fDistance = dx * dx + dy * dy;
            m_vWanted.push_back(sCell);
        }
    // Farthest first, so the nearest is taken off the end; ties keep window order.
    std::stable_sort(m_vWanted.begin(), m_vWanted.end(),
                     [](const SWantedCell& a, const SWantedCell& b) { return a.m_fDistance > b.m_fDistance; });
    const int N = static_cast<int>(m_vWanted.size());
    // Spreads the cost of making blades over several calls. With 19 rows, up to 19 missing cells
    // are filled one per call, 20 to 38 cells 19 per call, and more than that, as after a jump, at
    // once.
    const int nToFill = N <= m_nRows ? 1 : (N <= 2 * m_nRows ? m_nRows : N);
    m_nLastFilled = 0;
    for (std::size_t uiSlot = 0; uiSlot < m_vRegions.size(); ++uiSlot)
    {
        SGrassRegion& sRegion = m_vRegions[uiSlot];
        if (m_vWanted.empty() || m_nLastFilled >= nToFill)
            break;
        if (sRegion.m_bInUse)
            continue;
        // Copied, because pop_back destroys the element.
        const SWantedCell sCell = m_vWanted.back();
        m_vWanted.pop_back();
        sRegion.m_afMin[0] = sCell.m_afRect[0];
        sRegion.m_afMin[1] = sCell.m_afRect[1];
        sRegion.m_afMax[0] = sCell.m_afRect[2];
        sRegion.m_afMax[1] = sCell.m_afRect[3];
        sRegion.m_nTerrainRegion = sCell.m_nTerrainRegion;
        // The old cell must lose its entry, or the window pass would take this slot for that cell
        // although it now holds other blades.
        if (sRegion.m_nCellIndex >= 0)
            m_vCellSlot[sRegion.m_nCellIndex] = -1;
        sRegion.m_nCellIndex = sCell.m_nCellIndex;
        m_vCellSlot[sCell.m_nCellIndex] = static_cast<int>(uiSlot);
        CreateBlades(sRegion);
        sRegion.m_bInUse = true;
        ++m_nLastFilled;
    }
}

int CPratumRT::BladeAttempts()
{
    // No blade kinds: nothing to make. The attempts never exceed what one region can draw.
    if (CForestConfig::BladeSpecs().empty())
        return 0;
    // Truncated to a whole number: a density of 1000 gives 40 attempts. The same count sizes the
    // vertex and index buffers, so a region cannot hold more blades than were reserved.
    return static_cast<int>(
        std::clamp(CForestConfig::GrassDensity() * 0.04f, 0.0f, static_cast<float>(c_nMaxBladesPerRegion)));
}

// Returns the chance, from 0 to 1, that CreateBlades keeps a blade at (x, y).
float EdgeFringe(float x, float y)
{
    const bool bGrass = GetTerrainSample(x, y).m_bGrass; // builds the height field if need be
    if (!bGrass)
        return 0.0f;
    const int nColumns = GetTerrainColumns(), nRows = GetTerrainRows();
    const STerrainBounds& b = GetTerrainBounds();
    // Without two samples per axis and a real extent there is no cell spacing to divide by, so the
    // grass stays at full density.
    if (nColumns < 2 || nRows < 2 || !(b.m_fMaxX > b.m_fMinX) || !(b.m_fMaxY > b.m_fMinY))
        return 1.0f;
    const float dx = (b.m_fMaxX - b.m_fMinX) / static_cast<float>(nColumns - 1);
    const float dy = (b.m_fMaxY - b.m_fMinY) / static_cast<float>(nRows - 1);
    // The grass share around (x, y), bilinear over the flags of the cells whose centres
    // surround it: 1 inside a patch, 0.5 on an edge to a bare cell.
    const float gx = (x - b.m_fMinX) / dx - 0.5f, gy = (y - b.m_fMinY) / dy - 0.5f;
    // For x at 2.75 cells from the edge, gx is 2.25: the left centre is that of cell 2, at 2.5
    // cells, and fu is 0.25.
    const float fu = gx - std::floor(gx), fv = gy - std::floor(gy);
    const float x0 = b.m_fMinX + (std::floor(gx) + 0.5f) * dx, y0 = b.m_fMinY + (std::floor(gy) + 0.5f) * dy;
    auto flag = [&](int i, int j)
    { return GetTerrainSample(x0 + static_cast<float>(i) * dx, y0 + static_cast<float>(j) * dy).m_bGrass ? 1.0f : 0.0f; };
    const float fShare = (flag(0, 0) * (1.0f - fu) + flag(1, 0) * fu) * (1.0f - fv) +
                         (flag(0, 1) * (1.0f - fu) + flag(1, 1) * fu) * fv;
    // Stretches the share so thinning reaches zero at the edge: 0.5 gives 0, 0.75 gives 0.5 and 1
    // gives 1.
    return std::clamp((fShare - 0.5f) * 2.0f, 0.0f, 1.0f);
}

// Refills a region whose x and y bounds are already set; the z bounds, centre and cull radius
// follow from the blades that survive. Rejected attempts are not repeated, so bare or fringed
// ground ends up with fewer blades.
void CPratumRT::CreateBlades(SGrassRegion& sRegion)
{
    const auto& vKinds = CForestConfig::BladeSpecs();
    sRegion.m_vBlades.clear();
    const int nAttempts = BladeAttempts();
    for (int i = 0; i < nAttempts; ++i)
    {
        const float x = sRegion.m_afMin[0] + Unit() * (sRegion.m_afMax[0] - sRegion.m_afMin[0]);
        const float y = sRegion.m_afMin[1] + Unit() * (sRegion.m_afMax[1] - sRegion.m_afMin[1]);
        const STerrainSample sSample = GetTerrainSample(x, y);
        if (!sSample.m_bGrass)
            continue;
        // Near a cell without grass the blades thin out to none at the shared edge, so a patch
        // ends in a ragged fringe instead of along the mask's straight cell edges.
        const float fKeep = EdgeFringe(x, y);
        // Full density skips the draw, as Unit() can return exactly 1 and would then drop a blade.
        if (fKeep < 1.0f && Unit() >= fKeep)
            continue;
        SGrassBlade sBlade;
        sBlade.m_afPos[0] = x;
        sBlade.m_afPos[1] = y;
        // The base stands on the drawn mesh, not the height field it triangulates: on a ridge
        // the field rises above the mesh between its vertices and the blades would float.
        sBlade.m_afPos[2] = GetTerrainMeshHeight(x, y);
        sBlade.m_fLight = sSample.m_ucLight * 0.003921569f;
        sBlade.m_uiKind = ChooseBladeKind();
        const SBladeSpec& k = vKinds[sBlade.m_uiKind];
        // The sizes are ordered minimum width, maximum width, minimum height, maximum height.
        sBlade.m_fWidth = k.m_afSizes[0] + Unit() * (k.m_afSizes[1] - k.m_afSizes[0]);
        sBlade.m_fHeight = k.m_afSizes[2] + Unit() * (k.m_afSizes[3] - k.m_afSizes[2]);
        sRegion.m_vBlades.push_back(sBlade);
    }
    float fMinZ = FLT_MAX, fMaxZ = -FLT_MAX;
    for (const SGrassBlade& b : sRegion.m_vBlades)
    {
        fMinZ = std::min(fMinZ, b.m_afPos[2]);
        fMaxZ = std::max(fMaxZ, b.m_afPos[2] + b.m_fHeight);
    }
    sRegion.m_afMin[2] = fMinZ;
    sRegion.m_afMax[2] = fMaxZ;
    // Halving before adding matters for a region without blades: its z bounds are still FLT_MAX
    // and -FLT_MAX, and the centre comes out as 0 instead of overflowing.
    for (int i = 0; i < 3; ++i)
        sRegion.m_afCenter[i] = 0.5f * sRegion.m_afMin[i] + 0.5f * sRegion.m_afMax[i];
    const float dx = sRegion.m_afMax[0] - sRegion.m_afCenter[0], dy = sRegion.m_afMax[1] - sRegion.m_afCenter[1];
    // Half the ground diagonal plus 10 percent: a cell 20 by 20 gives 14.14 x 1.1, about 15.6.
    sRegion.m_fCullRadius = 1.1f * std::sqrt(dx * dx + dy * dy);
    BuildRegionGeometry(sRegion);
}

unsigned int CPratumRT::ChooseBladeKind()
{
    const auto& vKinds = CForestConfig::BladeSpecs();
    if (vKinds.empty())
        return 0;
    // Picks a kind in proportion to its frequency. With frequencies 1 and 3, r runs from 0 to 4:
    // 0.8 picks kind 0 and 2 picks kind 1. The last kind takes whatever remains, so rounding in
    // the sum cannot run past the list.
    const float r = Unit() * CForestConfig::BladeFrequencyTotal();
    float fSum = 0.0f;
    for (std::size_t i = 0; i + 1 < vKinds.size(); ++i)
    {
        fSum += vKinds[i].m_fFrequency;
        if (fSum > r)
            return static_cast<unsigned int>(i);
    }
    return static_cast<unsigned int>(vKinds.size() - 1);
}

void CPratumWrapper::GetGrassColor(float fX, float fY, float afColor[4])
{
    static std::unique_ptr<CTgaImage> s_pImage;
    if (!s_pImage)
    {
        std::string strName = CForestConfig::Tex1Filename();
        const std::size_t uiSlash = strName.find_last_of("/\\");
        const std::size_t uiDot = strName.find_last_of('.');
        // A dot counts as an extension only after the last slash, so a dot in a folder name is
        // left alone.
        if (uiDot != std::string::npos && (uiSlash == std::string::npos || uiDot > uiSlash))
            strName.erase(uiDot);
        const std::string strPath = DataFilePath(strName + ".tga");
        auto pImage = std::make_unique<CTgaImage>();
        if (!pImage->Load(strPath.c_str()) || pImage->GetWidth() < 1 || pImage->GetHeight() < 1 ||
            pImage->GetBytesPerPixel() < 3)
            FatalError("failed to read grass image map [%s]!\n", strPath.c_str());
        std::printf("successfully read grass image map\n");
        s_pImage = std::move(pImage);
    }
    const float fRepeat = CForestConfig::Tex1Repeat() != 0.0f ? CForestConfig::Tex1Repeat() : 1.0f;
    float a = fX / fRepeat, b = fY / fRepeat;
    if (!std::isfinite(a) || !std::isfinite(b))
        a = b = 0.0f;
    // Subtracting the floor repeats the texture for negative coordinates too: -0.25 becomes 0.75.
    const float fa = a - std::floor(a), fb = b - std::floor(b);
    const int nWidth = s_pImage->GetWidth(), nHeight = s_pImage->GetHeight();
    const int nColumn = std::clamp(static_cast<int>(fa * (nWidth - 1)), 0, nWidth - 1);
    // The row is flipped, so a fraction of 0 reads the last row of the image.
    const int nRow = std::clamp(static_cast<int>((1.0f - fb) * (nHeight - 1)), 0, nHeight - 1);
    const unsigned char* p = s_pImage->GetPixel(nColumn, nRow);
    // Pixels are stored blue first; the result is red, green, blue from 0 to 255, unlike the alpha
    // of 1.
    afColor[0] = p[2];
    afColor[1] = p[1];
    afColor[2] = p[0];
    afColor[3] = 1.0f;
}

const float* CPratumWrapper::GetWindDirection()
{
    // Not of unit length: about 1.044.
    static const float c_afDirection[3] = {1.0f, 0.3f, 0.0f};
    return c_afDirection;
}

namespace
{
void DescribeGrassBuffer(CVertexBuffer& cBuffer)
{
    cBuffer.SetAttribute(VERTEX_ATTRIB_POSITION, 3, VERTEX_ATTRIB_TYPE_FLOAT, 44, 0);
    cBuffer.SetAttribute(VERTEX_ATTRIB_DIFFUSE, 4, VERTEX_ATTRIB_TYPE_UBYTE, 44, 12);
    cBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD0, 2, VERTEX_ATTRIB_TYPE_FLOAT, 44, 16);
    cBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD1, 3, VERTEX_ATTRIB_TYPE_FLOAT, 44, 24);
    cBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD2, 2, VERTEX_ATTRIB_TYPE_FLOAT, 44, 36);
}
} // namespace

void CPratumWrapper::EnsureQuadIndices(std::size_t uiBlades)
{
    // Uploads enough quads for a full region at once, so later regions reuse the buffer; it grows
    // but does not shrink.
    const std::size_t uiQuads = std::max(uiBlades, static_cast<std::size_t>(BladeAttempts()));
    if (m_cQuadIndices.GetCount() < uiQuads * 6)
        m_cQuadIndices.SetData(QuadIndexTable().data(), static_cast<unsigned int>(uiQuads * 6));
}

void CPratumWrapper::ReserveRegionGeometry(SGrassRegion& sRegion)
{
    // With 40 attempts this is 40 x 4 x 44 = 7040 bytes, zero-filled until real blades are
    // written.
    const std::size_t uiBytes = static_cast<std::size_t>(BladeAttempts()) * 4 * sizeof(SGrassVertex);
    EnsureQuadIndices(0);
    if (uiBytes == 0 || sRegion.m_pVertexBuffer->GetCapacity() >= uiBytes)
        return;
    const std::vector<unsigned char> vEmpty(uiBytes);
    DescribeGrassBuffer(*sRegion.m_pVertexBuffer);
    sRegion.m_pVertexBuffer->SetData(vEmpty.data(), static_cast<unsigned int>(uiBytes), true);
}

void CPratumWrapper::BuildRegionGeometry(SGrassRegion& sRegion)
{
    auto& apShaders = GrassPixelShaders();
    if (!apShaders[0])
    {
        apShaders[0] = CompileEffectPixelShader("GrassRedPS");
        apShaders[1] = CompileEffectPixelShader("GrassGreenPS");
        apShaders[2] = CompileEffectPixelShader("GrassBluePS");
    }
    const std::size_t N = sRegion.m_vBlades.size();
    // The old vertices stay in the buffer, but Render skips a region whose blade list is empty.
    if (N == 0)
        return;
    const std::size_t uiBytes = N * 4 * sizeof(SGrassVertex);
    if (m_vScratchBytes.size() < uiBytes)
        m_vScratchBytes.resize(uiBytes);
    auto* pVertices = reinterpret_cast<SGrassVertex*>(m_vScratchBytes.data());
    // Sway (0.4 to 0.9) and phase (-0.2 to 0.2) are drawn once per region, so its blades move
    // together; the blade kind scales the sway further.
    const float fSway = 0.4f + Unit() * 0.49999997f;
    const float fPhase = Unit() * 0.4f - 0.2f;
    const auto& vKinds = CForestConfig::BladeSpecs();
    // Which entries of the kind's texture rectangle each corner takes: 0 or 1 for u, 2 or 3 for v.
    // The top corners share entry 2, the base corners entry 3.
    static constexpr int c_aanSlots[4][2] = {{1, 2}, {0, 2}, {0, 3}, {1, 3}};
    for (std::size_t b = 0; b < N; ++b)
    {
        const SGrassBlade& sBlade = sRegion.m_vBlades[b];
        const SBladeSpec& k = vKinds[sBlade.m_uiKind];
        float q[4];
        GetGrassColor(sBlade.m_afPos[0], sBlade.m_afPos[1], q);
        const DWORD a = ToByte(sBlade.m_fLight * 255.0f);
        for (int i = 0; i < 4; ++i)
        {
            SGrassVertex& v = pVertices[b * 4 + i];
            std::memcpy(v.afPos, sBlade.m_afPos, sizeof v.afPos);
            DWORD r, g, bl;
            if (i < 2)
            {
                // One offset goes to all three channels, changing brightness more than tint: a
                // ground value of 100 becomes 70 to 170 at the tip. The base keeps the plain
                // ground colour so the blade blends into the terrain.
                const float fVary = Unit() * 100.0f - 50.0f;
                r = ToByte(q[0] * 1.2f + fVary);
                g = ToByte(q[1] * 1.2f + fVary);
                bl = ToByte(q[2] * 1.2f + fVary);
            }
            else
            {
                r = ToByte(q[0]);
                g = ToByte(q[1]);
                bl = ToByte(q[2]);
            }
            // Packed as alpha, red, green, blue from the top byte down; alpha carries the terrain
            // light, not transparency.
            v.dwColor = a << 24 | r << 16 | g << 8 | bl;
            v.afTex0[0] = k.m_afTexCoords[c_aanSlots[i][0]];
            v.afTex0[1] = k.m_afTexCoords[c_aanSlots[i][1]];
            v.afTex1[0] = static_cast<float>(i);
            v.afTex1[1] = sBlade.m_fWidth;
            v.afTex1[2] = sBlade.m_fHeight;
            // The base corners get no sway, which keeps the blade rooted.
            v.afTex2[0] = i < 2 ? fSway * k.m_fSway : 0.0f;
            v.afTex2[1] = fPhase;
        }
    }
    // Every slot's buffer holds as many vertices as the shared index table addresses.
    ReserveRegionGeometry(sRegion);
    CVertexBuffer& cBuffer = *sRegion.m_pVertexBuffer;
    DescribeGrassBuffer(cBuffer);
    cBuffer.SetData(pVertices, static_cast<unsigned int>(uiBytes), true);
    EnsureQuadIndices(N);
}

void CPratumWrapper::Render(SFrameStats& sStats, CEffect* pEffect, const IGrassTerrain& cTerrain, bool bAlphaBlend,
                            bool bShadows)
{
    CDevice* pDevice = CKelDx9::Device();
    const auto& aaPlanes = FrustumPlanes();
    for (SGrassRegion& sRegion : m_vRegions)
    {
        sRegion.m_bCulled = false;
        // A region is dropped when its centre lies farther outside any one plane than its radius:
        // with a radius of 15.6, a centre 16 outside goes and one 15 outside stays.
        for (const auto& p : aaPlanes)
            if (p[0] * sRegion.m_afCenter[0] + p[1] * sRegion.m_afCenter[1] + p[2] * sRegion.m_afCenter[2] + p[3] >
                sRegion.m_fCullRadius)
            {
                sRegion.m_bCulled = true;
                break;
            }
    }
    if (bAlphaBlend)
    {
        pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        pDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    }
    pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    pDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    pDevice->SetRenderState(D3DRS_ALPHAREF, 70);
    pDevice->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    pDevice->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);

    UINT uiNumPasses = 0;
    KEL_CHECK(pEffect->SetTechnique("TGrass"));
    KEL_CHECK(pEffect->Begin(&uiNumPasses, 0));
    KEL_CHECK(pEffect->BeginPass(0));
    auto& apShaders = GrassPixelShaders();
    for (SGrassRegion& sRegion : m_vRegions)
    {
        if (sRegion.m_bCulled || !sRegion.m_bInUse || sRegion.m_vBlades.empty() || sRegion.m_nTerrainRegion < 0)
            continue;
        const int nTerrain = cTerrain.LocateTerrainRegion(sRegion.m_afCenter[0], sRegion.m_afCenter[1]);
        sRegion.m_nTerrainRegion = nTerrain;
        CGfxTexture* pShadow = nullptr;
        int nPlane = 0;
        float afMin[2], afMax[2];
        // The order of the tests matters: the region number is checked before the shadow lookup,
        // and nPlane, which the lookup fills in, before it indexes the three shaders.
        if (bShadows && nTerrain >= 0 && nTerrain < 3600 &&
            cTerrain.TerrainRegionShadow(nTerrain, pShadow, nPlane, afMin, afMax) && nPlane >= 0 && nPlane < 3)
        {
            const float afMins[4] = {afMin[0], afMin[1], 0.0f, 1.0f};
            // Reciprocal extents, so (x - min) times this runs from 0 to 1 across the region: from
            // 100 to 300 it is 0.005, and x = 200 gives 0.5.
            const float afLengths[4] = {1.0f / (afMax[0] - afMin[0]), 1.0f / (afMax[1] - afMin[1]), 0.0f, 1.0f};
            CGfxPixelShader* pPlaneShader = apShaders[nPlane];
            KEL_CHECK(pEffect->SetTexture("g_texTerrainShadow", pShadow));
            KEL_CHECK(pEffect->SetPixelShader("g_psGrass", pPlaneShader));
            KEL_CHECK(pEffect->SetFloatArray("g_vRegionMin", afMins, 4));
            KEL_CHECK(pEffect->SetFloatArray("g_vRegionLength", afLengths, 4));
        }
        // Parameters set between BeginPass and EndPass do not reach the device until they are
        // committed, so this must precede the draw.
        KEL_CHECK(pEffect->CommitChanges( ));
        sRegion.m_pVertexBuffer->Bind();
        m_cQuadIndices.Bind();
        // Six indices per blade limit the draw to the blades present; the buffers may hold more.
        sStats.m_nGrassTriangles += m_cQuadIndices.Draw(0, static_cast<int>(sRegion.m_vBlades.size() * 6));
        ++sStats.m_nDrawCalls;
    }
    KEL_CHECK(pEffect->EndPass( ));
    KEL_CHECK(pEffect->End( ));
    pDevice->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    pDevice->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    if (bAlphaBlend)
        pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

float GrassTimeStep(float fDt, float fWind, float fHeliHeightAboveGround, float fHeliDistance)
{
    // A helicopter at or below the ground would divide by zero or flip the sign: it counts
    // as close as it can be.
    const float fHeight = fHeliHeightAboveGround > 0.0f ? std::min(40.0f / fHeliHeightAboveGround, 1.0f) : 1.0f;
    // Full strength within 95 of the helicopter, as the added 5 also rules out a division by zero;
    // at 195 it is 0.5.
    const float fNear = std::min(100.0f / (std::max(fHeliDistance, 0.0f) + 5.0f), 1.0f);
    // With fDt 0.02, wind 0.3 and both helicopter factors at 0.5, the step is ((0.75 + 0.3) x 7.9
    // + 0.1) x 0.02, about 0.168. The 0.1 keeps the grass moving slightly in still air.
    return ((3.0f * fHeight * fNear + std::max(fWind, 0.0f)) * 7.9f + 0.1f) * fDt;
}

std::array<float, 16> UnitizedBillboard()
{
    const auto& aaCorners = CPratumRT::BladeCorners();
    std::array<float, 16> af{};
    for (int i = 0; i < 4; ++i)
    {
        // Doubling x and y turns the half-width offsets into a range of -1 to 1 for an upright
        // card, while z stays 0 to 1. The corner order is that of BladeCorners, four floats each.
        af[i * 4 + 0] = 2.0f * aaCorners[i][0];
        af[i * 4 + 1] = 2.0f * aaCorners[i][1];
        af[i * 4 + 2] = aaCorners[i][2];
        af[i * 4 + 3] = 0.0f;
    }
    return af;
}
