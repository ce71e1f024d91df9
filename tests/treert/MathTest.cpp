// Math support: generator sequence, curves and their table, the cache, transforms.

#include "treert/TreeMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace
{
// First values after Reseed, from an independent model of the generator (Python).
struct SSequenceCase
{
    int m_nSeed;
    float m_afValues[5];
};
// The literals carry enough digits to convert back to the same float, which the exact comparison
// in the test below needs, so a shortened one can fail its case.
const SSequenceCase c_asSequences[] = {
    { 1, { 0.9304364919662476f, 0.8907375335693359f, 0.06684223562479019f, 0.43641141057014465f, 0.3190329372882843f } },
    { 4242, { 0.39447420835494995f, 0.34350019693374634f, 0.006682158913463354f, 0.6009876728057861f, 0.932036280632019f } },
    { 123456789, { 0.0661187395453453f, 0.8295092582702637f, 0.1569484919309616f, 0.9387494921684265f, 0.9124837517738342f } },
    { 127773, { 0.9618222117424011f, 0.24677133560180664f, 0.3389347195625305f, 0.5374552011489868f, 0.15271444618701935f } },
    { 2147483646, { 0.846280038356781f, 0.9465383887290955f, 0.46555018424987793f, 0.23848573863506317f, 0.013357887975871563f } },
    // 2^31 - 1 is a fixed point of the step; its scaled value would index past the table.
    { 2147483647, { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f } },
};
}

TEST(RandomTest, SequenceAfterReseedIsBitExact)
{
    for (const SSequenceCase& c : c_asSequences)
    {
        // The generator is reached through static calls and keeps its state between them, so each
        // case reseeds first and then draws its five values in order.
        CRandom::Reseed(c.m_nSeed);
        for (float f : c.m_afValues)
            EXPECT_EQ(CRandom::Next(), f) << "seed " << c.m_nSeed;
    }
}

TEST(RandomTest, SeedsBelowOneActAsOneAndReseedRepeats)
{
    CRandom::Reseed(1);
    float a = CRandom::GetUniform(-5.0f, 5.0f);
    // Seeds -7 and 0 must give the same first draw as seed 1. Each reseed is followed by exactly
    // one draw, because a second one would compare different positions in the sequence.
    CRandom::Reseed(-7);
    EXPECT_EQ(CRandom::GetUniform(-5.0f, 5.0f), a);
    CRandom::Reseed(0);
    EXPECT_EQ(CRandom::GetUniform(-5.0f, 5.0f), a);
    EXPECT_THROW(CRandom::SetFromDouble(1.0), std::logic_error);
    EXPECT_THROW(CRandom::SetFromDouble(0.0), std::logic_error);
}

TEST(RandomTest, UniformStaysInRangeOverManyDraws)
{
    CRandom::Reseed(99);
    for (int i = 0; i < 100000; ++i)
    {
        // ASSERT ends the test at the first bad draw instead of logging up to 100000 failures. The
        // upper bound is inclusive because Next can return exactly 1.0f, as the last seed in the
        // table shows.
        float f = CRandom::GetUniform(2.0f, 3.0f);
        ASSERT_GE(f, 2.0f);
        ASSERT_LE(f, 3.0f);
    }
}

TEST(FastSqrtTest, ApproximatesWithinSixPercent)
{
    EXPECT_EQ(FastSqrt(1.0f), 1.0f);
    EXPECT_EQ(FastSqrt(4.0f), 2.0f);
    // Dividing by the true root makes the tolerance relative. For 12345 the root is about 111.1,
    // so the result may be off by about 6.9.
    for (float f : { 0.01f, 2.0f, 3.0f, 10.0f, 12345.0f })
        EXPECT_NEAR(FastSqrt(f) / std::sqrt(f), 1.0f, 0.062f) << f;
}

TEST(CurveTest, ParsesTheModellingToolsTextAndTabulates)
{
    // After the keyword come minimum, maximum and variance, then in braces the point count and
    // five numbers per point, the first two being x and y. The three points here take 15 numbers,
    // and the three-digit exponent in e-008 has to parse as well.
    const std::string strText = "BezierSpline 0.0 1.0 0.0 { 3 0 0.00138887 0.337009 0.941501 0.132767 0.493215 "
                                "0.998903 1 0.00102074 0.23702 1 -6.24607e-008 0.307222 -0.951638 0.126974 }";
    CBezierSpline c(strText);
    EXPECT_EQ(c.PointCount(), 3);
    // The size is asserted, not just expected, because the lines below index up to entry 499.
    ASSERT_EQ(c.Table().size(), 500u);
    EXPECT_FLOAT_EQ(c.Table()[0][1], 0.00138887f);
    EXPECT_FLOAT_EQ(c.Table()[499][1], -6.24607e-008f);
    // Entries 1..498 sit at i / 500.
    EXPECT_FLOAT_EQ(c.Table()[250][0], 0.5f);
    // The middle control point (0.493215, 0.998903) is near the top of the arch.
    CRandom::Reseed(5);
    EXPECT_NEAR(c.Evaluate(0.4932f), 0.9989f, 0.01f);
    EXPECT_NEAR(c.Evaluate(1.0f), -6.24607e-008f, 1e-6f);
}

