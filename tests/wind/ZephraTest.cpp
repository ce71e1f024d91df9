#include "wind/Zephra.h"

#include "core/ProcessRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

constexpr float c_fDt = 1.0f / 60.0f;
constexpr float c_fAlways = 1.0e7f; // events per minute that fire in any non-zero step

// The forest's setting: one wind matrix, four leaf angles.
ZephraParams ForestParams()
{
    ZephraParams sParams;
    sParams.NumMatrices = 1;
    sParams.NumLeafAngles = 4;
    return sParams;
}

ZephraParams AllEventsParams()
{
    ZephraParams sParams = ForestParams();
    sParams.GustsPerMinute = c_fAlways;
    sParams.VibrationFrequency = {c_fAlways, c_fAlways};
    sParams.RockFrequency = {c_fAlways, c_fAlways};
    sParams.RustleFrequency = {c_fAlways, c_fAlways};
    return sParams;
}

void Build(CZephra& cWind, const ZephraParams& sParams)
{
    cWind.SetParameters(sParams);
    cWind.BuildControllers();
}

// Advances nSteps of c_fDt from fStart; returns the time reached.
float RunSteps(CZephra& cWind, float fStart, int nSteps, float fStrength, float fX = 1.0f, float fY = 0.0f,
          float fZ = 0.0f)
{
    float fTime = fStart;
    for (int i = 0; i < nSteps; ++i)
    {
        fTime = fStart + static_cast<float>(i) * c_fDt;
        cWind.Advance(fTime, fStrength, fX, fY, fZ);
    }
    return fTime;
}

std::vector<float> Draws(std::uint32_t uiSeed, int nCount)
{
    ProcessSrand(uiSeed);
    std::vector<float> vDraws;
    for (int i = 0; i < nCount; ++i)
        vDraws.push_back(static_cast<float>(ProcessRand()) * 3.0518509e-05f);
    ProcessSrand(uiSeed);
    return vDraws;
}

bool IsIdentity(const float* pM)
{
    for (int i = 0; i < 16; ++i)
        if (pM[i] != (i % 5 == 0 ? 1.0f : 0.0f))
            return false;
    return true;
}

// The generator's draws, in the order a step takes them: the zero step draws one value per
// event check and fires nothing; a step where everything fires draws three for the gust,
// three for each matrix's vibration and two for each leaf controller.
TEST(Zephra, DrawOrder)
{
    CZephra cWind;
    Build(cWind, AllEventsParams());
    const ZephraParams& p = cWind.GetParameters();
    const std::vector<float> vU = Draws(77, 40);

    cWind.Advance(5.0f, 0.3f, 1.0f, 0.0f, 0.0f); // gust, vibration, 8 leaves: 10 checks
    EXPECT_EQ(cWind.GetGustController().m_dTarget, 0.0);
    EXPECT_EQ(cWind.GetMatrixState(0).m_cVibrationX.m_dTarget, 0.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cWind.GetRockController(i).m_dTarget, 0.0);

    cWind.Advance(5.1f, 0.3f, 1.0f, 0.0f, 0.0f);
    const float* pU = vU.data() + 10;
    EXPECT_NEAR(cWind.GetGustController().m_dTarget, p.GustStrength.min + pU[1] * (p.GustStrength.max - p.GustStrength.min), 1e-6);
    EXPECT_NEAR(cWind.GetGustEnd(), 5.1f + p.GustDuration.min + pU[2] * (p.GustDuration.max - p.GustDuration.min), 1e-5);

    const float fBendFactor = 0.3f * 0.3f * 0.3f;
    EXPECT_NEAR(cWind.GetBendFactor(), fBendFactor, 1e-7);
    const float fVibration = p.VibrationAngles.low + (p.VibrationAngles.high - p.VibrationAngles.low) * fBendFactor;
    EXPECT_NEAR(cWind.GetMatrixState(0).m_cVibrationX.m_dTarget, -fVibration + pU[4] * 2 * fVibration, 1e-5);
    EXPECT_NEAR(cWind.GetMatrixState(0).m_cVibrationY.m_dTarget, -fVibration + pU[5] * 2 * fVibration, 1e-5);

    const float fLeaf = cWind.GetLeafFactor();
    const float fRock = p.RockAngles.low + (p.RockAngles.high - p.RockAngles.low) * fLeaf;
    const float fRustle = p.RustleAngles.low + (p.RustleAngles.high - p.RustleAngles.low) * fLeaf;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(cWind.GetRockController(i).m_dTarget, -fRock + pU[7 + 2 * i] * 2 * fRock, 1e-4);
        EXPECT_NEAR(cWind.GetRustleController(i).m_dTarget, -fRustle + pU[15 + 2 * i] * 2 * fRustle, 1e-4);
    }
    // 22 draws in this step, and no more.
    EXPECT_EQ(static_cast<float>(ProcessRand()) * 3.0518509e-05f, vU[32]);
}

