#include "wind/ZephraBlend.h"
#include "wind/ZephraMath.h"

#include "core/ProcessRandom.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Plain 4x4 product A times B, independent of the helpers under test.
void Multiply(const float* pA, const float* pB, float* pOut)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            float fSum = 0.0f;
            for (int k = 0; k < 4; ++k)
                fSum += pA[4 * r + k] * pB[4 * k + c];
            pOut[4 * r + c] = fSum;
        }
}

// The rotation matrices by their rows, as right-handed rotations for row vectors.
void Rotation(char cAxis, float fDegrees, float* pOut)
{
    const float c = std::cos(fDegrees * 0.017453292f), s = std::sin(fDegrees * 0.017453292f);
    const float afX[16] = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
    const float afY[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
    const float afZ[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float* pSource = cAxis == 'x' ? afX : cAxis == 'y' ? afY : afZ;
    std::copy(pSource, pSource + 16, pOut);
}

void ExpectNear(const float* pA, const float* pB, float fTolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(pA[i], pB[i], fTolerance) << "element " << i;
}

// Leaf-angle matrices: Rx(rock) Rz(rustle) Ry(pitch) Rz(yaw) diag(1, 1, 1.1, 1).
TEST(ZephraMath, LeafAngleMatrixOrder)
{
    const float afDirections[][3] = {{1, 0, 0}, {0, 1, 0}, {0.6f, 0.0f, 0.8f}, {0.48f, -0.6f, -0.64f}, {0, 0, 1}};
    const float afRock[2] = {20.0f, -7.0f};
    const float afRustle[2] = {30.0f, 55.0f};
    for (const auto& afDir : afDirections)
    {
        float afLeaves[32];
        zephra::BuildLeafAngleMatrices(afLeaves, afDir, afRock, afRustle, 2);
        const float fYaw = std::atan2(afDir[1], afDir[0]) * 57.29578f;
        const float fPitch = -std::asin(afDir[2]) * 57.29578f;
        for (int i = 0; i < 2; ++i)
        {
            float afM[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.1f, 0, 0, 0, 0, 1};
            const std::pair<char, float> aSteps[] = {{'z', fYaw}, {'y', fPitch}, {'z', afRustle[i]}, {'x', afRock[i]}};
            for (const auto& [cAxis, fAngle] : aSteps)
            {
                float afR[16], afNext[16];
                Rotation(cAxis, fAngle, afR);
                Multiply(afR, afM, afNext);
                std::copy(afNext, afNext + 16, afM);
            }
            ExpectNear(afLeaves + 16 * i, afM, 1e-5f);
        }

        // Unrocked and unrustled, the cluster's x axis points along the direction.
        const float afZero[1] = {0.0f};
        float afPlain[16];
        zephra::BuildLeafAngleMatrices(afPlain, afDir, afZero, afZero, 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(afPlain[k], afDir[k] * (k == 2 ? 1.1f : 1.0f), 1e-5f);
    }

    // A direction a rounding step past unit length still gives finite matrices.
    const float afLong[3] = {0.0f, 0.0f, 1.0000001f};
    float afLeaves[16];
    zephra::BuildLeafAngleMatrices(afLeaves, afLong, afRock, afRustle, 1);
    for (float f : afLeaves)
        EXPECT_TRUE(std::isfinite(f));
}

// Wind matrices: the axis-angle bend, then Rx and Ry of the vibrations acting first.
TEST(ZephraMath, WindMatrix)
{
    float afM[16];
    zephra::BuildWindMatrix(afM, 30.0f, 1.5707964f, 5.0f, -3.0f);
    // Bend about the Y axis by 30 degrees is Ry(30) for row vectors.
    float afBend[16], afRx[16], afRy[16], afTmp[16], afExpected[16];
    Rotation('y', 30.0f, afBend);
    Rotation('x', 5.0f, afRx);
    Rotation('y', -3.0f, afRy);
    Multiply(afRx, afBend, afTmp);
    Multiply(afRy, afTmp, afExpected);
    ExpectNear(afM, afExpected, 1e-5f);

    // About the X axis it is Rx, and a non-unit axis is used as given.
    zephra::AxisAngle(afM, 40.0f, 1.0f, 0.0f, 0.0f);
    Rotation('x', 40.0f, afExpected);
    ExpectNear(afM, afExpected, 1e-6f);
    zephra::AxisAngle(afM, 0.0f, 2.0f, 0.0f, 0.0f);
    EXPECT_EQ(afM[0], 1.0f);
}

ZephraParams SmallParams(int nMatrices, int nLeaves)
{
    ZephraParams sParams;
    sParams.NumMatrices = nMatrices;
    sParams.NumLeafAngles = nLeaves;
    sParams.GustsPerMinute = 600.0f;
    sParams.VibrationFrequency = {600.0f, 600.0f};
    return sParams;
}

void Prepare(CZephra& cWind, const ZephraParams& sParams, float fStrength, float fX, float fY)
{
    cWind.SetParameters(sParams);
    cWind.BuildControllers();
    for (int i = 0; i < 240; ++i)
        cWind.Advance(static_cast<float>(i) / 60.0f, fStrength, fX, fY, 0.0f);
}

TEST(ZephraBlend, SetupTakesSmallestCounts)
{
    CZephraBlend cBlend;
    cBlend.Setup();
    EXPECT_EQ(cBlend.GetNumWindMatrices(), 0);
    EXPECT_EQ(cBlend.GetNumLeafAngles(), 0);
    cBlend.Blend();

    CZephra cA, cB;
    cA.SetParameters(SmallParams(1, 6));
    cB.SetParameters(SmallParams(2, 4));
    cBlend.AddSource(cA);
    cBlend.AddSource(cB);
    cBlend.Setup();
    EXPECT_EQ(cBlend.GetNumWindMatrices(), 1);
    EXPECT_EQ(cBlend.GetNumLeafAngles(), 4);

    cBlend.ClearSources();
    cBlend.Setup();
    EXPECT_EQ(cBlend.GetNumWindMatrices(), 0);
}

// Weights 1 and 0 give exactly the first source.
TEST(ZephraBlend, FullWeightReproducesSource)
{
    CZephra cA, cB;
    ProcessSrand(31);
    Prepare(cA, SmallParams(1, 4), 0.7f, 1.0f, 0.0f);
    Prepare(cB, SmallParams(2, 6), 0.3f, 0.0f, -1.0f);
    cA.SetBlendWeight(1.0f);
    cB.SetBlendWeight(0.0f);

    CZephraBlend cBlend;
    cBlend.AddSource(cA);
    cBlend.AddSource(cB);
    cBlend.Setup();
    cBlend.Blend();
    const float afToward[3] = {0.6f, 0.0f, 0.8f};
    cA.UpdateLeafAngleMatrices(afToward);
    cBlend.UpdateLeafAngleMatrices(afToward);

    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(cBlend.GetWindMatrix(0)[i], cA.GetWindMatrix(0)[i]);
    for (int n = 0; n < 4; ++n)
    {
        EXPECT_EQ(cBlend.GetRockAngles()[n], cA.GetRockAngles()[n]);
        EXPECT_EQ(cBlend.GetRustleAngles()[n], cA.GetRustleAngles()[n]);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(cBlend.GetLeafAngleMatrix(n)[i], cA.GetLeafAngleMatrix(n)[i]);
    }
}

// The weights are normalised by their sum; angles mix as weighted means.
TEST(ZephraBlend, WeightedMeans)
{
    CZephra cA, cB;
    ProcessSrand(8);
    Prepare(cA, SmallParams(1, 4), 0.9f, 1.0f, 0.0f);
    Prepare(cB, SmallParams(1, 4), 0.2f, 1.0f, 0.0f);
    cA.SetBlendWeight(0.5f);
    cB.SetBlendWeight(1.5f);

    // The same source twice is the source itself.
    CZephraBlend cSelf;
    cSelf.AddSource(cA);
    cSelf.AddSource(cA);
    cSelf.Setup();
    cSelf.Blend();
    ExpectNear(cSelf.GetWindMatrix(0), cA.GetWindMatrix(0), 1e-6f);

    CZephraBlend cBlend;
    cBlend.AddSource(cA);
    cBlend.AddSource(cB);
    cBlend.Setup();
    cBlend.Blend();
    for (int n = 0; n < 4; ++n)
        EXPECT_NEAR(cBlend.GetRockAngles()[n], 0.25f * cA.GetRockAngles()[n] + 0.75f * cB.GetRockAngles()[n], 1e-5f);

    // Same heading: the mix is the bend by the mean angle with the mean vibrations.
    const SZephraMatrixState& sA = cA.GetMatrixState(0);
    const SZephraMatrixState& sB = cB.GetMatrixState(0);
    float afExpected[16];
    zephra::BuildWindMatrix(afExpected, 0.25f * sA.m_fBendAngle + 0.75f * sB.m_fBendAngle, sA.m_fBendDirection,
                            static_cast<float>(0.25 * sA.m_cVibrationX.m_dCurrent + 0.75 * sB.m_cVibrationX.m_dCurrent),
                            static_cast<float>(0.25 * sA.m_cVibrationY.m_dCurrent + 0.75 * sB.m_cVibrationY.m_dCurrent));
    ExpectNear(cBlend.GetWindMatrix(0), afExpected, 1e-4f);
}

} // namespace