TEST(CurveTest, LookupSpacesEntriesByOneFourHundredNinetyNinth)
{
    // Linear y = x: table entry k holds k / 500, but the lookup treats it as x = k / 499.
    CBezierSpline c(MakeCurveText(0.0f, 1.0f, 0.0f, { { 0, 0, 1, 1, 0.3f }, { 1, 1, 1, 1, 0.3f } }));
    CRandom::Reseed(5);
    float x = 250.0f / 499.0f;
    // The lookup turns x into index 250, whose stored y is 250 / 500 = 0.5, although x itself is
    // about 0.501. That gap of 0.001 is far above the tolerance of 1e-5, so a lookup using the
    // true spacing would fail here.
    EXPECT_NEAR(c.Evaluate(x), c.Table()[250][1], 1e-5f);
    EXPECT_NEAR(c.Table()[250][1], 0.5f, 1e-3f);
    // Halfway between two entries interpolates halfway.
    float xm = 100.5f * 0.002004008f;
    // Entries 100 and 101 hold about 0.200 and 0.202, so the expected value is about 0.201.
    EXPECT_NEAR(c.Evaluate(xm), 0.5f * (c.Table()[100][1] + c.Table()[101][1]), 1e-5f);
    // Between the last two entries too, where a lookup scaled by 500 lands on the last.
    CBezierSpline cArch(MakeCurveText(0.0f, 1.0f, 0.0f, { { 0, 0, 1, 1, 0.3f }, { 1, 0, 1, -1, 0.3f } }));
    // The next check only means something if the last two entries differ. With a gap above 1e-3
    // their midpoint lies at least 5e-4 from the last entry, fifty times the tolerance.
    ASSERT_GT(std::abs(cArch.Table()[498][1] - cArch.Table()[499][1]), 1e-3f);
    // 498.5 / 499 is about 0.998998. Scaled by 500 it becomes 499.499 and picks entry 499 alone,
    // while scaled by 499 it stays at 498.5 and blends both.
    EXPECT_NEAR(cArch.Evaluate(498.5f / 499.0f), 0.5f * (cArch.Table()[498][1] + cArch.Table()[499][1]), 1e-5f);
    // Out-of-range arguments never read past the table.
    EXPECT_TRUE(std::isfinite(c.Evaluate(7.0f)));
    EXPECT_TRUE(std::isfinite(c.Evaluate(-3.0f)));
}

TEST(CurveTest, ScalesToMinMaxAndAddsNoiseOfTheVariance)
{
    CBezierSpline c(MakeFlatCurveText(1.0f, 0.0f));
    // Both points have y = 0.5, so the scaled value is 10 + 0.5 * (20 - 10) = 15. The variance of
    // 0.5 then allows 14.5 to 15.5.
    CBezierSpline cScaled(MakeCurveText(10.0f, 20.0f, 0.5f, { { 0, 0.5f, 1, 0, 0.3f }, { 1, 0.5f, 1, 0, 0.3f } }));
    CRandom::Reseed(3);
    for (int i = 0; i < 50; ++i)
    {
        float f = cScaled.Evaluate(static_cast<float>(i) / 50.0f);
        EXPECT_GE(f, 14.5f);
        EXPECT_LE(f, 15.5f);
    }
    // With zero variance the result stays at the flat value, even though the generator has moved
    // on during the loop.
    EXPECT_FLOAT_EQ(c.Evaluate(0.3f), 1.0f);
}

