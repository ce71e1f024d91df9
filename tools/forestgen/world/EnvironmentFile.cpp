/*
 * Builds the text of an environment file in memory, growing one string from top to bottom.
 * Single-string, two-string and string-plus-numbers keys go through one token check before they
 * are appended, while purely numeric keys are formatted and appended directly. A flag set between
 * the begin and end lines indents keys and bars comments, so calls must come in file order.
 */
#include "EnvironmentFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace forestgen::world
{

std::string FormatNumber(double fValue)
{
    // Plain decimals only: the parser reads counts as integers, so "1.2e+05" would fail.
    char acText[64];
    // Whole numbers get no decimal point, so 120000 becomes "120000" and can be read as an
    // integer.
    if (std::fabs(fValue) < 1e9 && fValue == std::floor(fValue))
    {
        std::snprintf(acText, sizeof(acText), "%.0f", fValue);
        return acText;
    }
    // Tries more decimals until the text matches at float precision: 0.1f widened to double is
    // 0.10000000149, yet stops at "0.1", while 0.25 needs two decimals.
    for (int nDecimals = 1; nDecimals <= 9; ++nDecimals)
    {
        std::snprintf(acText, sizeof(acText), "%.*f", nDecimals, fValue);
        if (static_cast<float>(std::strtod(acText, nullptr)) == static_cast<float>(fValue))
            break;
    }
    return acText;
}

CEnvironmentText::CEnvironmentText(const std::string& strDataDir)
{
    Key("data_dir", strDataDir);
}

void CEnvironmentText::Comment(const std::string& strText)
{
    // Inside a section a comment may not come first, and none is needed: sections are
    // introduced by the comment before their begin_ line.
    if (m_bInSection)
        throw std::logic_error("comment inside a section: " + strText);
    m_strText += "# " + strText + "\n";
}

void CEnvironmentText::Blank()
{
    m_strText += "\n";
}

void CEnvironmentText::Key(const std::string& strKey, const std::string& strValue)
{
    Line(strKey, strValue, 1);
}

// Throws before appending, so a rejected line leaves the text unchanged. An empty value counts as
// 0 tokens and fails as well.
void CEnvironmentText::Line(const std::string& strKey, const std::string& strValues, int nTokens)
{
    // Names are single tokens: a blank inside one would shift every value after it.
    int nCount = 0;
    bool bInToken = false;
    for (char c : strValues)
    {
        const bool bBlank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        // Counts a token at its first character: "a  b" gives 2, however many spaces lie between.
        nCount += !bBlank && !bInToken;
        bInToken = !bBlank;
    }
    if (nCount != nTokens || strValues.find_first_of("\t\r\n") != std::string::npos)
        throw std::logic_error("values of " + strKey + " must be " + std::to_string(nTokens) + " tokens: [" + strValues + "]");
    m_strText += (m_bInSection ? "    " : "") + strKey + " " + strValues + "\n";
}

void CEnvironmentText::Key(const std::string& strKey, std::initializer_list<double> lValues)
{
    std::string str;
    for (double f : lValues)
        str += (str.empty() ? "" : " ") + FormatNumber(f);
    m_strText += (m_bInSection ? "    " : "") + strKey + " " + str + "\n";
}

void CEnvironmentText::Key(const std::string& strKey, const std::string& strValue, std::initializer_list<double> lValues)
{
    std::string str = strValue;
    for (double f : lValues)
        str += " " + FormatNumber(f);
    // The leading string must be one token itself: "my file" with two numbers makes 4 tokens where
    // 3 are expected, and throws.
    Line(strKey, str, 1 + static_cast<int>(lValues.size()));
}

void CEnvironmentText::Key(const std::string& strKey, const std::string& strValue, const std::string& strSecond)
{
    Line(strKey, strValue + " " + strSecond, 2);
}

void CEnvironmentText::Begin(const std::string& strSection)
{
    m_strText += "begin_" + strSection + "\n";
    // One flag holds a single level of nesting. The begin and end lines are appended directly, so
    // they stay unindented.
    m_bInSection = true;
}

void CEnvironmentText::End(const std::string& strSection)
{
    m_strText += "end_" + strSection + "\n";
    m_bInSection = false;
}

} // namespace forestgen::world
