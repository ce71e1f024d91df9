#include "core/ProcessRandom.h"

namespace
{
// The example generator of the POSIX standard; it starts as if seeded with 1.
std::uint32_t g_uiNext = 1;
}

int ProcessRand()
{
    g_uiNext = g_uiNext * 1103515245u + 12345u;
    return static_cast<int>((g_uiNext / 65536u) % 32768u);
}

void ProcessSrand(std::uint32_t uiSeed)
{
    g_uiNext = uiSeed;
}