// A gust never lifts the strength above 1: its target is what is left up to full wind.
TEST(Zephra, GustTargets)
{
    struct SCase
    {
        float m_fStrength, m_fGust, m_fTarget;
    };
    const SCase asCases[] = {{1.0f, 0.5f, 0.0f}, {0.8f, 0.5f, 1.0f - 0.8f}, {0.3f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};
    for (const SCase& sCase : asCases)
    {
        SCOPED_TRACE(sCase.m_fStrength);
        ZephraParams sParams = ForestParams();
        sParams.GustsPerMinute = c_fAlways;
        sParams.GustStrength = {sCase.m_fGust, sCase.m_fGust};
        sParams.GustDuration = {0.0f, 0.0f};
        CZephra cWind;
        Build(cWind, sParams);
        ProcessSrand(3);
        cWind.Advance(1.0f, sCase.m_fStrength, 1.0f, 0.0f, 0.0f);
        cWind.Advance(1.0f + c_fDt, sCase.m_fStrength, 1.0f, 0.0f, 0.0f);
        EXPECT_FLOAT_EQ(static_cast<float>(cWind.GetGustController().m_dTarget), sCase.m_fTarget);

        for (int i = 2; i < 600; ++i)
        {
            const float fEffective = cWind.Advance(1.0f + i * c_fDt, sCase.m_fStrength, 1.0f, 0.0f, 0.0f);
            ASSERT_GE(fEffective, sCase.m_fStrength - 1e-6f);
            ASSERT_LE(fEffective, 1.0f);
            if (sCase.m_fStrength == 1.0f)
            {
                ASSERT_EQ(fEffective, 1.0f);
            }
        }
        EXPECT_NEAR(cWind.GetEffectiveStrength(), std::min(1.0f, sCase.m_fStrength + sCase.m_fGust), 0.02f);
    }
}

// Event rates are per minute: gusts at the default 15 a minute, each 0.1 s long, come about
// 15 times a minute.
TEST(Zephra, GustRate)
{
    ZephraParams sParams = ForestParams();
    sParams.GustDuration = {0.1f, 0.1f};
    CZephra cWind;
    Build(cWind, sParams);
    ProcessSrand(11);
    int nGusts = 0;
    float fLastEnd = cWind.GetGustEnd();
    for (int i = 0; i < 60 * 60 * 20; ++i)
    {
        cWind.Advance(static_cast<float>(i) / 60.0f, 0.4f, 1.0f, 0.0f, 0.0f);
        if (cWind.GetGustEnd() != fLastEnd)
        {
            ++nGusts;
            fLastEnd = cWind.GetGustEnd();
        }
    }
    EXPECT_GT(nGusts, 15 * 20 * 3 / 4);
    EXPECT_LT(nGusts, 15 * 20 * 5 / 4);
}

// The horizontal factor scales the turn toward the heading across the wind.
TEST(Zephra, HorizontalFactorAndHeading)
{
    struct SCase
    {
        float m_afDir[3];
        float m_fFactor, m_fTarget;
        bool m_bExact; // straight down leaves a rounding residue of sin(-pi)
    };
    const SCase asCases[] = {
        {{0, 0, 1}, 0.0f, 0.0f, true},
        {{0, 0, -1}, 0.0f, 0.0f, false},
        {{0, 0, 0}, 0.0f, 0.0f, true},
        {{1, 0, 0}, 1.0f, 1.5707964f, true},
        {{0, 1, 0}, 1.0f, 3.1415927f, true},
        {{2, 0, 2}, 0.70710677f, 0.70710677f * 1.5707964f, true},
        {{-3, 0, 0}, 1.0f, -1.5707964f, true}, // heading 3 pi / 2 turns the short way
    };
    for (const SCase& sCase : asCases)
    {
        SCOPED_TRACE(testing::Message() << sCase.m_afDir[0] << "," << sCase.m_afDir[1] << "," << sCase.m_afDir[2]);
        CZephra cWind;
        Build(cWind, ForestParams());
        for (int i = 0; i < 5; ++i)
        {
            cWind.Advance(i * c_fDt, 0.5f, sCase.m_afDir[0], sCase.m_afDir[1], sCase.m_afDir[2]);
            const SZephraMatrixState& sState = cWind.GetMatrixState(0);
            EXPECT_NEAR(sState.m_fHorizontalFactor, sCase.m_fFactor, 1e-6);
            if (i == 0)
            {
                EXPECT_NEAR(sState.m_cBendDirection.m_dTarget, sCase.m_fTarget, 1e-6);
            }
            if (sCase.m_fFactor == 0.0f)
            {
                EXPECT_NEAR(sState.m_cBendDirection.m_dTarget, 0.0, sCase.m_bExact ? 0.0 : 1e-5);
            }
        }
    }
}

// Turning the wind moves the bend direction target the short way round.
TEST(Zephra, HeadingTurnsShortWay)
{
    struct SCase
    {
        std::vector<float> m_vHeadings;
        float m_fTarget;
    };
    const SCase asCases[] = {
        {{3.0f, -3.0f}, -3.0f + 6.2831855f},
        {{3.0f, 4.5f, -1.4f}, -1.4f + 6.2831855f},
        {{-1.0f, 3.0f}, 3.0f - 6.2831855f},
        {{1.0f, 2.0f}, 2.0f},
        {{0.5f, -1.0f}, -1.0f},
    };
    for (const SCase& sCase : asCases)
    {
        CZephra cWind;
        Build(cWind, ForestParams());
        float fTime = 0.0f;
        for (float fHeading : sCase.m_vHeadings)
        {
            const float fAngle = fHeading - 1.5707964f;
            cWind.Advance(fTime, 0.5f, std::cos(fAngle), std::sin(fAngle), 0.0f);
            fTime += c_fDt;
        }
        EXPECT_NEAR(cWind.GetMatrixState(0).m_cBendDirection.m_dTarget, sCase.m_fTarget, 1e-4)
            << sCase.m_vHeadings.front() << " to " << sCase.m_vHeadings.back();
    }

    // A wind that keeps turning never makes the target jump by a full turn.
    CZephra cWind;
    Build(cWind, ForestParams());
    double dLast = 0.0;
    double dLargestStep = 0.0;
    for (int i = 0; i <= 3 * 360; ++i)
    {
        const float fAngle = static_cast<float>(i) * 0.017453292f;
        cWind.Advance(i * c_fDt, 0.5f, std::cos(fAngle), std::sin(fAngle), 0.0f);
        const double dTarget = cWind.GetMatrixState(0).m_cBendDirection.m_dTarget;
        if (i > 0)
            dLargestStep = std::max(dLargestStep, std::fabs(dTarget - dLast));
        dLast = dTarget;
    }
    EXPECT_LT(dLargestStep, 0.02);
    EXPECT_NEAR(dLast, 1.5707964 + 6 * 3.14159265, 1e-3);
}

// The tree top bends downwind by the bend angle, MaxBendAngle times the strength.
TEST(Zephra, BendsDownwind)
{
    struct SCase
    {
        float m_fX, m_fY;
    };
    for (const SCase& sCase : {SCase{1, 0}, SCase{0, 1}, SCase{-1, 0}, SCase{0.6f, -0.8f}})
    {
        SCOPED_TRACE(testing::Message() << sCase.m_fX << "," << sCase.m_fY);
        ZephraParams sParams = ForestParams();
        sParams.GustsPerMinute = 0.0f;
        sParams.VibrationAngles = {0.0f, 0.0f};
        CZephra cWind;
        Build(cWind, sParams);
        RunSteps(cWind, 0.0f, 60 * 90, 0.6f, sCase.m_fX, sCase.m_fY, 0.0f);

        const SZephraMatrixState& sState = cWind.GetMatrixState(0);
        EXPECT_NEAR(sState.m_fBendAngle, 60.0f * 0.6f, 0.5f);
        // The top (0, 0, 1) goes to the third row of the matrix.
        const float* pTop = cWind.GetWindMatrix(0) + 8;
        const float fAcross = pTop[0] * -sCase.m_fY + pTop[1] * sCase.m_fX;
        const float fAlong = pTop[0] * sCase.m_fX + pTop[1] * sCase.m_fY;
        EXPECT_NEAR(fAcross, 0.0f, 1e-3f);
        EXPECT_NEAR(std::atan2(fAlong, pTop[2]) * 57.29578f, sState.m_fBendAngle, 0.05f);
    }
}

// A reached leaf target swings back to rest and stays there until the next flick.
TEST(Zephra, LeafSwingsBack)
{
    ZephraParams sParams = ForestParams();
    sParams.RockFrequency = {c_fAlways, c_fAlways};
    sParams.RustleFrequency = {0.0f, 0.0f};
    sParams.RockAngles = {8.0f, 8.0f};
    sParams.RockLowWind = sParams.RockHighWind = {5.0f, 0.0f, 0.0f};
    CZephra cWind;
    Build(cWind, sParams);
    ProcessSrand(5);
    cWind.Advance(0.0f, 0.5f, 1, 0, 0);
    cWind.Advance(c_fDt, 0.5f, 1, 0, 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(cWind.GetRockController(i).m_dTarget, 0.0);

    sParams.RockFrequency = {0.0f, 0.0f};
    cWind.SetParameters(sParams); // same counts: the controllers go on
    int nSwingBacks = 0;
    for (int nStep = 2; nStep < 600; ++nStep)
    {
        double adCurrent[4], adTarget[4];
        for (int i = 0; i < 4; ++i)
        {
            adCurrent[i] = cWind.GetRockController(i).m_dCurrent;
            adTarget[i] = cWind.GetRockController(i).m_dTarget;
        }
        cWind.Advance(nStep * c_fDt, 0.5f, 1, 0, 0);
        for (int i = 0; i < 4; ++i)
        {
            const double dTarget = cWind.GetRockController(i).m_dTarget;
            if (adTarget[i] == 0.0)
            {
                ASSERT_EQ(dTarget, 0.0) << "a leaf at rest moved without an event";
            }
            else if (std::fabs(adCurrent[i] - adTarget[i]) < 0.5)
            {
                ASSERT_EQ(dTarget, 0.0);
                ++nSwingBacks;
            }
            else
            {
                ASSERT_EQ(dTarget, adTarget[i]);
            }
            ASSERT_EQ(cWind.GetRockAngles()[i], static_cast<float>(cWind.GetRockController(i).m_dCurrent));
        }
    }
    EXPECT_EQ(nSwingBacks, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(cWind.GetRockAngles()[i], 0.0f, 0.01f);
}

// Each controller takes its own group's gains, low to high by its factor (bend and vibration
// by the requested strength, leaves by the effective one). Bend and vibration retune before
// they step; leaves step with the gains of the previous Advance and retune afterwards.
TEST(Zephra, GainSchedule)
{
    ZephraParams sParams = ForestParams();
    sParams.GustsPerMinute = 0.0f; // the effective strength is the requested one
    sParams.VibrationFrequency = sParams.RockFrequency = sParams.RustleFrequency = {0.0f, 0.0f};
    sParams.BendLowWind = {0.2f, 0.02f, 0.002f};
    sParams.BendHighWind = {1.0f, 0.1f, 0.01f};
    sParams.VibrationLowWind = {0.3f, 0.03f, 0.003f};
    sParams.VibrationHighWind = {2.0f, 0.2f, 0.02f};
    sParams.RockLowWind = {0.4f, 0.04f, 0.004f};
    sParams.RockHighWind = {3.0f, 0.3f, 0.03f};
    sParams.RustleLowWind = {0.5f, 0.05f, 0.005f};
    sParams.RustleHighWind = {4.0f, 0.4f, 0.04f};
    CZephra cWind;
    Build(cWind, sParams);
    ProcessSrand(6);
    cWind.ResetControllers(); // leaf targets away from rest
    cWind.Advance(1.0f, 0.0f, 1, 0, 0); // zero step at no wind: low gains everywhere
    const CPidController cRockBefore = cWind.GetRockController(0);
    ASSERT_GE(std::fabs(cRockBefore.m_dTarget), 0.5);
    EXPECT_EQ(cRockBefore.m_dCurrent, 0.0);

    cWind.Advance(1.0f + c_fDt, 0.5f, 1, 0, 0);
    const float fBend = 0.125f, fLeaf = 0.03125f; // 0.5 to the 3rd and to the 5th
    ASSERT_EQ(cWind.GetBendFactor(), fBend);
    ASSERT_EQ(cWind.GetLeafFactor(), fLeaf);

    const SZephraMatrixState& sState = cWind.GetMatrixState(0);
    struct SCase
    {
        const char* m_pName;
        const CPidController& m_cPid;
        ZephraGains m_sLow, m_sHigh;
        float m_fFactor;
    };
    const SCase asCases[] = {
        {"bend angle", sState.m_cBendAngle, sParams.BendLowWind, sParams.BendHighWind, fBend},
        {"bend direction", sState.m_cBendDirection, sParams.BendLowWind, sParams.BendHighWind, fBend},
        {"vibration x", sState.m_cVibrationX, sParams.VibrationLowWind, sParams.VibrationHighWind, fBend},
        {"vibration y", sState.m_cVibrationY, sParams.VibrationLowWind, sParams.VibrationHighWind, fBend},
        {"rock", cWind.GetRockController(3), sParams.RockLowWind, sParams.RockHighWind, fLeaf},
        {"rustle", cWind.GetRustleController(3), sParams.RustleLowWind, sParams.RustleHighWind, fLeaf},
    };
    for (const SCase& sCase : asCases)
    {
        SCOPED_TRACE(sCase.m_pName);
        const auto Lerp = [&](float fLow, float fHigh) { return fLow + (fHigh - fLow) * sCase.m_fFactor; };
        EXPECT_FLOAT_EQ(static_cast<float>(sCase.m_cPid.m_dP), Lerp(sCase.m_sLow.p, sCase.m_sHigh.p));
        EXPECT_FLOAT_EQ(static_cast<float>(sCase.m_cPid.m_dI), Lerp(sCase.m_sLow.i, sCase.m_sHigh.i));
        EXPECT_FLOAT_EQ(static_cast<float>(sCase.m_cPid.m_dD), Lerp(sCase.m_sLow.d, sCase.m_sHigh.d));
    }

    const double dDt = (1.0f + c_fDt) - 1.0f;
    CPidController cRock = cRockBefore; // the low gains of the zero step
    cRock.Step(0.0, dDt);
    EXPECT_EQ(cWind.GetRockController(0).m_dCurrent, cRock.m_dCurrent);

    CPidController cBend; // retuned first, then stepped toward MaxBendAngle times 0.5
    cBend.SetGains(sState.m_cBendAngle.m_dP, sState.m_cBendAngle.m_dI, sState.m_cBendAngle.m_dD);
    cBend.m_dTarget = 60.0f * 0.5f;
    cBend.Step(0.0, dDt);
    EXPECT_DOUBLE_EQ(sState.m_cBendAngle.m_dCurrent, cBend.m_dCurrent);
    EXPECT_NE(cBend.m_dCurrent, 0.0);
}

// Gusts retune the leaf controllers several times a second; over a long run at the
// forest's low default wind the leaves must keep to angles of the order of their
// amplitudes instead of winding up without bound.
TEST(Zephra, LeafAnglesStayBounded)
{
    for (float fStrength : {0.1f, 0.5f})
    {
        SCOPED_TRACE(fStrength);
        CZephra cWind;
        Build(cWind, ForestParams());
        ProcessSrand(2);
        float fRock = 0.0f, fRustle = 0.0f;
        for (int i = 0; i < 60 * 60 * 20; ++i)
        {
            cWind.Advance(static_cast<float>(i) / 60.0f, fStrength, 1.0f, 0.0f, 0.0f);
            for (int n = 0; n < 4; ++n)
            {
                fRock = std::max(fRock, std::fabs(cWind.GetRockAngles()[n]));
                fRustle = std::max(fRustle, std::fabs(cWind.GetRustleAngles()[n]));
            }
        }
        EXPECT_LT(fRock, 4 * 15.0f);
        EXPECT_LT(fRustle, 4 * 80.0f);
    }
}

// The first step after construction, BuildControllers or ResetControllers moves nothing
// and gives identity matrices, however long ago the last step was.
TEST(Zephra, ZeroStep)
{
    enum class EStart { Constructed, Rebuilt, Reset };
    for (EStart eStart : {EStart::Constructed, EStart::Rebuilt, EStart::Reset})
    {
        SCOPED_TRACE(static_cast<int>(eStart));
        CZephra cWind;
        Build(cWind, AllEventsParams());
        ProcessSrand(9);
        std::vector<float> vU;
        if (eStart != EStart::Constructed)
        {
            RunSteps(cWind, 0.0f, 120, 0.7f);
            ASSERT_FALSE(IsIdentity(cWind.GetWindMatrix(0)));
            if (eStart == EStart::Rebuilt)
            {
                cWind.BuildControllers();
            }
            else
            {
                vU = Draws(17, 8);
                cWind.ResetControllers();
            }
        }
        if (eStart == EStart::Reset)
        {
            // One draw per leaf, rock then rustle, spread over [-10, 10] degrees.
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_FLOAT_EQ(static_cast<float>(cWind.GetRockController(i).m_dTarget), vU[i] * 20.0f - 10.0f);
                EXPECT_FLOAT_EQ(static_cast<float>(cWind.GetRustleController(i).m_dTarget), vU[4 + i] * 20.0f - 10.0f);
                EXPECT_EQ(cWind.GetRockController(i).m_dCurrent, 0.0);
            }
        }

        // Rebuilding leaves the gust alone; it does not move either.
        const double dGust = cWind.GetGustController().m_dCurrent;
        if (eStart != EStart::Rebuilt)
        {
            EXPECT_EQ(dGust, 0.0);
        }
        EXPECT_EQ(cWind.Advance(100.0f, 0.7f, 1, 0, 0), std::min(1.0f, static_cast<float>(0.7f + dGust)));
        EXPECT_EQ(cWind.GetGustController().m_dCurrent, dGust);
        EXPECT_TRUE(IsIdentity(cWind.GetWindMatrix(0)));
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(cWind.GetRockAngles()[i], 0.0f);
            EXPECT_EQ(cWind.GetRustleAngles()[i], 0.0f);
        }
        const float afToward[3] = {1, 0, 0};
        cWind.UpdateLeafAngleMatrices(afToward);
        const float afExpected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.1f, 0, 0, 0, 0, 1};
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(cWind.GetLeafAngleMatrix(3)[i], afExpected[i]);
    }
}

