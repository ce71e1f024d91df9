#include <array>

#include "Meshes.h"

#include "Noise.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace forestgen::world
{

namespace
{
constexpr float c_fPi = 3.14159265f;

struct SVec
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
};
SVec operator+(SVec a, SVec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
SVec operator-(SVec a, SVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
SVec operator*(SVec a, float f) { return {a.x * f, a.y * f, a.z * f}; }
SVec Cross(SVec a, SVec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(SVec a, SVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
SVec Unitise(SVec a, SVec sFallback)
{
    const float l = std::sqrt(Dot(a, a));
    return l > 1e-8f ? a * (1.0f / l) : sFallback;
}

// A surface over (s, t) in [0,1]^2: s runs around (columns), t from top to bottom (rows).
using FnSurface = std::function<SVec(float s, float t)>;

// Appends a rows x columns grid of the surface to the group as one strip per row band.
// The texture coordinates map (s, t) into the rectangle [u0, u1] x [v0, v1]. Normals are
// the area-weighted face normals around each point, summed over every vertex at the same
// place, so seams and poles of a closed surface shade smoothly.
void AddSurface(SMeshFileData& rData, SMeshFileGroup& rGroup, const FnSurface& fnSurface, int nRows, int nColumns,
                float u0, float u1, float v0, float v1)
{
    const int nBase = static_cast<int>(rData.m_vVertices.size());
    const int nStride = nColumns + 1;
    std::vector<SVec> vPos(static_cast<std::size_t>((nRows + 1) * nStride)), vTangent(vPos.size());
    for (int r = 0; r <= nRows; ++r)
        for (int c = 0; c <= nColumns; ++c)
        {
            const float s = static_cast<float>(c) / static_cast<float>(nColumns);
            const float t = static_cast<float>(r) / static_cast<float>(nRows);
            vPos[static_cast<std::size_t>(r * nStride + c)] = fnSurface(s, t);
            const float fEps = 1e-3f, sa = std::min(s, 1.0f - fEps), ta = std::clamp(t, fEps, 1.0f - fEps);
            vTangent[static_cast<std::size_t>(r * nStride + c)] = Unitise(fnSurface(sa + fEps, ta) - fnSurface(sa, ta), SVec{1, 0, 0});
        }
    // Face normals of the two triangles of each cell, as the strips wind them: (a0, b0, a1)
    // and (a1, b0, b1) with a the upper row.
    std::map<std::array<float, 3>, SVec> mNormals;
    auto fnKey = [](SVec p) { return std::array<float, 3>{p.x, p.y, p.z}; };
    for (int r = 0; r < nRows; ++r)
        for (int c = 0; c < nColumns; ++c)
        {
            const SVec a0 = vPos[static_cast<std::size_t>(r * nStride + c)], a1 = vPos[static_cast<std::size_t>(r * nStride + c + 1)];
            const SVec b0 = vPos[static_cast<std::size_t>((r + 1) * nStride + c)], b1 = vPos[static_cast<std::size_t>((r + 1) * nStride + c + 1)];
            const SVec n1 = Cross(b0 - a0, a1 - a0), n2 = Cross(b0 - a1, b1 - a1);
            for (SVec p : {a0, b0, a1})
                mNormals[fnKey(p)] = mNormals[fnKey(p)] + n1;
            for (SVec p : {a1, b0, b1})
                mNormals[fnKey(p)] = mNormals[fnKey(p)] + n2;
        }
    for (int r = 0; r <= nRows; ++r)
        for (int c = 0; c <= nColumns; ++c)
        {
            const std::size_t k = static_cast<std::size_t>(r * nStride + c);
            const SVec p = vPos[k];
            const SVec n = Unitise(mNormals[fnKey(p)], SVec{0, 0, 1});
            const SVec tangent = Unitise(vTangent[k] - n * Dot(vTangent[k], n), SVec{1, 0, 0});
            const SVec binormal = Cross(n, tangent);
            SMeshFileVertex v;
            v.m_afPosition[0] = p.x, v.m_afPosition[1] = p.y, v.m_afPosition[2] = p.z;
            v.m_afNormal[0] = n.x, v.m_afNormal[1] = n.y, v.m_afNormal[2] = n.z;
            v.m_afBinormal[0] = binormal.x, v.m_afBinormal[1] = binormal.y, v.m_afBinormal[2] = binormal.z;
            v.m_afTangent[0] = tangent.x, v.m_afTangent[1] = tangent.y, v.m_afTangent[2] = tangent.z;
            // Stored as (t0, t1, t2) with the coordinate pair (t1, -t2).
            const float s = static_cast<float>(c) / static_cast<float>(nColumns);
            const float t = static_cast<float>(r) / static_cast<float>(nRows);
            v.m_vTexCoords.push_back({0.0f, Lerp(u0, u1, s), -Lerp(v0, v1, t)});
            rData.m_vVertices.push_back(std::move(v));
        }
    for (int r = 0; r < nRows; ++r)
    {
        for (int c = 0; c <= nColumns; ++c)
        {
            rGroup.m_vIndices.push_back(nBase + r * nStride + c);
            rGroup.m_vIndices.push_back(nBase + (r + 1) * nStride + c);
        }
        rGroup.m_vIndices.push_back(-1);
    }
}

void FinishBox(SMeshFileData& rData)
{
    for (int k = 0; k < 3; ++k)
    {
        rData.m_afBoxMin[k] = 1e30f;
        rData.m_afBoxMax[k] = -1e30f;
    }
    for (const SMeshFileVertex& v : rData.m_vVertices)
        for (int k = 0; k < 3; ++k)
        {
            rData.m_afBoxMin[k] = std::min(rData.m_afBoxMin[k], v.m_afPosition[k]);
            rData.m_afBoxMax[k] = std::max(rData.m_afBoxMax[k], v.m_afPosition[k]);
        }
}

SMeshFileGroup Group(std::initializer_list<SMeshFileTexture> lTextures, float fDiffuse = 1.0f)
{
    SMeshFileGroup g;
    for (int k = 0; k < 3; ++k)
    {
        g.m_sMaterial.m_afAmbient[k] = fDiffuse;
        g.m_sMaterial.m_afDiffuse[k] = fDiffuse;
    }
    g.m_vTextures = lTextures;
    return g;
}

// An ellipsoid around centre with radii; s around z from +x, t from the top pole.
FnSurface Ellipsoid(SVec sCentre, SVec sRadii)
{
    return [=](float s, float t) {
        const float fPhi = 2.0f * c_fPi * s, fTheta = c_fPi * t;
        return SVec{sCentre.x + sRadii.x * std::sin(fTheta) * std::cos(fPhi), sCentre.y + sRadii.y * std::sin(fTheta) * std::sin(fPhi),
                    sCentre.z + sRadii.z * std::cos(fTheta)};
    };
}

// A tube along the axis from a to b with radii ra, rb, closed by flat caps (t runs over
// cap a, the side, cap b).
FnSurface Tube(SVec a, SVec b, float ra, float rb)
{
    const SVec sAxis = Unitise(b - a, SVec{0, 0, 1});
    const SVec sSide = Unitise(Cross(std::fabs(sAxis.z) < 0.9f ? SVec{0, 0, 1} : SVec{1, 0, 0}, sAxis), SVec{1, 0, 0});
    const SVec sUp = Cross(sAxis, sSide);
    return [=](float s, float t) {
        const float fPhi = -2.0f * c_fPi * s;
        const SVec sRing = sSide * std::cos(fPhi) + sUp * std::sin(fPhi);
        if (t < 0.1f)
            return a + sRing * (ra * t / 0.1f);
        if (t > 0.9f)
            return b + sRing * (rb * (1.0f - t) / 0.1f);
        const float k = (t - 0.1f) / 0.8f;
        return a + (b - a) * k + sRing * Lerp(ra, rb, k);
    };
}

// A box from lo to hi as six faces of 2 x 2 vertices.
void AddBox(SMeshFileData& rData, SMeshFileGroup& rGroup, SVec lo, SVec hi, float u0, float u1, float v0, float v1)
{
    // Each face: origin and two edge vectors whose cross product points outwards.
    const SVec d = hi - lo;
    const struct
    {
        SVec o, e1, e2;
    } aFaces[6] = {
        {SVec{lo.x, lo.y, hi.z}, SVec{d.x, 0, 0}, SVec{0, d.y, 0}},       // top
        {SVec{lo.x, hi.y, lo.z}, SVec{d.x, 0, 0}, SVec{0, -d.y, 0}},      // bottom
        {SVec{lo.x, lo.y, lo.z}, SVec{d.x, 0, 0}, SVec{0, 0, d.z}},       // -y
        {SVec{hi.x, hi.y, lo.z}, SVec{-d.x, 0, 0}, SVec{0, 0, d.z}},      // +y
        {SVec{lo.x, hi.y, lo.z}, SVec{0, -d.y, 0}, SVec{0, 0, d.z}},      // -x
        {SVec{hi.x, lo.y, lo.z}, SVec{0, d.y, 0}, SVec{0, 0, d.z}},       // +x
    };
    for (const auto& f : aFaces)
    {
        // s along e1, t against e2 (rows run "down"), so ds x (-dt) = e1 x e2 points out.
        AddSurface(rData, rGroup, [f](float s, float t) { return f.o + f.e1 * s + f.e2 * (1.0f - t); }, 1, 1, u0, u1, v0, v1);
    }
}
} // namespace

SMeshFileData RockModel(std::uint32_t uSeed, int nLod, const std::string& strTexture)
{
    SMeshFileData d;
    SMeshFileGroup g = Group({{0, 0, strTexture}}, 0.9f);
    const CNoise cNoise(uSeed);
    const float fFlat = 0.55f + 0.25f * Unit(Hash(uSeed, 1));
    const float fLong = 1.0f + 0.5f * Unit(Hash(uSeed, 2));
    auto fnRock = [&](float s, float t) {
        const float fPhi = 2.0f * c_fPi * s, fTheta = c_fPi * t;
        const SVec sDir{std::sin(fTheta) * std::cos(fPhi), std::sin(fTheta) * std::sin(fPhi), std::cos(fTheta)};
        // Noise over the direction (two planes blended so the seam at s = 0 closes).
        const float fBumps = cNoise.Fbm(sDir.x * 1.6f + 3.0f, sDir.y * 1.6f + sDir.z * 0.9f, 4, 0.5f);
        const float fFacets = cNoise.Ridged(sDir.z * 2.0f + 7.0f, sDir.x * 2.0f - sDir.y * 1.3f, 3);
        const float r = 1.0f + 0.25f * fBumps - 0.1f * fFacets;
        SVec p{sDir.x * r * fLong, sDir.y * r, sDir.z * r * fFlat};
        p.z = std::max(p.z, -0.15f) + 0.15f; // flat underside, resting on the ground
        return p;
    };
    const int nRows = 16 >> nLod, nColumns = 24 >> nLod;
    AddSurface(d, g, fnRock, std::max(nRows, 3), std::max(nColumns, 5), 0.0f, 2.0f, 0.0f, 1.0f);
    d.m_vGroups.push_back(std::move(g));
    FinishBox(d);
    return d;
}

SMeshFileData LogModel(int nLod, const std::string& strTexture)
{
    SMeshFileData d;
    SMeshFileGroup g = Group({{0, 0, strTexture}}, 0.85f);
    const float fRadius = 1.1f, fHalf = 7.0f;
    auto fnLog = [&](float s, float t) {
        SVec p = Tube(SVec{-fHalf, 0, fRadius * 0.85f}, SVec{fHalf, 0, fRadius * 0.8f}, fRadius, fRadius * 0.8f)(s, t);
        // A little irregularity along the trunk.
        const float k = std::sin(p.x * 1.7f) * 0.04f;
        p.y += k;
        return p;
    };
    AddSurface(d, g, fnLog, nLod == 0 ? 20 : 10, nLod == 0 ? 16 : 8, 0.0f, 2.0f, 0.0f, 3.0f);
    d.m_vGroups.push_back(std::move(g));
    FinishBox(d);
    return d;
}

SMeshFileData HelicopterBody(const std::string& strTexture, const std::string& strNormalMap)
{
    // Model space: +y forward, z up, about 7 units long (the helicopter scales it by 4).
    SMeshFileData d;
    SMeshFileGroup g = Group({{0, 0, strTexture}, {0, 1, strNormalMap}});
    AddSurface(d, g, Ellipsoid(SVec{0, 0.3f, 1.05f}, SVec{0.75f, 1.7f, 0.78f}), 14, 24, 0.0f, 0.5f, 0.0f, 1.0f);
    AddSurface(d, g, Tube(SVec{0, -1.0f, 1.25f}, SVec{0, -5.0f, 1.45f}, 0.32f, 0.12f), 12, 10, 0.5f, 0.75f, 0.0f, 1.0f);
    // Tail fin and the stabiliser.
    AddBox(d, g, SVec{-0.04f, -5.1f, 1.3f}, SVec{0.04f, -4.4f, 2.3f}, 0.5f, 0.75f, 0.0f, 0.2f);
    AddBox(d, g, SVec{-0.7f, -4.6f, 1.38f}, SVec{0.7f, -4.2f, 1.44f}, 0.5f, 0.75f, 0.0f, 0.2f);
    // Skids and their struts.
    for (float x : {-0.7f, 0.7f})
    {
        AddSurface(d, g, Tube(SVec{x, -1.4f, 0.06f}, SVec{x, 1.6f, 0.12f}, 0.06f, 0.06f), 4, 6, 0.75f, 1.0f, 0.0f, 1.0f);
        for (float y : {-0.8f, 0.9f})
            AddSurface(d, g, Tube(SVec{x, y, 0.08f}, SVec{x * 0.7f, y, 0.6f}, 0.04f, 0.04f), 3, 6, 0.75f, 1.0f, 0.0f, 1.0f);
    }
    // Rotor mast.
    AddSurface(d, g, Tube(SVec{0, 0.2f, 1.75f}, SVec{0, 0.2f, 2.05f}, 0.12f, 0.08f), 3, 8, 0.75f, 1.0f, 0.0f, 1.0f);
    d.m_vGroups.push_back(std::move(g));
    FinishBox(d);
    return d;
}

SMeshFileData HelicopterRotor(const std::string& strTexture)
{
    // Centred on the rotor axis (z), which the helicopter spins it about.
    SMeshFileData d;
    SMeshFileGroup g = Group({{0, 0, strTexture}});
    AddBox(d, g, SVec{-3.6f, -0.12f, -0.02f}, SVec{3.6f, 0.12f, 0.02f}, 0.0f, 1.0f, 0.0f, 0.5f);
    AddBox(d, g, SVec{-0.12f, -3.6f, -0.02f}, SVec{0.12f, 3.6f, 0.02f}, 0.0f, 1.0f, 0.0f, 0.5f);
    AddSurface(d, g, Tube(SVec{0, 0, -0.1f}, SVec{0, 0, 0.12f}, 0.16f, 0.1f), 3, 8, 0.0f, 1.0f, 0.5f, 1.0f);
    d.m_vGroups.push_back(std::move(g));
    FinishBox(d);
    return d;
}

SMeshFileData HelicopterTailRotor(const std::string& strTexture)
{
    // Spins about x: the blades lie in the y-z plane.
    SMeshFileData d;
    SMeshFileGroup g = Group({{0, 0, strTexture}});
    AddBox(d, g, SVec{-0.015f, -0.07f, -0.55f}, SVec{0.015f, 0.07f, 0.55f}, 0.0f, 1.0f, 0.0f, 0.5f);
    AddBox(d, g, SVec{-0.015f, -0.55f, -0.07f}, SVec{0.015f, 0.55f, 0.07f}, 0.0f, 1.0f, 0.0f, 0.5f);
    AddSurface(d, g, Tube(SVec{-0.08f, 0, 0}, SVec{0.08f, 0, 0}, 0.06f, 0.06f), 3, 8, 0.0f, 1.0f, 0.5f, 1.0f);
    d.m_vGroups.push_back(std::move(g));
    FinishBox(d);
    return d;
}

SImage LogBarkTexture(int nSize, std::uint32_t uSeed)
{
    SImage c(nSize, nSize);
    const CNoise cNoise(uSeed);
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            const float u = static_cast<float>(x) / static_cast<float>(nSize) * 4.0f;
            const float v = static_cast<float>(y) / static_cast<float>(nSize) * 4.0f;
            // Furrows run along the trunk (v), so the noise is stretched that way.
            const float fFurrow = cNoise.Ridged(u * 6.0f, v * 0.8f, 4);
            const float fMoss = Clamp01(cNoise.Fbm(u, v, 4, 0.5f, 4) * 2.0f);
            const float f = 0.45f + 0.5f * (1.0f - fFurrow);
            const float r = 0.42f * f, g = 0.33f * f, b = 0.24f * f;
            c.At(x, y) = MakeRgba(Lerp(r, 0.25f, fMoss * 0.5f), Lerp(g, 0.33f, fMoss * 0.5f), Lerp(b, 0.15f, fMoss * 0.5f));
        }
    return c;
}

SImage HelicopterPaint(int nSize)
{
    SImage c(nSize, nSize);
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(nSize);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(nSize);
            SRgba p = MakeRgba(0.78f, 0.74f, 0.62f); // sand paint
            if (u < 0.5f)
            {
                // Body: s runs around from +x through +y (the nose) at s = 0.25; the glass
                // covers the upper front.
                const float s = u / 0.5f;
                const float fFront = std::fabs(s - 0.25f);
                if (fFront < 0.13f && v < 0.5f && v > 0.12f)
                    p = MakeRgba(0.12f, 0.17f, 0.22f);
                else if (v > 0.52f && v < 0.6f)
                    p = MakeRgba(0.55f, 0.12f, 0.1f); // stripe
            }
            else if (u < 0.75f)
            {
                if (v > 0.45f && v < 0.55f)
                    p = MakeRgba(0.55f, 0.12f, 0.1f);
            }
            else
                p = MakeRgba(0.25f, 0.25f, 0.27f); // skids, struts and mast
            c.At(x, y) = p;
        }
    return c;
}

SImage HelicopterNormalMap(int nSize)
{
    // Flat, with shallow panel seams: a seam tilts the normal towards its centre line.
    SImage c(nSize, nSize);
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            float nx = 0.0f;
            const int xm = x % (nSize / 8);
            if (xm == 0)
                nx = 0.4f;
            else if (xm == 1)
                nx = -0.4f;
            const float nz = std::sqrt(1.0f - nx * nx);
            c.At(x, y) = MakeRgba(0.5f + 0.5f * nx, 0.5f, 0.5f + 0.5f * nz);
        }
    return c;
}

SImage RotorTexture(int nSize)
{
    SImage c(nSize, nSize);
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(nSize);
            const bool bTip = u < 0.06f || u > 0.94f;
            c.At(x, y) = bTip ? MakeRgba(0.85f, 0.8f, 0.2f) : MakeRgba(0.18f, 0.18f, 0.2f);
        }
    return c;
}

} // namespace forestgen::world
