/*
 * Keeps one process-wide grid of terrain samples, made from the height map on demand, and answers
 * height, light, slope and mask queries by position. A query goes through Built, which reads
 * pixels into cells, derives slope and light from neighbouring heights, then lets terrain shadows
 * overwrite the light; each step needs the one before it. GetTerrainSample blends the four cells
 * around a point, and the mesh height and sunlight share are computed from its results. The bounds
 * live apart from the grid: changing them marks it stale, and the next sample rebuilds it.
 */
#include "terrain/Terrain.h"

#include "core/DataPath.h"
#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "render/KelDx9.h"
#include "render/TgaImage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace
{
struct SHeightField
{
    // True while the cells match the current bounds; cleared by SetTerrainBounds, which leaves the
    // old cells in place until the next sample.
    bool m_bBuilt = false;
    int m_nColumns = 0;
    int m_nRows = 0;
    std::vector<STerrainSample> m_vCells; // column i, row j at i + j x columns
};

SHeightField& Field()
{
    static SHeightField s_sField;
    return s_sField;
}

STerrainBounds& Bounds()
{
    static STerrainBounds s_sBounds;
    return s_sBounds;
}

// Float to byte without undefined conversions: NaN and negatives give 0, large values 255.
unsigned char ToByte(float f)
{
    if (!(f > 0.0f))
        return 0;
    if (f >= 255.0f)
        return 255;
    // Truncates rather than rounds: 127.5 becomes 127.
    return static_cast<unsigned char>(f);
}

// Cell spacing along one axis: the first and last pixel lie on the bounds.
float Spacing(float fMin, float fMax, int nCells)
{
    // There is one gap fewer than cells: 5 cells over 0..100 lie 25 apart. A single cell gives 0
    // instead of dividing by zero.
    return nCells > 1 ? (fMax - fMin) / static_cast<float>(nCells - 1) : 0.0f;
}

void LoadCells(SHeightField& s)
{
    const std::string strPath = DataFilePath("/HeightMap.tga");
    CTgaImage cImage;
    if (!cImage.Load(strPath.c_str()))
        FatalError("Failed to read height map '%s'", strPath.c_str());
    if (cImage.GetBytesPerPixel() != 4)
        FatalError("Height map '%s' has %d bits per pixel; it needs 32 (the height is its alpha)", strPath.c_str(),
                   cImage.GetBytesPerPixel() * 8);
    // Two cells per axis is the least that interpolation can work with: Locate caps its index at
    // cells - 2, which must not be negative.
    if (cImage.GetWidth() < 2 || cImage.GetHeight() < 2)
        FatalError("Height map '%s' is %d x %d pixels; it needs at least 2 x 2", strPath.c_str(), cImage.GetWidth(),
                   cImage.GetHeight());

    const STerrainBounds& b = Bounds();
    s.m_nColumns = cImage.GetWidth();
    s.m_nRows = cImage.GetHeight();
    s.m_vCells.assign(static_cast<size_t>(s.m_nColumns) * static_cast<size_t>(s.m_nRows), STerrainSample{});
    for (int j = 0; j < s.m_nRows; ++j)
        for (int i = 0; i < s.m_nColumns; ++i)
        {
            const unsigned char* p = cImage.GetPixel(i, j); // blue, green, red, alpha
            STerrainSample& c = s.m_vCells[static_cast<size_t>(i) + static_cast<size_t>(j) * s.m_nColumns];
            // Alpha 0 lies on the minimum z and 255 on the maximum: with bounds 0..51, alpha 100
            // gives height 20.
            c.m_fHeight = b.m_fMinZ + (b.m_fMaxZ - b.m_fMinZ) * p[3] / 255.0f;
            c.m_ucBlend = p[1];
            c.m_bGrass = p[0] != 0;
            c.m_bObject = p[2] != 0;
        }
}

void ComputeNormalsAndLight(SHeightField& s)
{
    const STerrainBounds& b = Bounds();
    const float fDx = Spacing(b.m_fMinX, b.m_fMaxX, s.m_nColumns);
    const float fDy = Spacing(b.m_fMinY, b.m_fMaxY, s.m_nRows);
    const auto Height = [&s](int i, int j) {
        return s.m_vCells[static_cast<size_t>(i) + static_cast<size_t>(j) * s.m_nColumns].m_fHeight;
    };
    // Ambient of the material follows the lights' ambient, so an unlit cell matches the
    // shadowed value global_ambient x 255.
    CMaterial cMaterial;
    const float afOnes[13] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    cMaterial.SetFromArray(afOnes);
    for (int j = 0; j < s.m_nRows; ++j)
        for (int i = 0; i < s.m_nColumns; ++i)
        {
            // Central difference over both neighbours; at a border the missing neighbour is
            // replaced by the cell itself, and the span below shrinks from two steps to one to
            // match.
            const int i0 = std::max(i - 1, 0), i1 = std::min(i + 1, s.m_nColumns - 1);
            const int j0 = std::max(j - 1, 0), j1 = std::min(j + 1, s.m_nRows - 1);
            const float fSpanX = fDx * static_cast<float>(i1 - i0);
            const float fSpanY = fDy * static_cast<float>(j1 - j0);
            const float fRiseX = Height(i1, j) - Height(i0, j);
            const float fRiseY = Height(i, j1) - Height(i, j0);
            // (span x, 0, rise x) cross (0, span y, rise y)
            float afN[3] = {-fRiseX * fSpanY, -fRiseY * fSpanX, fSpanX * fSpanY};
            // Spans of opposite sign, from bounds reversed on one axis, would turn the normal
            // downwards; flipping keeps it pointing up.
            if (afN[2] < 0.0f)
                for (float& f : afN)
                    f = -f;
            const float fLength = std::sqrt(afN[0] * afN[0] + afN[1] * afN[1] + afN[2] * afN[2]);
            if (fLength > 0.0f)
                for (float& f : afN)
                    f /= fLength;
            STerrainSample& c = s.m_vCells[static_cast<size_t>(i) + static_cast<size_t>(j) * s.m_nColumns];
            // Level ground gives 0, 45 degrees gives 7 (0.785 x 9 = 7.07) and a vertical face 14.
            // The clamp keeps rounding in the normalised z from pushing acos out of its domain.
            c.m_ucSlope = ToByte(std::fabs(std::acos(std::clamp(afN[2], -1.0f, 1.0f))) * 9.0f);
            const float afPosition[3] = {b.m_fMinX + fDx * i, b.m_fMinY + fDy * j, c.m_fHeight};
            c.m_ucLight = ToByte(EvaluateLights(cMaterial, afN, afPosition, 0.0f)[0] * 255.0f);
        }
}

// Shadows of the terrain on itself: along x only, since the sun has no y component.
// Each row is walked from the edge facing the sun, keeping the last lit cell.
void ComputeSelfShadow(SHeightField& s)
{
    const auto& afSun = CForestConfig::LightDir();
    // A sun straight up (or none) casts no terrain shadow and has no slope to walk.
    if (std::fabs(afSun[0]) < 1e-6f)
        return;
    const STerrainBounds& b = Bounds();
    // Height the sun ray gains per unit of x. Walking away from the sun, slope and distance have
    // opposite signs, so the ray descends from the last lit cell.
    const float fSlope = afSun[2] / afSun[0];
    const float fStep = Spacing(b.m_fMinX, b.m_fMaxX, s.m_nColumns);
    const bool bFromMax = afSun[0] >= 0.0f;
    const unsigned char ucShadow = ToByte(CForestConfig::GlobalAmbient() * 255.0f);
    for (int j = 0; j < s.m_nRows; ++j)
    {
        bool bAnyLit = false;
        float g = 0.0f, h = 0.0f;
        for (int k = 0; k < s.m_nColumns; ++k)
        {
            const int i = bFromMax ? s.m_nColumns - 1 - k : k;
            const float f = b.m_fMinX + fStep * i;
            STerrainSample& c = s.m_vCells[static_cast<size_t>(i) + static_cast<size_t>(j) * s.m_nColumns];
            // The first cell of a row always sees the sun.
            if (bAnyLit && g + fSlope * (f - h) > c.m_fHeight)
                c.m_ucLight = ucShadow;
            else
            {
                bAnyLit = true;
                g = c.m_fHeight;
                h = f;
            }
        }
    }
}

const SHeightField& Built()
{
    SHeightField& s = Field();
    if (!s.m_bBuilt)
    {
        // Starts from an empty field, so nothing of an earlier build survives; after a change of
        // bounds the image is read again too.
        s = SHeightField{};
        LoadCells(s);
        ComputeNormalsAndLight(s);
        ComputeSelfShadow(s);
        s.m_bBuilt = true;
    }
    return s;
}

// Integer cell index and fraction along one axis; the index is kept to 0..cells - 2.
int Locate(float fValue, float fMin, float fMax, int nCells, float& fFraction)
{
    const float fExtent = fMax - fMin;
    const float u = fExtent > 0.0f ? (fValue - fMin) * static_cast<float>(nCells - 1) / fExtent : 0.0f;
    int n = 0;
    // The index stops at the last but one cell so that index + 1 exists, and the fraction takes up
    // the rest. With 5 cells over 0..100, 100 gives index 3 and fraction 1, 130 gives 3 and 2.2,
    // and -10 gives 0 and -0.4; fractions outside 0..1 are what extrapolates past the border.
    if (u >= static_cast<float>(nCells - 2))
        n = nCells - 2;
    else if (u > 0.0f)
        n = static_cast<int>(u);
    fFraction = u - static_cast<float>(n);
    return n;
}

unsigned char LerpByte(unsigned char a, unsigned char b, float t)
{
    return ToByte(static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * t);
}

unsigned char BilerpByte(unsigned char c00, unsigned char c10, unsigned char c01, unsigned char c11, float fu, float fv)
{
    // Each of the three blends truncates and clamps to a byte, so results lean low: 10 and 11
    // blended halfway give 10.
    return LerpByte(LerpByte(c00, c10, fu), LerpByte(c01, c11, fu), fv);
}
} // namespace