// A second Advance at the same time may move targets but no controller.
TEST(Zephra, SameTimeTwice)
{
    CZephra cWind;
    Build(cWind, AllEventsParams());
    ProcessSrand(13);
    const float fTime = RunSteps(cWind, 0.0f, 90, 0.6f);
    const SZephraMatrixState sBefore = cWind.GetMatrixState(0);
    const std::vector<float> vRock(cWind.GetRockAngles(), cWind.GetRockAngles() + 4);
    const std::vector<float> vRustle(cWind.GetRustleAngles(), cWind.GetRustleAngles() + 4);

    cWind.Advance(fTime, 0.6f, 1, 0, 0);
    const SZephraMatrixState& sAfter = cWind.GetMatrixState(0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(sAfter.m_afMatrix[i], sBefore.m_afMatrix[i]);
    EXPECT_EQ(sAfter.m_cBendAngle.m_dCurrent, sBefore.m_cBendAngle.m_dCurrent);
    EXPECT_EQ(sAfter.m_cVibrationX.m_dCurrent, sBefore.m_cVibrationX.m_dCurrent);
    EXPECT_EQ(std::vector<float>(cWind.GetRockAngles(), cWind.GetRockAngles() + 4), vRock);
    EXPECT_EQ(std::vector<float>(cWind.GetRustleAngles(), cWind.GetRustleAngles() + 4), vRustle);
}

// A copy keeps the parameters but starts fresh, with controllers writing into its own
// arrays.
TEST(Zephra, CopyStartsFresh)
{
    CZephra cWind;
    Build(cWind, AllEventsParams());
    cWind.SetBlendWeight(0.25f);
    ProcessSrand(21);
    const float fTime = RunSteps(cWind, 0.0f, 60, 0.5f);
    const std::vector<float> vRock(cWind.GetRockAngles(), cWind.GetRockAngles() + 4);

    CZephra cCopy(cWind);
    CZephra cAssigned;
    cAssigned = cWind;
    for (CZephra* pCopy : {&cCopy, &cAssigned})
    {
        EXPECT_EQ(pCopy->GetParameters().RockFrequency.low, c_fAlways);
        EXPECT_EQ(pCopy->GetBlendWeight(), 0.25f);
        EXPECT_EQ(pCopy->GetNumBuiltLeafAngles(), 4);
        EXPECT_EQ(pCopy->GetRockController(0).m_dCurrent, 0.0);
        pCopy->Advance(fTime + 1.0f, 0.5f, 1, 0, 0);
        EXPECT_TRUE(IsIdentity(pCopy->GetWindMatrix(0)));
        RunSteps(*pCopy, fTime + 2.0f, 30, 0.9f);
    }
    EXPECT_EQ(std::vector<float>(cWind.GetRockAngles(), cWind.GetRockAngles() + 4), vRock);
}

// New counts rebuild; the same counts keep every controller where it was.
TEST(Zephra, SetParametersRebuildsOnlyForNewCounts)
{
    CZephra cWind;
    Build(cWind, AllEventsParams());
    ProcessSrand(2);
    RunSteps(cWind, 0.0f, 60, 0.5f);
    const double dBend = cWind.GetMatrixState(0).m_cBendAngle.m_dCurrent;
    ASSERT_NE(dBend, 0.0);

    ZephraParams sParams = cWind.GetParameters();
    sParams.MaxBendAngle = 10.0f;
    cWind.SetParameters(sParams);
    EXPECT_EQ(cWind.GetMatrixState(0).m_cBendAngle.m_dCurrent, dBend);

    sParams.NumMatrices = 3;
    cWind.SetParameters(sParams);
    EXPECT_EQ(cWind.GetNumBuiltMatrices(), 3);
    EXPECT_EQ(cWind.GetMatrixState(0).m_cBendAngle.m_dCurrent, 0.0);
    cWind.Advance(10.0f, 0.5f, 1, 0, 0);
    EXPECT_TRUE(IsIdentity(cWind.GetWindMatrix(2)));
}

// Negative counts given in code build nothing rather than a huge array.
TEST(Zephra, NegativeCountsBuildNothing)
{
    ZephraParams sParams;
    sParams.NumMatrices = -1;
    sParams.NumLeafAngles = -7;
    CZephra cWind;
    Build(cWind, sParams);
    EXPECT_EQ(cWind.GetNumBuiltMatrices(), 0);
    EXPECT_EQ(cWind.GetNumBuiltLeafAngles(), 0);
    cWind.Advance(0.0f, 0.5f, 1, 0, 0);
    cWind.Advance(0.5f, 0.5f, 1, 0, 0);
}

} // namespace

