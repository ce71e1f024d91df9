// Feeds arbitrary bytes to the environment parser; a fatal error must arrive through the
// handler, never as a crash.
#include "ConfigHarness.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The parser echoes records on standard output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    ParseEnvironmentText(std::string(reinterpret_cast<const char*>(pData), nSize));
    return 0;
}
