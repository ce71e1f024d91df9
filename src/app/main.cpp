#include "app/DemoApp.h"

#include <malloc.h>

namespace
{
// Fixed heap thresholds, so the free heap kept resident after loading stays: blocks under 32 MB
// (the most the C library would raise its own threshold to) come from the heap, and its top is
// given back only when over 256 MB of it is free.
constexpr int c_nMmapThreshold = 32 << 20;
constexpr int c_nTrimThreshold = 256 << 20;
} // namespace

int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, c_nMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, c_nTrimThreshold);
    return TheApp().Run(argc, argv);
}
