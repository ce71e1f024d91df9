/*
 * Formats printf-style messages into bounded text, then either ends the process or keeps them in
 * one list. Warnings gather unseen until ShowWarnings prints what FormatWarnings builds, and stay
 * until ClearWarnings. The list and the fatal handler are globals without a lock, so threads
 * sharing them need outside ordering.
 */
#include "core/ErrorReport.h"

#include "platform/os/Os.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr const char* c_szTitle = "ArbolixRT | Trees of Lumeria";
constexpr std::size_t c_nMaxWarningsShown = 10;

std::vector<std::string> g_vWarnings;
FatalErrorHandler g_fnFatalHandler;

// vsnprintf into the 1024-character buffer; longer output is cut.
std::string FormatBounded(const char* szFormat, va_list args)
{
    char szBuffer[1024];
    int nWritten = std::vsnprintf(szBuffer, sizeof(szBuffer), szFormat, args);
    // After a failed conversion the buffer's content cannot be relied on, so the message becomes
    // empty.
    if (nWritten < 0)
        szBuffer[0] = '\0';
    return szBuffer;
}
}

void FatalError(const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    std::string strMessage = FormatBounded(szFormat, args);
    va_end(args);

    std::string strText = "FATAL ERROR:\n" + strMessage + "\n";
    std::fputs(strText.c_str(), stderr);
    std::fflush(stderr);
    Os::MessageBox(c_szTitle, strText);
    // A handler that throws leaves the function here, so the exit below is reached only without
    // one or when it returns.
    if (g_fnFatalHandler)
        g_fnFatalHandler(strText);
    // _Exit need not flush stdio buffers, so pending output could be lost without this.
    std::fflush(stdout);
    // No static destructors: the device and the window may be in any state here.
    std::_Exit(-1);
}

void Warning(const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    g_vWarnings.push_back(FormatBounded(szFormat, args));
    va_end(args);
}

std::string FormatWarnings()
{
    if (g_vWarnings.empty())
        return {};
    std::string strText = "WARNINGS:\n";
    std::size_t nShown = 0;
    for (; nShown < g_vWarnings.size() && nShown < c_nMaxWarningsShown; ++nShown)
        strText += g_vWarnings[nShown] + "\n";
    if (nShown == c_nMaxWarningsShown)
        strText += "...\n";
    return strText;
}

void ShowWarnings()
{
    std::string strText = FormatWarnings();
    if (strText.empty())
        return;
    std::fputs(strText.c_str(), stderr);
    std::fflush(stderr);
    Os::MessageBox(c_szTitle, strText);
}

const std::vector<std::string>& GetWarnings()
{
    // This is the live list: a later Warning may invalidate references to its entries.
    return g_vWarnings;
}

void ClearWarnings()
{
    g_vWarnings.clear();
}

void SetFatalErrorHandler(FatalErrorHandler fnHandler)
{
    g_fnFatalHandler = std::move(fnHandler);
}
