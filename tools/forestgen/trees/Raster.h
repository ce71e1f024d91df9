#pragma once
// A small software rasterizer for baking billboards and for measuring them: textured,
// alpha-tested, depth-tested triangles, supersampled, into a straight-alpha image.
// Forestgen runs at build time on any machine, so it does not need a GL driver for this.

#include "trees/Image.h"

#include <array>

namespace forestgen
{

using Mat4 = std::array<float, 16>; // row-major, row vectors: p' = p x M

struct SRasterVertex
{
    float x, y, z;    // world position
    float u, v;       // texture coordinates (wrap), v = 0 at the top row
    float r, g, b;    // light multiplier
};

struct SCamera
{
    Mat4 mViewProj {};
    bool bPerspective = false;
};

// Camera looking from eye along dir with the given up; ortho spans [l, r] x [b, t] in the
// view's right and up axes; perspective has a vertical field of view in degrees.
SCamera OrthoCamera(const std::array<float, 3>& eye, const std::array<float, 3>& dir, const std::array<float, 3>& up,
                    float l, float r, float b, float t, float fNear, float fFar);
SCamera PerspectiveCamera(const std::array<float, 3>& eye, const std::array<float, 3>& target, float fFovY, float fAspect,
                          float fNear, float fFar);

class CRaster
{
public:
    CRaster(int w, int h, int nSuper);
    void SetCamera(const SCamera& c) { m_cCamera = c; }
    // Draws one triangle sampling tex (null: white); texels whose alpha is below fAlphaRef
    // are discarded.
    void Triangle(const SRasterVertex& a, const SRasterVertex& b, const SRasterVertex& c, const CImage* pTex, float fAlphaRef);
    // Box-filtered result: alpha is the covered fraction, colour the mean of covered samples.
    CImage Resolve() const;

private:
    struct SClip
    {
        float x, y, z, w;
    };
    SClip Project(const SRasterVertex& v) const;
    int m_nW, m_nH, m_nS;
    SCamera m_cCamera;
    std::vector<float> m_vDepth;
    std::vector<SRgba> m_vColor;
};

} // namespace forestgen
