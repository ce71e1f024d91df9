#pragma once
// Parses environment text with a fatal-error handler that throws instead of ending the
// process, so tests and the fuzzer can watch what a fatal error says.

#include "core/ErrorReport.h"
#include "core/ForestConfig.h"

#include <optional>
#include <sstream>
#include <string>

struct SParseOutcome
{
    std::optional<std::string> m_strFatal; // the whole shown text when the parse was fatal
};

inline SParseOutcome ParseEnvironmentText(const std::string& strText)
{
    SetFatalErrorHandler([](const std::string& strShown) { throw SFatalErrorException{strShown}; });
    CForestConfig::Reset();
    SParseOutcome sOutcome;
    std::istringstream cStream(strText);
    try
    {
        CForestConfig::Parse(cStream);
    }
    catch (const SFatalErrorException& e)
    {
        sOutcome.m_strFatal = e.m_strText;
    }
    return sOutcome;
}