STerrainSample GetTerrainSample(float x, float y)
{
    const SHeightField& s = Built();
    const STerrainBounds& b = Bounds();
    float fu = 0.0f, fv = 0.0f;
    const int i = Locate(x, b.m_fMinX, b.m_fMaxX, s.m_nColumns, fu);
    const int j = Locate(y, b.m_fMinY, b.m_fMaxY, s.m_nRows, fv);
    const size_t n = static_cast<size_t>(i) + static_cast<size_t>(j) * s.m_nColumns;
    const STerrainSample& c00 = s.m_vCells[n];
    const STerrainSample& c10 = s.m_vCells[n + 1];
    const STerrainSample& c01 = s.m_vCells[n + s.m_nColumns];
    const STerrainSample& c11 = s.m_vCells[n + s.m_nColumns + 1];

    STerrainSample r;
    const float fH0 = c00.m_fHeight + (c10.m_fHeight - c00.m_fHeight) * fu;
    const float fH1 = c01.m_fHeight + (c11.m_fHeight - c01.m_fHeight) * fu;
    r.m_fHeight = fH0 + (fH1 - fH0) * fv;
    r.m_ucLight = BilerpByte(c00.m_ucLight, c10.m_ucLight, c01.m_ucLight, c11.m_ucLight, fu, fv);
    r.m_ucSlope = BilerpByte(c00.m_ucSlope, c10.m_ucSlope, c01.m_ucSlope, c11.m_ucSlope, fu, fv);
    r.m_ucBlend = BilerpByte(c00.m_ucBlend, c10.m_ucBlend, c01.m_ucBlend, c11.m_ucBlend, fu, fv);
    // Flags cannot be blended, so the cell's low corner decides for the whole cell; the last
    // column and row never supply one.
    r.m_bGrass = c00.m_bGrass;
    r.m_bObject = c00.m_bObject;
    return r;
}

