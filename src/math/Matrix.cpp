/*
 * Builds and combines 4 x 4 matrices for row vectors, so in a product the left matrix acts first.
 * The builders fill a matrix supplied by the caller and return the same pointer, which lets calls
 * be nested. Most start from identity or all zeros and then set the elements that differ. The view
 * builders derive three camera axes and share LookAt, and the right-handed orthographic builder
 * adjusts the left-handed result.
 */
#include "math/Matrix.h"

#include <cmath>

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& mOther) const
{
    D3DXMATRIX mOut;
    D3DXMatrixMultiply(&mOut, this, &mOther);
    return mOut;
}

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut)
{
    *pOut = D3DXMATRIX();
    for (int i = 0; i < 4; ++i)
        pOut->m[i][i] = 1.0f;
    return pOut;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2)
{
    // The product is collected in a local because pOut may be one of the inputs; writing in place
    // would overwrite elements that later sums still read.
    D3DXMATRIX mResult;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            mResult.m[r][c] = pM1->m[r][0] * pM2->m[0][c] + pM1->m[r][1] * pM2->m[1][c] + pM1->m[r][2] * pM2->m[2][c] +
                              pM1->m[r][3] * pM2->m[3][c];
    *pOut = mResult;
    return pOut;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM)
{
    // The local copy allows transposing a matrix onto itself.
    D3DXMATRIX mResult;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            mResult.m[r][c] = pM->m[c][r];
    *pOut = mResult;
    return pOut;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* pOut, float fX, float fY, float fZ)
{
    D3DXMatrixIdentity(pOut);
    // The fourth row is multiplied by w, so points with w = 1 are shifted and directions with w =
    // 0 are not.
    pOut->m[3][0] = fX;
    pOut->m[3][1] = fY;
    pOut->m[3][2] = fZ;
    return pOut;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* pOut, float fX, float fY, float fZ)
{
    *pOut = D3DXMATRIX();
    pOut->m[0][0] = fX;
    pOut->m[1][1] = fY;
    pOut->m[2][2] = fZ;
    pOut->m[3][3] = 1.0f;
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* pOut, float fAngle)
{
    const float c = std::cos(fAngle), s = std::sin(fAngle);
    D3DXMatrixIdentity(pOut);
    // At 90 degrees row 1 becomes (0, 0, 1, 0), so y goes to z.
    pOut->m[1][1] = c;
    pOut->m[1][2] = s;
    pOut->m[2][1] = -s;
    pOut->m[2][2] = c;
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* pOut, float fAngle)
{
    const float c = std::cos(fAngle), s = std::sin(fAngle);
    D3DXMatrixIdentity(pOut);
    // The minus sign sits above the diagonal here, unlike in the X and Z rotations: the cycle runs
    // from z to x, and at 90 degrees x goes to -z.
    pOut->m[0][0] = c;
    pOut->m[0][2] = -s;
    pOut->m[2][0] = s;
    pOut->m[2][2] = c;
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* pOut, float fAngle)
{
    const float c = std::cos(fAngle), s = std::sin(fAngle);
    D3DXMatrixIdentity(pOut);
    pOut->m[0][0] = c;
    pOut->m[0][1] = s;
    pOut->m[1][0] = -s;
    pOut->m[1][1] = c;
    return pOut;
}

