#include "wind/ZephraMath.h"

#include <algorithm>
#include <cmath>

namespace zephra
{

void BuildLeafAngleMatrices(float* pMatrices, const float* pDirection, const float* pRock,
                             const float* pRustle, int nCount)
{
    const float fYaw = std::atan2(pDirection[1], pDirection[0]) * c_fRadToDeg;
    // A direction a rounding step longer than unit length must not turn the leaves into NaN.
    const float fPitch = -std::asin(std::clamp(pDirection[2], -1.0f, 1.0f)) * c_fRadToDeg;
    const float fYawRad = fYaw * c_fDegToRad;
    const float fPitchRad = fPitch * c_fDegToRad;
    const float fYawCos = std::cos(fYawRad), fYawSin = std::sin(fYawRad);
    const float fPitchCos = std::cos(fPitchRad), fPitchSin = std::sin(fPitchRad);

    // The part shared by every leaf angle: the stretch along Z, then the turn to the camera.
    float afFacing[16] = {};
    afFacing[0] = 1.0f;
    afFacing[5] = 1.0f;
    afFacing[10] = 1.1f;
    afFacing[15] = 1.0f;
    RotateRows(afFacing, 0, 1, fYawCos, fYawSin);     // Rz(yaw)
    RotateRows(afFacing, 2, 0, fPitchCos, fPitchSin); // Ry(pitch)

    for (int i = 0; i < nCount; ++i)
    {
        float* pM = pMatrices + 16 * i;
        std::copy(afFacing, afFacing + 16, pM);
        RotateZ(pM, pRustle[i]);
        RotateX(pM, pRock[i]);
    }
}

} // namespace zephra