namespace
{
// Coordinate of vertex i (0..cells) of a patch from fLow to fHigh, computed as the patch
// builder does, so the vertices sample the field at the very same points.
float MeshCoordinate(float fLow, float fHigh, int i)
{
    // Returns the end itself, free of rounding, so this patch's last vertex equals the first
    // vertex of the next.
    if (i >= c_nTerrainMeshCells)
        return fHigh;
    return fLow + static_cast<float>(i) * (fHigh - fLow) / static_cast<float>(c_nTerrainMeshCells);
}

// The mesh cell holding v along one axis: its two vertex coordinates.
void MeshCell(float v, float fMin, float fMax, float& fLow, float& fHigh)
{
    const float fRegion = (fMax - fMin) / static_cast<float>(c_nTerrainMeshRegions);
    // The clamp puts the maximum edge into the last region instead of one past it. Over 0..960 a
    // region is 16 wide: 100 falls in region 6 (96..112), cell 4, giving 100..101, and 960 falls
    // in region 59, cell 15, giving 959..960.
    const int r = std::clamp(static_cast<int>(std::floor((v - fMin) / fRegion)), 0, c_nTerrainMeshRegions - 1);
    const float r0 = fMin + fRegion * static_cast<float>(r), r1 = fMin + fRegion * static_cast<float>(r + 1);
    const int i = std::clamp(static_cast<int>(std::floor((v - r0) / (r1 - r0) * c_nTerrainMeshCells)), 0,
                             c_nTerrainMeshCells - 1);
    fLow = MeshCoordinate(r0, r1, i);
    fHigh = MeshCoordinate(r0, r1, i + 1);
}
} // namespace