// Counts above a program's limits are named with the key, the value and the limit; counts
// at the limits pass.
TEST(Zephra, CountLimits)
{
    struct SCase
    {
        int m_nMatrices, m_nLeafAngles, m_nMaxMatrices, m_nMaxLeafAngles;
        const char* m_szProblem;
    };
    const SCase c_asCases[] = {
        {4, 6, c_nZephraMaxMatrices, c_nZephraMaxLeafAngles, ""},
        {c_nZephraMaxMatrices, c_nZephraMaxLeafAngles, c_nZephraMaxMatrices, c_nZephraMaxLeafAngles, ""},
        {c_nZephraMaxMatrices + 1, 4, c_nZephraMaxMatrices, c_nZephraMaxLeafAngles,
         "NumMatrices is 1025, more than the 1024 this program can use"},
        {30000000, 30000000, c_nZephraMaxMatrices, c_nZephraMaxLeafAngles,
         "NumMatrices is 30000000, more than the 1024 this program can use"},
        {1, 2147483647, c_nZephraMaxMatrices, c_nZephraMaxLeafAngles,
         "NumLeafAngles is 2147483647, more than the 1024 this program can use"},
        {1, 5, 1, 4, "NumLeafAngles is 5, more than the 4 this program can use"},
        {2, 4, 1, 4, "NumMatrices is 2, more than the 1 this program can use"},
    };
    for (const SCase& c : c_asCases)
    {
        ZephraParams sParams;
        sParams.NumMatrices = c.m_nMatrices;
        sParams.NumLeafAngles = c.m_nLeafAngles;
        EXPECT_EQ(CheckZephraCounts(sParams, c.m_nMaxMatrices, c.m_nMaxLeafAngles), c.m_szProblem);
    }
}