TEST(CurveTest, EmptyAndSinglePointCurves)
{
    // The first text is complete except for its lower-case keyword, so it shows that the keyword
    // is case-sensitive. The others cover empty text, a zero count and a negative count.
    for (const char* sz : { "bezierspline 0 1 0 { 2 0 0 1 0 1 1 1 1 0 1 }", "", "BezierSpline 0 1 0 { 0 }",
                            "BezierSpline 0 1 0 { -4 }" })
    {
        CBezierSpline c(sz);
        EXPECT_EQ(c.PointCount(), 0) << sz;
        // Evaluate gives 0 and draws nothing from the generator.
        CRandom::Reseed(11);
        EXPECT_EQ(c.Evaluate(0.5f), 0.0f);
        EXPECT_EQ(c.EvaluateVariance(0.5f), 0.0f);
        // This draw must equal the first one after a fresh reseed. Had either evaluation taken a
        // value, it would be a later one in the sequence.
        float fNext = CRandom::Next();
        CRandom::Reseed(11);
        EXPECT_EQ(CRandom::Next(), fNext);
    }
    // One point gives no segment to tabulate. Only the first and last entries take its y of 0.75,
    // and the entries between stay zero.
    CBezierSpline c("BezierSpline 0 1 0 { 1 0.25 0.75 1 0 0.2 }");
    EXPECT_EQ(c.PointCount(), 1);
    ASSERT_EQ(c.Table().size(), 500u);
    EXPECT_EQ(c.Table()[0][1], 0.75f);
    EXPECT_EQ(c.Table()[499][1], 0.75f);
    EXPECT_EQ(c.Table()[200][1], 0.0f);
    EXPECT_EQ(c.PointAt(0.3f)[0], 0.0f);
    // A count larger than the text stops at the last complete point.
    EXPECT_EQ(CBezierSpline("BezierSpline 0 1 0 { 2000000000 0 0 1 0 1 1 1 1 }").PointCount(), 1);
}

TEST(CurveTest, CacheSharesExactTextOnly)
{
    const std::string a = MakeCurveText(0.0f, 2.0f, 0.0f, { { 0, 0, 1, 1, 0.3f }, { 1, 1, 1, 1, 0.3f } });
    // The cache is shared by the whole process, so only growth is checked, not an absolute size.
    // The text must not have been cached before this point, or the first count would not rise.
    std::size_t nBefore = CBezierSpline::CacheSize();
    CBezierSpline c1 = CBezierSpline::FromCache(a);
    CBezierSpline c2 = CBezierSpline::FromCache(a);
    EXPECT_EQ(CBezierSpline::CacheSize(), nBefore + 1);
    EXPECT_EQ(c1.Table().size(), c2.Table().size());
    // A trailing space does not change the curve, but the key is the raw text, so it gets an entry
    // of its own.
    CBezierSpline c3 = CBezierSpline::FromCache(a + " ");
    EXPECT_EQ(CBezierSpline::CacheSize(), nBefore + 2);
    EXPECT_EQ(c3.Table().size(), 500u);
}

TEST(TransformTest, RotateCombinesFromTheLeftAndReportsUnknownAxes)
{
    CTransform t;
    t.Rotate(90.0f, 'z');
    CVec3 v = t.TransformPoint({ 1.0f, 0.0f, 0.0f });
    EXPECT_NEAR(v.x, 0.0f, 1e-6f);
    EXPECT_NEAR(v.y, 1.0f, 1e-6f);
    t.Translate(5.0f, 0.0f, 0.0f);
    // The earlier rotation applies first: (1, 0, 0) turns to (0, 1, 0) and then moves to x = 5. In
    // the opposite order (6, 0, 0) would turn to x = 0.
    EXPECT_NEAR(t.TransformPoint({ 1.0f, 0.0f, 0.0f }).x, 5.0f, 1e-5f);

    CTransform u = t;
    // Capture has to start before the call that prints. The text is compared in full, including
    // the newline.
    testing::internal::CaptureStderr();
    u.Rotate(90.0f, 'q');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "default reached in CTransform::Rotate( ) : q\n");
    EXPECT_EQ(u.m_afData, t.m_afData);
}

TEST(RotTransformTest, BuildersMatchTheirMatrices)
{
    CRotTransform r;
    r.RotateTwoAngles(-90.0f, 0.0f);
    // Row 0 of the two-angle matrix is (ca cb, ca sb, -sa): straight up for a = -90.
    EXPECT_NEAR(r.Row(0).z, 1.0f, 1e-6f);
    CRotTransform a;
    a.SetAxisRotation(90.0f, { 0.0f, 0.0f, 1.0f });
    CRotTransform z;
    z.RotateZ(90.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(a.m_afData[i][j], z.m_afData[i][j], 1e-6f);
    // The vector stands on the left as a row, so +x picks out row 0 of the matrix, which for 90
    // degrees about z is +y.
    CVec3 v = CVec3(1.0f, 0.0f, 0.0f) * z;
    EXPECT_NEAR(v.y, 1.0f, 1e-6f);
    // A zero vector must come back as zero. Dividing by its length would give NaN, which compares
    // unequal to everything.
    EXPECT_EQ(CVec3().Normalized(), CVec3());
    // AngleBetween returns radians, here half of pi, while the rotation calls above take degrees.
    EXPECT_NEAR(CVec3(1, 0, 0).AngleBetween(CVec3(0, 0, -1)), 1.5707963f, 1e-6f);
}