float GetTerrainMeshHeight(float x, float y)
{
    const STerrainBounds& b = Bounds();
    // Written as negated comparisons so NaN also takes this branch; empty bounds do too, which
    // keeps zero widths out of the divisions in MeshCell and below.
    if (!(x >= b.m_fMinX && x <= b.m_fMaxX && y >= b.m_fMinY && y <= b.m_fMaxY) || !(b.m_fMaxX > b.m_fMinX) ||
        !(b.m_fMaxY > b.m_fMinY))
        return GetTerrainSample(x, y).m_fHeight;
    float x0 = 0.0f, x1 = 0.0f, y0 = 0.0f, y1 = 0.0f;
    MeshCell(x, b.m_fMinX, b.m_fMaxX, x0, x1);
    MeshCell(y, b.m_fMinY, b.m_fMaxY, y0, y1);
    const float fu = (x - x0) / (x1 - x0), fv = (y - y0) / (y1 - y0);
    const float h01 = GetTerrainSample(x0, y1).m_fHeight, h10 = GetTerrainSample(x1, y0).m_fHeight;
    // The diagonal is fu + fv = 1. With h00 = 0, h10 = 4, h01 = 8 and h11 = 20, the point (0.25,
    // 0.5) gives 0 + 1 + 4 = 5 here, and (0.75, 0.5) gives 20 - 3 - 8 = 9 from the far corner.
    // Both formulas give 6 at (0.5, 0.5), so the surface has no step there.
    if (fu + fv <= 1.0f)
    {
        const float h00 = GetTerrainSample(x0, y0).m_fHeight;
        return h00 + (h10 - h00) * fu + (h01 - h00) * fv;
    }
    const float h11 = GetTerrainSample(x1, y1).m_fHeight;
    return h11 + (h01 - h11) * (1.0f - fu) + (h10 - h11) * (1.0f - fv);
}

void SetTerrainBounds(float fMinX, float fMinY, float fMinZ, float fMaxX, float fMaxY, float fMaxZ)
{
    Bounds() = STerrainBounds{fMinX, fMinY, fMinZ, fMaxX, fMaxY, fMaxZ};
    Field().m_bBuilt = false;
}

// Refers to the live bounds, so a caller holding the reference sees later SetTerrainBounds calls.
const STerrainBounds& GetTerrainBounds() { return Bounds(); }

float TerrainShade(float x, float y)
{
    const float fAmbient = CForestConfig::GlobalAmbient();
    if (!(fAmbient < 1.0f))
        return 0.0f;
    const float fShade = (GetTerrainSample(x, y).m_ucLight / 255.0f - fAmbient) / (1.0f - fAmbient);
    // The shadow byte is truncated, so shadowed ground can come out slightly negative: ambient 0.3
    // is stored as 76, and 76 / 255 is about 0.298. At ambient 0.2, light 153 gives (0.6 - 0.2) /
    // 0.8 = 0.5.
    return fShade > 0.0f ? fShade : 0.0f;
}

// Does not trigger a build; the size also reads 0 between a change of bounds and the next sample.
int GetTerrainColumns() { return Field().m_bBuilt ? Field().m_nColumns : 0; }
int GetTerrainRows() { return Field().m_bBuilt ? Field().m_nRows : 0; }

void ResetTerrain()
{
    // The bounds are kept, so the next sample rebuilds over the same extent.
    Field() = SHeightField{};
}
