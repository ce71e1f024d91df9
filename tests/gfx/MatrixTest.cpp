// The matrix helpers: row vectors, clip depth 0..1, right- and left-handed views.
#include "math/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Pushes known points through the D3DX matrix helpers and compares the results with expected
// coordinates. Projection results are divided by w before the comparison, while the view, rotation
// and product tests read the components as they are. Each test builds its own matrices, so their
// order does not matter.
D3DXVECTOR4 Transform(float x, float y, float z, const D3DXMATRIX& m)
{
    D3DXVECTOR4 v;
    const D3DXVECTOR3 p(x, y, z);
    D3DXVec3Transform(&v, &p, &m);
    return v;
}

void ExpectClip(const D3DXVECTOR4& v, float x, float y, float z, const char* szWhat)
{
    EXPECT_NEAR(v.x / v.w, x, 1e-5f) << szWhat;
    EXPECT_NEAR(v.y / v.w, y, 1e-5f) << szWhat;
    EXPECT_NEAR(v.z / v.w, z, 1e-5f) << szWhat;
}
} // namespace

TEST(MatrixHelpers, ProjectionsMapTheirBoxesToClipSpace)
{
    D3DXMATRIX m;
    D3DXMatrixPerspectiveFovRH(&m, 0.6981317f, 2.0f, 1.0f, 100.0f);
    ExpectClip(Transform(0, 0, -1, m), 0, 0, 0, "perspective near");
    ExpectClip(Transform(0, 0, -100, m), 0, 0, 1, "perspective far");
    const float t = std::tan(0.6981317f / 2) * 10;
    // At distance 10 half the view is t high and, with aspect 2, 2t wide. The expected depth comes
    // from the axis point at that distance, where w is 10: depth must not vary across the view.
    ExpectClip(Transform(2 * t, t, -10, m), 1, 1, Transform(0, 0, -10, m).z / 10, "perspective corner");

    // A right-handed view looks along -z, so near = -1 is the plane z = 1. Bottom 480 and top 0
    // put y = 0 at clip +1.
    D3DXMatrixOrthoOffCenterRH(&m, 0, 640, 480, 0, -1, 1);
    ExpectClip(Transform(0, 0, 1, m), -1, 1, 0, "ortho RH top-left near");
    ExpectClip(Transform(640, 480, -1, m), 1, -1, 1, "ortho RH bottom-right far");
    D3DXMatrixOrthoOffCenterLH(&m, -2, 2, -1, 1, -1000, 1000);
    ExpectClip(Transform(2, 1, -1000, m), 1, 1, 0, "ortho LH near");
    ExpectClip(Transform(-2, -1, 1000, m), -1, -1, 1, "ortho LH far");
}

TEST(MatrixHelpers, LookAtPutsTheTargetOnTheViewAxis)
{
    const D3DXVECTOR3 vEye(10, 0, 5), vAt(0, 0, 5), vUp(0, 0, 1);
    D3DXMATRIX m;
    D3DXMatrixLookAtRH(&m, &vEye, &vAt, &vUp);
    D3DXVECTOR4 v = Transform(0, 0, 5, m);
    EXPECT_NEAR(v.x, 0, 1e-5f);
    EXPECT_NEAR(v.y, 0, 1e-5f);
    EXPECT_NEAR(v.z, -10, 1e-5f); // right-handed: in front is -z
    v = Transform(10, 0, 6, m);
    EXPECT_NEAR(v.y, 1, 1e-5f); // up stays up
    D3DXMatrixLookAtLH(&m, &vEye, &vAt, &vUp);
    v = Transform(0, 0, 5, m);
    EXPECT_NEAR(v.z, 10, 1e-5f);
    v = Transform(10, 1, 5, m); // +y world is to the right looking down -x (left-handed)
    // The x axis is up x forward = (0, 0, 1) x (-1, 0, 0) = (0, -1, 0).
    EXPECT_NEAR(v.x, -1, 1e-5f);
}

TEST(MatrixHelpers, RotationsTranslationScalingAndProducts)
{
    const float c_fQuarter = 1.5707964f;
    struct SCase
    {
        D3DXMATRIX* (*fnRotate)(D3DXMATRIX*, float);
        D3DXVECTOR3 vIn, vOut;
    };
    // With the sine signs swapped, each result would be the negated axis.
    const SCase c_asCases[] = {{D3DXMatrixRotationX, {0, 1, 0}, {0, 0, 1}},
                               {D3DXMatrixRotationY, {0, 0, 1}, {1, 0, 0}},
                               {D3DXMatrixRotationZ, {1, 0, 0}, {0, 1, 0}}};
    for (const SCase& c : c_asCases)
    {
        D3DXMATRIX m;
        c.fnRotate(&m, c_fQuarter);
        const D3DXVECTOR4 v = Transform(c.vIn.x, c.vIn.y, c.vIn.z, m);
        EXPECT_NEAR(v.x, c.vOut.x, 1e-6f);
        EXPECT_NEAR(v.y, c.vOut.y, 1e-6f);
        EXPECT_NEAR(v.z, c.vOut.z, 1e-6f);
    }
    // Scale then translate: p x S x T.
    D3DXMATRIX s, t, st, sTransposed;
    D3DXMatrixScaling(&s, 2, 3, 4);
    D3DXMatrixTranslation(&t, 1, 2, 3);
    D3DXMatrixMultiply(&st, &s, &t);
    // x is 1 * 2 + 1 = 3; translating first would give (1 + 1) * 2 = 4.
    const D3DXVECTOR4 v = Transform(1, 1, 1, st);
    EXPECT_FLOAT_EQ(v.x, 3);
    EXPECT_FLOAT_EQ(v.y, 5);
    EXPECT_FLOAT_EQ(v.z, 7);
    EXPECT_FLOAT_EQ((s * t)(3, 2), 3.0f);
    D3DXMatrixTranspose(&sTransposed, &st);
    EXPECT_FLOAT_EQ(sTransposed(2, 3), 3.0f);
    // Writing in place would turn st(0, 0) from 2 into 4 before the last row reads it, giving 1 *
    // 4 + 1 = 5 below.
    D3DXMatrixMultiply(&st, &st, &st); // aliasing the output is allowed
    EXPECT_FLOAT_EQ(st(3, 0), 1 * 2 + 1);
}
