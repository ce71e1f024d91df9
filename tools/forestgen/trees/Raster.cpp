/*
 * Draws textured, vertex-coloured triangles in software and returns them as a CImage with straight
 * alpha. A camera function combines view and projection into one matrix; Triangle projects three
 * vertices with it, fills the pixels they cover and keeps the nearest surface in a depth buffer.
 * Drawing happens on a grid nSuper times finer each way, and Resolve averages that down once the
 * triangles are in. The camera must be set before triangles are drawn.
 */
#include "trees/Raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace forestgen
{
namespace
{
using V3 = std::array<float, 3>;
V3 Sub(const V3& a, const V3& b) { return { a[0] - b[0], a[1] - b[1], a[2] - b[2] }; }
V3 Cross(const V3& a, const V3& b) { return { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] }; }
float Dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Needs a vector of non-zero length, as it divides by it.
V3 Norm(const V3& a)
{
    const float l = std::sqrt(Dot(a, a));
    return { a[0] / l, a[1] / l, a[2] / l };
}

// Points are row vectors multiplied from the left, so Mul(a, b) applies a first. That is why the
// cameras pass the view before the projection.
Mat4 Mul(const Mat4& a, const Mat4& b)
{
    Mat4 r {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    return r;
}

// View matrix: x = right, y = up, z = forward (depth grows away from the eye).
Mat4 View(const V3& eye, const V3& dirIn, const V3& upIn)
{
    // The direction must not be parallel to the up vector, or their cross product is zero and
    // cannot be normalised. Looking along +y with z up gives +x as right.
    const V3 f = Norm(dirIn);
    const V3 r = Norm(Cross(f, upIn));
    const V3 u = Cross(r, f);
    return { r[0], u[0], f[0], 0, r[1], u[1], f[1], 0, r[2], u[2], f[2], 0, -Dot(r, eye), -Dot(u, eye), -Dot(f, eye), 1 };
}
} // namespace

// Depth runs from 0 at fNear to 1 at fFar, and w stays 1, so the later division changes nothing.
SCamera OrthoCamera(const V3& eye, const V3& dir, const V3& up, float l, float r, float b, float t, float fNear, float fFar)
{
    const Mat4 p { 2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (fFar - fNear), 0,
                   -(r + l) / (r - l), -(t + b) / (t - b), -fNear / (fFar - fNear), 1 };
    return { Mul(View(eye, dir, up), p), false };
}

// The projection copies view depth into w and maps fNear to depth 0 and fFar to 1. Up is fixed to
// z, so the target may not lie straight above or below the eye.
SCamera PerspectiveCamera(const V3& eye, const V3& target, float fFovY, float fAspect, float fNear, float fFar)
{
    const float f = 1.0f / std::tan(fFovY * 0.5f * 3.14159265f / 180.0f);
    const Mat4 p { f / fAspect, 0, 0, 0, 0, f, 0, 0, 0, 0, fFar / (fFar - fNear), 1, 0, 0, -fNear * fFar / (fFar - fNear), 0 };
    return { Mul(View(eye, Sub(target, eye), { 0, 0, 1 }), p), true };
}

// Infinite depth lets the first surface in, and the default colour's alpha of 0 marks samples
// nothing has touched.
CRaster::CRaster(int w, int h, int nSuper)
    : m_nW(w * nSuper), m_nH(h * nSuper), m_nS(nSuper),
      m_vDepth(static_cast<std::size_t>(m_nW) * m_nH, std::numeric_limits<float>::infinity()),
      m_vColor(static_cast<std::size_t>(m_nW) * m_nH)
{
}

// Stops before the division by w, because Triangle has to test w first and needs its inverse again
// for the attributes.
CRaster::SClip CRaster::Project(const SRasterVertex& v) const
{
    const Mat4& m = m_cCamera.mViewProj;
    return { v.x * m[0] + v.y * m[4] + v.z * m[8] + m[12], v.x * m[1] + v.y * m[5] + v.z * m[9] + m[13],
             v.x * m[2] + v.y * m[6] + v.z * m[10] + m[14], v.x * m[3] + v.y * m[7] + v.z * m[11] + m[15] };
}

void CRaster::Triangle(const SRasterVertex& a, const SRasterVertex& b, const SRasterVertex& c, const CImage* pTex, float fAlphaRef)
{
    const SRasterVertex* pv[3] = { &a, &b, &c };
    float sx[3], sy[3], sz[3], iw[3];
    for (int i = 0; i < 3; ++i)
    {
        const SClip p = Project(*pv[i]);
        if (p.w <= 1e-4f)
            return; // behind the eye: the scenes here never need clipping
        iw[i] = 1.0f / p.w;
        // Maps -1..1 to the sample grid; y is flipped because row 0 is the top.
        sx[i] = (p.x * iw[i] * 0.5f + 0.5f) * m_nW;
        sy[i] = (0.5f - p.y * iw[i] * 0.5f) * m_nH;
        sz[i] = p.z * iw[i];
    }
    // Twice the signed area. Its sign cancels in the weights, so both windings are drawn and
    // leaves show from either side. Edge-on triangles are dropped before the division.
    const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
    if (std::fabs(area) < 1e-9f)
        return;
    // Clamping the bounds keeps off-screen parts from being written; a triangle wholly outside
    // leaves an empty loop.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({ sx[0], sx[1], sx[2] }))));
    const int x1 = std::min(m_nW - 1, static_cast<int>(std::ceil(std::max({ sx[0], sx[1], sx[2] }))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({ sy[0], sy[1], sy[2] }))));
    const int y1 = std::min(m_nH - 1, static_cast<int>(std::ceil(std::max({ sy[0], sy[1], sy[2] }))));
    const float inv = 1.0f / area;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
        {
            const float px = x + 0.5f, py = y + 0.5f;
            float w0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) * inv;
            float w1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) * inv;
            float w2 = 1.0f - w0 - w1;
            // Samples exactly on an edge count as inside, so triangles sharing an edge leave no
            // gap.
            if (w0 < 0 || w1 < 0 || w2 < 0)
                continue;
            // Depth after the division is linear across the screen, so the plain weights suffice
            // here. Samples before the near plane are dropped; there is no test against the far
            // one.
            const float z = w0 * sz[0] + w1 * sz[1] + w2 * sz[2];
            const std::size_t k = static_cast<std::size_t>(y) * m_nW + x;
            if (z >= m_vDepth[k] || z < 0.0f)
                continue;
            // Perspective-correct attributes.
            const float q0 = w0 * iw[0], q1 = w1 * iw[1], q2 = w2 * iw[2];
            // Halfway on screen between vertices with w of 1 and 3, the weights become 0.75 and
            // 0.25: the nearer vertex counts for more, as perspective demands.
            const float qs = 1.0f / (q0 + q1 + q2);
            auto attr = [&](float SRasterVertex::*m) { return (q0 * (a.*m) + q1 * (b.*m) + q2 * (c.*m)) * qs; };
            SRgba t { 1, 1, 1, 1 };
            if (pTex)
                t = pTex->Sample(attr(&SRasterVertex::u), attr(&SRasterVertex::v));
            // The alpha test comes before the depth write, so the holes in a leaf card do not hide
            // what is drawn behind it later.
            if (t.a < fAlphaRef)
                continue;
            // A sample that passes is stored as fully opaque, whatever the texture's alpha; soft
            // edges come only from Resolve.
            m_vDepth[k] = z;
            m_vColor[k] = { t.r * attr(&SRasterVertex::r), t.g * attr(&SRasterVertex::g), t.b * attr(&SRasterVertex::b), 1.0f };
        }
}

// Colour is averaged over covered samples alone, while alpha is their share: with 2x2 samples and
// three covered, the pixel has the mean colour of those three and alpha 0.75. Untouched pixels
// stay clear black.
CImage CRaster::Resolve() const
{
    const int w = m_nW / m_nS, h = m_nH / m_nS;
    CImage img(w, h);
    const float n = static_cast<float>(m_nS * m_nS);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            SRgba s;
            for (int j = 0; j < m_nS; ++j)
                for (int i = 0; i < m_nS; ++i)
                {
                    const SRgba& p = m_vColor[static_cast<std::size_t>(y * m_nS + j) * m_nW + x * m_nS + i];
                    s.r += p.r * p.a;
                    s.g += p.g * p.a;
                    s.b += p.b * p.a;
                    s.a += p.a;
                }
            SRgba& d = img.At(x, y);
            if (s.a > 0)
                d = { s.r / s.a, s.g / s.a, s.b / s.a, s.a / n };
        }
    return img;
}

} // namespace forestgen
