#include "wind/PidController.h"

#include <gtest/gtest.h>

namespace
{

CPidController MakeController()
{
    CPidController cPid;
    cPid.SetGains(2.0, 0.5, 0.25);
    cPid.m_dTarget = 10.0;
    return cPid;
}

// Steps that are 0 or longer than a second leave every field as it was.
TEST(PidController, FrozenSteps)
{
    for (double dDt : {0.0, 1.0000001, 1.5, 100.0})
    {
        SCOPED_TRACE(dDt);
        CPidController cPid = MakeController();
        cPid.m_dCurrent = 3.0;
        EXPECT_EQ(cPid.Step(0.0, dDt), 3.0);
        EXPECT_EQ(cPid.m_dIntegral, 0.0);
        EXPECT_EQ(cPid.m_dPrevError, 0.0);
        EXPECT_EQ(cPid.m_dLastOutput, 0.0);
        EXPECT_FALSE(cPid.m_bStarted);
    }
}

// The D term acts only from the second step; a step of exactly one second still moves.
TEST(PidController, StepSequence)
{
    struct SStep
    {
        double m_dDt, m_dCurrent, m_dIntegral, m_dOutput;
    };
    // P 2, I 0.5, D 0.25, target 10 from 0.
    // 1: e = 1, output = 0.5 * 1 + 2 * 1 (no D term yet).
    // 2: e = 0.75, D = 0.25 * (1 - 0.75), output = 0.0625 + 0.5 * 1.75 + 2 * 0.75.
    // 3: e = 5.0625 (dt 1), D = 0.25 * (0.75 - 5.0625), output = -1.078125 + 0.5 * 6.8125 + 10.125.
    const SStep asSteps[] = {
        {0.1, 2.5, 1.0, 2.5},
        {0.1, 4.9375, 1.75, 2.4375},
        {1.0, 4.9375 + 12.453125, 6.8125, 12.453125},
    };
    CPidController cPid = MakeController();
    for (const SStep& sStep : asSteps)
    {
        EXPECT_DOUBLE_EQ(cPid.Step(123.0, sStep.m_dDt), sStep.m_dCurrent);
        EXPECT_DOUBLE_EQ(cPid.m_dCurrent, sStep.m_dCurrent);
        EXPECT_DOUBLE_EQ(cPid.m_dIntegral, sStep.m_dIntegral);
        EXPECT_DOUBLE_EQ(cPid.m_dLastOutput, sStep.m_dOutput);
        EXPECT_TRUE(cPid.m_bStarted);
    }
}

// With the usual gains the controller settles on its target.
TEST(PidController, Converges)
{
    CPidController cPid;
    cPid.SetGains(0.75, 0.15, 0.0);
    cPid.m_dTarget = -4.0;
    for (int i = 0; i < 2000; ++i)
        cPid.Step(i / 60.0, 1.0 / 60.0);
    EXPECT_NEAR(cPid.m_dCurrent, -4.0, 1e-3);
}

} // namespace
