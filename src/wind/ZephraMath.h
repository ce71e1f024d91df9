#pragma once
// Matrix helpers of the wind: 4x4 row-major float matrices for row vectors (a point p
// becomes p times M). "Rotating M by R" means M becomes R times M, so R acts on the point
// first. Angles in degrees.

#include <cmath>

namespace zephra
{

constexpr float c_fDegToRad = 0.017453292f;
constexpr float c_fRadToDeg = 57.29578f;
constexpr float c_fPi = 3.1415927f;
constexpr float c_fTwoPi = 6.2831855f;
constexpr float c_fHalfPi = 1.5707964f;

inline float Lerp(float fLow, float fHigh, float fAmount)
{
    return fLow + (fHigh - fLow) * fAmount;
}

// The rotation by fAngle degrees about the axis (fX, fY, fZ), used without normalising.
inline void AxisAngle(float* pM, float fAngle, float fX, float fY, float fZ)
{
    const float fRad = fAngle * c_fDegToRad;
    const float fCos = std::cos(fRad);
    const float fSin = std::sin(fRad);
    const float fT = 1.0f - fCos;
    pM[0] = fCos + fX * fX * fT;
    pM[1] = fX * fY * fT + fZ * fSin;
    pM[2] = fX * fZ * fT - fY * fSin;
    pM[3] = 0.0f;
    pM[4] = fX * fY * fT - fZ * fSin;
    pM[5] = fCos + fY * fY * fT;
    pM[6] = fY * fZ * fT + fX * fSin;
    pM[7] = 0.0f;
    pM[8] = fX * fZ * fT + fY * fSin;
    pM[9] = fY * fZ * fT - fX * fSin;
    pM[10] = fCos + fZ * fZ * fT;
    pM[11] = 0.0f;
    pM[12] = 0.0f;
    pM[13] = 0.0f;
    pM[14] = 0.0f;
    pM[15] = 1.0f;
}

// M becomes R times M where R has the 2x2 block (c, s; -s, c) in rows and columns nA, nB:
// row A = c A + s B, row B = -s A + c B.
inline void RotateRows(float* pM, int nA, int nB, float fCos, float fSin)
{
    float* pA = pM + 4 * nA;
    float* pB = pM + 4 * nB;
    for (int i = 0; i < 4; ++i)
    {
        const float fA = pA[i];
        const float fB = pB[i];
        pA[i] = fCos * fA + fSin * fB;
        pB[i] = -fSin * fA + fCos * fB;
    }
}

// Rx rows (1, 0, 0), (0, c, s), (0, -s, c).
inline void RotateX(float* pM, float fAngle)
{
    const float fRad = fAngle * c_fDegToRad;
    RotateRows(pM, 1, 2, std::cos(fRad), std::sin(fRad));
}

// Ry rows (c, 0, -s), (0, 1, 0), (s, 0, c): rows 2 and 0 in that order.
inline void RotateY(float* pM, float fAngle)
{
    const float fRad = fAngle * c_fDegToRad;
    RotateRows(pM, 2, 0, std::cos(fRad), std::sin(fRad));
}

// Rz rows (c, s, 0), (-s, c, 0), (0, 0, 1).
inline void RotateZ(float* pM, float fAngle)
{
    const float fRad = fAngle * c_fDegToRad;
    RotateRows(pM, 0, 1, std::cos(fRad), std::sin(fRad));
}

// A wind matrix: the bend about the axis across the wind, then the two vibrations.
inline void BuildWindMatrix(float* pM, float fBendAngle, float fBendDirection, float fVibrationX,
                            float fVibrationY)
{
    AxisAngle(pM, fBendAngle, std::cos(fBendDirection), std::sin(fBendDirection), 0.0f);
    RotateX(pM, fVibrationX);
    RotateY(pM, fVibrationY);
}

// Leaf-angle matrices facing the direction pDirection (3 floats toward the camera), one per
// rock and rustle angle, 16 floats each.
void BuildLeafAngleMatrices(float* pMatrices, const float* pDirection, const float* pRock,
                            const float* pRustle, int nCount);

} // namespace zephra
