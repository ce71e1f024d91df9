/*
 * Parses the wind parameter text into a ZephraParams block through a table that maps each key to a
 * byte offset and a number type. ReadZephraParams pulls lines from ReadLine, looks up the text
 * before the first equals sign with FindKey, converts the rest with ToInt or ToFloat and writes it
 * into the block. A line it cannot use adds a message and reading goes on, so one pass reports all
 * such lines. Values are stored as they are read, so the block may be partly changed when the
 * result is false.
 */
#include "wind/ZephraFile.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace
{

// The name views a string literal, which lives as long as the program. The integer flag picks both
// the conversion and the type written at the offset, so it must match the field.
struct SZephraKey
{
    std::string_view m_svName;
    std::size_t m_nOffset;
    bool m_bInteger;
};

// The argument serves both as key text and as member path, so BendLowWind.p yields the key
// "BendLowWind.p" and the offset of that nested float.
#define ZEPHRA_FLOAT(name) SZephraKey{#name, offsetof(ZephraParams, name), false}
#define ZEPHRA_GAINS(name) ZEPHRA_FLOAT(name.p), ZEPHRA_FLOAT(name.i), ZEPHRA_FLOAT(name.d)
#define ZEPHRA_LOWHIGH(name) ZEPHRA_FLOAT(name.low), ZEPHRA_FLOAT(name.high)
#define ZEPHRA_MINMAX(name) ZEPHRA_FLOAT(name.min), ZEPHRA_FLOAT(name.max)

const SZephraKey c_asKeys[] = {
    SZephraKey{"NumMatrices", offsetof(ZephraParams, NumMatrices), true},
    ZEPHRA_GAINS(BendLowWind),
    ZEPHRA_GAINS(BendHighWind),
    ZEPHRA_GAINS(VibrationLowWind),
    ZEPHRA_GAINS(VibrationHighWind),
    ZEPHRA_LOWHIGH(VibrationFrequency),
    ZEPHRA_LOWHIGH(VibrationAngles),
    ZEPHRA_FLOAT(MaxBendAngle),
    ZEPHRA_FLOAT(BranchStrengthExponent),
    ZEPHRA_MINMAX(GustStrength),
    ZEPHRA_MINMAX(GustDuration),
    ZEPHRA_FLOAT(GustsPerMinute),
    ZEPHRA_GAINS(GustResponsiveness),
    ZEPHRA_FLOAT(LeafStrengthExponent),
    SZephraKey{"NumLeafAngles", offsetof(ZephraParams, NumLeafAngles), true},
    ZEPHRA_GAINS(RockLowWind),
    ZEPHRA_GAINS(RustleLowWind),
    ZEPHRA_GAINS(RockHighWind),
    ZEPHRA_GAINS(RustleHighWind),
    ZEPHRA_LOWHIGH(RockFrequency),
    ZEPHRA_LOWHIGH(RustleFrequency),
    ZEPHRA_LOWHIGH(RockAngles),
    ZEPHRA_LOWHIGH(RustleAngles),
};

#undef ZEPHRA_FLOAT
#undef ZEPHRA_GAINS
#undef ZEPHRA_LOWHIGH
#undef ZEPHRA_MINMAX

// Catches a field added to the struct without a key here, once the struct's own size assertion has
// been updated. It cannot notice a key listed twice.
static_assert(std::size(c_asKeys) == 49);

// The match is exact and case-sensitive; null means the key is unknown.
const SZephraKey* FindKey(std::string_view svKey)
{
    for (const SZephraKey& sKey : c_asKeys)
        if (sKey.m_svName == svKey)
            return &sKey;
    return nullptr;
}

// atoi, saturating at the int range instead of wrapping.
int ToInt(const char* pText)
{
    // Parsing stops at the first character that does not fit, so "12abc" gives 12 and text without
    // a number gives 0. The range checks matter where long is wider than int.
    const long lValue = std::strtol(pText, nullptr, 10);
    if (lValue > INT_MAX)
        return INT_MAX;
    if (lValue < INT_MIN)
        return INT_MIN;
    return static_cast<int>(lValue);
}

// atof stored as a float; values beyond the float range become infinite, as the hardware
// conversion would make them.
float ToFloat(const char* pText)
{
    // The range is checked while the value is still a double, because converting one outside the
    // float range is undefined in C++. For example, 1e39 becomes infinity.
    const double dValue = std::atof(pText);
    if (dValue > FLT_MAX)
        return HUGE_VALF;
    if (dValue < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(dValue);
}

// Reads one line without its line break (and without the carriage return of a CRLF file).
// Keeps at most c_nZephraMaxLineLength characters and tells whether more were dropped.
// False at end of file.
bool ReadLine(std::FILE* pFile, std::string& strLine, bool& bTooLong)
{
    // One character beyond the limit is kept so that a CR right after it can still go.
    constexpr std::size_t c_nKeep = c_nZephraMaxLineLength + 2;
    strLine.clear();
    std::size_t nLength = 0;
    int nChar = 0;
    // Tells an empty line, which has at least its line break, from the end of the file. A last
    // line without a break is still returned.
    bool bAny = false;
    while ((nChar = std::getc(pFile)) != EOF)
    {
        bAny = true;
        if (nChar == '\n')
            break;
        // Storage is capped but counting goes on, so an overlong line is consumed to its end and
        // the next call starts on a fresh line.
        if (strLine.size() < c_nKeep)
            strLine.push_back(static_cast<char>(nChar));
        ++nLength;
    }
    if (!bAny)
        return false;
    // Equal lengths mean nothing was dropped, so the last kept character really ends the line.
    // With 2046 characters plus a CR, the length falls from 2047 to 2046 and the line is accepted.
    if (nLength == strLine.size() && !strLine.empty() && strLine.back() == '\r')
    {
        strLine.pop_back();
        --nLength;
    }
    bTooLong = nLength > static_cast<std::size_t>(c_nZephraMaxLineLength);
    if (bTooLong)
        strLine.resize(c_nZephraMaxLineLength);
    return true;
}

void AppendMessage(std::string& strMessages, const char* pWhat, int nLine, const std::string& strLine)
{
    strMessages += pWhat;
    strMessages += " [line ";
    strMessages += std::to_string(nLine);
    strMessages += ", '";
    strMessages += strLine;
    strMessages += "']\n";
}

} // namespace

bool ReadZephraParams(std::FILE* pFile, ZephraParams& sParams, std::string& strMessages)
{
    // Success is judged by growth, so messages already in the string do not count as failures.
    const std::size_t nMessagesBefore = strMessages.size();
    std::string strLine;
    bool bTooLong = false;
    int nLine = 0;
    while (ReadLine(pFile, strLine, bTooLong))
    {
        ++nLine;
        // Tested before the skip rule, so an overlong line is reported even if it starts with a
        // bracket or blank.
        if (bTooLong)
        {
            AppendMessage(strMessages, "Unrecognized token", nLine, strLine);
            continue;
        }
        if (strLine.empty() || strLine[0] == '[' || strLine[0] == ' ' || strLine[0] == '\t')
            continue;

        const std::size_t nEquals = strLine.find('=');
        const SZephraKey* pKey =
            nEquals == std::string::npos ? nullptr : FindKey(std::string_view(strLine).substr(0, nEquals));
        if (pKey == nullptr)
        {
            AppendMessage(strMessages, "Unrecognized token", nLine, strLine);
            continue;
        }

        const char* pValue = strLine.c_str() + nEquals + 1;
        unsigned char* pField = reinterpret_cast<unsigned char*>(&sParams) + pKey->m_nOffset;
        if (pKey->m_bInteger)
        {
            const int nValue = ToInt(pValue);
            if (nValue < 0)
            {
                // Counts size arrays: a negative one would ask for a huge allocation.
                AppendMessage(strMessages, (std::string(pKey->m_svName) + " must not be negative").c_str(),
                              nLine, strLine);
                continue;
            }
            // Copying bytes writes the field by offset without needing its name; a key that
            // appears again overwrites the earlier value.
            std::memcpy(pField, &nValue, sizeof nValue);
        }
        else
        {
            const float fValue = ToFloat(pValue);
            std::memcpy(pField, &fValue, sizeof fValue);
        }
    }
    return strMessages.size() == nMessagesBefore;
}
