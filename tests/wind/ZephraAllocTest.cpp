// Advance, Blend and UpdateLeafAngleMatrices must not allocate: this binary counts every
// global allocation.
#include "wind/ZephraBlend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Atomic so that the compiler cannot keep it in a register across the calls it counts.
std::atomic<long> g_nAllocations{0};
}

// The replacement pairs malloc with free; gcc cannot see that and warns about the pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t nSize)
{
    ++g_nAllocations;
    if (void* p = std::malloc(nSize ? nSize : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    ::operator delete(p);
}

namespace
{

TEST(ZephraAlloc, PerFrameWorkAllocatesNothing)
{
    CZephra cA, cB;
    cA.BuildControllers();
    cB.BuildControllers();
    cA.SetBlendWeight(0.3f);
    cB.SetBlendWeight(0.7f);
    CZephraBlend cBlend;
    cBlend.AddSource(cA);
    cBlend.AddSource(cB);
    cBlend.Setup();

    const float afToward[3] = {0.0f, 0.6f, 0.8f};
    const long nBefore = g_nAllocations.load();
    for (int i = 0; i < 2000; ++i)
    {
        const float fTime = static_cast<float>(i) / 30.0f;
        cA.Advance(fTime, 0.8f, 1.0f, 0.2f, 0.0f);
        cB.Advance(fTime, 0.4f, 0.0f, 1.0f, 0.0f);
        cBlend.Blend();
        cA.UpdateLeafAngleMatrices(afToward);
        cBlend.UpdateLeafAngleMatrices(afToward);
    }
    EXPECT_EQ(g_nAllocations, nBefore);

    CZephra cFresh; // the counter does see allocations
    cFresh.BuildControllers();
    EXPECT_GT(g_nAllocations.load(), nBefore);
}

} // namespace