namespace
{
D3DXVECTOR3 Sub(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3DXVECTOR3 Normalize(const D3DXVECTOR3& v)
{
    const float fLength = std::sqrt(Dot(v, v));
    // A zero vector is returned unchanged, which avoids dividing by zero and filling the matrix
    // with NaN.
    if (fLength == 0.0f)
        return v;
    return {v.x / fLength, v.y / fLength, v.z / fLength};
}

// Builds the view matrix from the camera axes: the rows of the rotation are the axes as
// columns, the last row moves the eye to the origin.
D3DXMATRIX* LookAt(D3DXMATRIX* pOut, const D3DXVECTOR3& vEye, const D3DXVECTOR3& vX, const D3DXVECTOR3& vY,
                   const D3DXVECTOR3& vZ)
{
    D3DXMatrixIdentity(pOut);
    const D3DXVECTOR3 avAxes[3] = {vX, vY, vZ};
    for (int c = 0; c < 3; ++c)
    {
        pOut->m[0][c] = avAxes[c].x;
        pOut->m[1][c] = avAxes[c].y;
        pOut->m[2][c] = avAxes[c].z;
        // The eye's own projection on each axis is subtracted, so the eye lands on 0 in all three
        // coordinates.
        pOut->m[3][c] = -Dot(avAxes[c], vEye);
    }
    return pOut;
}
} // namespace

// With the eye at (0, 0, -5), the target at the origin and y up, the axes are the unit axes and
// the origin gets view z = 5. The target must differ from the eye and the up vector must not be
// parallel to the view direction, or a cross product becomes zero and axes vanish.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp)
{
    const D3DXVECTOR3 vZ = Normalize(Sub(*pAt, *pEye));
    const D3DXVECTOR3 vX = Normalize(Cross(*pUp, vZ));
    // Needs no normalizing, as it is the product of two perpendicular unit vectors.
    const D3DXVECTOR3 vY = Cross(vZ, vX);
    return LookAt(pOut, *pEye, vX, vY, vZ);
}

D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp)
{
    // Points from the target back to the eye, the reverse of the left-handed version, so visible
    // points have negative view z.
    const D3DXVECTOR3 vZ = Normalize(Sub(*pEye, *pAt));
    const D3DXVECTOR3 vX = Normalize(Cross(*pUp, vZ));
    const D3DXVECTOR3 vY = Cross(vZ, vX);
    return LookAt(pOut, *pEye, vX, vY, vZ);
}

D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* pOut, float fFovY, float fAspect, float fZNear, float fZFar)
{
    const float fYScale = 1.0f / std::tan(fFovY * 0.5f);
    *pOut = D3DXMATRIX();
    pOut->m[0][0] = fYScale / fAspect;
    pOut->m[1][1] = fYScale;
    pOut->m[2][2] = fZFar / (fZNear - fZFar);
    // Copies -z into w, so the later division by w shrinks distant points. With near 1 and far 5,
    // z = -1 gives depth 0 / 1 = 0 and z = -5 gives 5 / 5 = 1. The two distances must differ.
    pOut->m[2][3] = -1.0f;
    pOut->m[3][2] = fZNear * fZFar / (fZNear - fZFar);
    return pOut;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, float fL, float fR, float fB, float fT, float fZn, float fZf)
{
    D3DXMatrixIdentity(pOut);
    pOut->m[0][0] = 2.0f / (fR - fL);
    pOut->m[1][1] = 2.0f / (fT - fB);
    pOut->m[2][2] = 1.0f / (fZf - fZn);
    // Centres the box: for x from 0 to 800 the scale is 0.0025 and the offset -1, so 0 maps to -1
    // and 800 to 1. Opposite bounds must not be equal.
    pOut->m[3][0] = (fL + fR) / (fL - fR);
    pOut->m[3][1] = (fT + fB) / (fB - fT);
    pOut->m[3][2] = fZn / (fZn - fZf);
    return pOut;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* pOut, float fL, float fR, float fB, float fT, float fZn, float fZf)
{
    D3DXMatrixOrthoOffCenterLH(pOut, fL, fR, fB, fT, fZn, fZf);
    // Only the depth scale changes sign. With near 1 and far 5 it is -0.25 and the offset stays
    // -0.25, so z = -1 maps to 0 and z = -5 to 1.
    pOut->m[2][2] = 1.0f / (fZn - fZf);
    return pOut;
}

D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM)
{
    // The fixed 1 brings in the translation row. There is no division by w, so after a perspective
    // matrix the caller has to do that.
    const float afIn[4] = {pV->x, pV->y, pV->z, 1.0f};
    float afOut[4];
    for (int c = 0; c < 4; ++c)
        afOut[c] = afIn[0] * pM->m[0][c] + afIn[1] * pM->m[1][c] + afIn[2] * pM->m[2][c] + afIn[3] * pM->m[3][c];
    *pOut = D3DXVECTOR4(afOut[0], afOut[1], afOut[2], afOut[3]);
    return pOut;
}
