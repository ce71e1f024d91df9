// Feeds arbitrary bytes to the environment parser; a fatal error must arrive through the
// handler, never as a crash.
#include "ConfigHarness.h"

#include <cstdio>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv)
{
    // The parser echoes records on standard output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    // Nearly every input ends in a fatal error, written to standard error; closing the
    // target's standard error keeps the log to the fuzzer's own lines (it reports on a
    // copy of the descriptor, crash reports included).
    static std::vector<char*> s_vArgs(*pArgv, *pArgv + *pArgc);
    static char s_szCloseStderr[] = "-close_fd_mask=2";
    for (char* szArg : s_vArgs)
        if (std::strncmp(szArg, "-close_fd_mask=", 15) == 0)
            return 0;
    s_vArgs.insert(s_vArgs.begin() + 1, s_szCloseStderr);
    s_vArgs.push_back(nullptr);
    *pArgc = static_cast<int>(s_vArgs.size()) - 1;
    *pArgv = s_vArgs.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    ParseEnvironmentText(std::string(reinterpret_cast<const char*>(pData), nSize));
    return 0;
}
