/*
 * Checks how a wind parameter text becomes a parameter block, both through CZephra::Load and
 * through ReadZephraParams on an open stream. Most tests write a temporary file, load it, and
 * compare the return value, the messages and the resulting block. Load is all or nothing: a
 * failure leaves the block as it was, while the reader itself stores the good lines of a failing
 * text. New counts need a BuildControllers call after the load before they reach the built arrays.
 */
#include "wind/Zephra.h"
#include "wind/ZephraFile.h"

#include "WindTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace
{

bool SameBlock(const ZephraParams& sA, const ZephraParams& sB)
{
    return std::memcmp(&sA, &sB, sizeof sA) == 0;
}

using P = const ZephraParams&;

struct SParseCase
{
    const char* m_pName;
    std::string m_strContent;
    bool m_bResult;
    std::string m_strMessages;
    // Checks the parameters after Load (on failure they must still be the defaults).
    std::function<bool(const ZephraParams&)> m_fnCheck;
};

const auto c_fnDefaults = [](const ZephraParams& s) { return SameBlock(s, ZephraParams{}); };

// Fills zeros between key and tail to reach exactly nLength characters. For "MaxBendAngle=" (13
// characters), 2046 and "7", that is 2032 zeros, and the value is still 7. nLength must be at
// least the two sizes together, or the unsigned subtraction wraps.
std::string PaddedLine(const std::string& strKey, std::size_t nLength, const std::string& strTail)
{
    return strKey + std::string(nLength - strKey.size() - strTail.size(), '0') + strTail;
}

// The long lines mark the limit: 2046 characters load, but a line of 2047 fails, is quoted cut to
// 2046, and its remainder does not count as another line. The count 4294967297 is 2^32 + 1, so
// wrapping to 32 bits would give 1 where saturation gives 2147483647. The NUL case passes its
// length, 16, because a plain literal would end at the NUL.
std::vector<SParseCase> ParseCases()
{
    return {
        {"empty", "", true, "", c_fnDefaults},
        {"headers only", "[Zephra]\n[Wind]\n", true, "", c_fnDefaults},
        {"plain key", "NumMatrices=1\n", true, "", [](P s) { return s.NumMatrices == 1; }},
        {"no final line break", "[x]\nNumLeafAngles=3", true, "", [](P s) { return s.NumLeafAngles == 3; }},
        {"blank-indented line is off", " NumMatrices=1\n\tMaxBendAngle=5\n", true, "", c_fnDefaults},
        {"spaced equals", "NumMatrices = 1\n", false, "Unrecognized token [line 1, 'NumMatrices = 1']\n",
         c_fnDefaults},
        {"no equals", "abc\n", false, "Unrecognized token [line 1, 'abc']\n", c_fnDefaults},
        {"keys are case-sensitive", "nummatrices=1\n", false, "Unrecognized token [line 1, 'nummatrices=1']\n",
         c_fnDefaults},
        {"skipped lines are counted", "[a]\n\n x\nMaxBendAngle=1\nbad\n", false,
         "Unrecognized token [line 5, 'bad']\n", c_fnDefaults},
        {"good lines are not applied when one fails", "MaxBendAngle=10\nbad\nNumMatrices=2\nworse\n", false,
         "Unrecognized token [line 2, 'bad']\nUnrecognized token [line 4, 'worse']\n", c_fnDefaults},
        {"float without a number", "MaxBendAngle=x\n", true, "", [](P s) { return s.MaxBendAngle == 0.0f; }},
        {"float with blanks and a tail", "GustsPerMinute=  12.5abc\n", true, "",
         [](P s) { return s.GustsPerMinute == 12.5f; }},
        {"count through atoi", "NumLeafAngles=3.9\nNumMatrices=x\n", true, "",
         [](P s) { return s.NumLeafAngles == 3 && s.NumMatrices == 0; }},
        {"later line wins", "MaxBendAngle=1\nMaxBendAngle=2\n", true, "",
         [](P s) { return s.MaxBendAngle == 2.0f; }},
        {"value keeps everything after the first equals", "RockAngles.low=7=8\n", true, "",
         [](P s) { return s.RockAngles.low == 7.0f; }},
        {"float beyond range", "MaxBendAngle=1e300\nGustsPerMinute=-1e300\n", true, "",
         [](P s) { return std::isinf(s.MaxBendAngle) && s.GustsPerMinute < 0 && std::isinf(s.GustsPerMinute); }},
        {"count beyond range saturates", "NumMatrices=4294967297\n", true, "",
         [](P s) { return s.NumMatrices == 2147483647; }},
        {"CRLF line ends", "MaxBendAngle=5\r\nabc\r\n", false, "Unrecognized token [line 2, 'abc']\n", c_fnDefaults},
        {"CRLF values", "MaxBendAngle=5\r\n\r\nNumMatrices=2\r\n", true, "",
         [](P s) { return s.MaxBendAngle == 5.0f && s.NumMatrices == 2; }},
        {"negative matrix count", "NumMatrices=-1\n", false,
         "NumMatrices must not be negative [line 1, 'NumMatrices=-1']\n", c_fnDefaults},
        {"negative leaf count", "MaxBendAngle=1\nNumLeafAngles=-2000000000\n", false,
         "NumLeafAngles must not be negative [line 2, 'NumLeafAngles=-2000000000']\n", c_fnDefaults},
        {"longest line", PaddedLine("MaxBendAngle=", 2046, "7") + "\n", true, "",
         [](P s) { return s.MaxBendAngle == 7.0f; }},
        {"longest line with CRLF", PaddedLine("MaxBendAngle=", 2046, "7") + "\r\n", true, "",
         [](P s) { return s.MaxBendAngle == 7.0f; }},
        {"too long a line is one bad line", PaddedLine("MaxBendAngle=", 2047, "7") + "\nNumMatrices=2\n", false,
         "Unrecognized token [line 1, '" + PaddedLine("MaxBendAngle=", 2047, "7").substr(0, 2046) + "']\n",
         c_fnDefaults},
        {"very long line then a bad one", std::string(100000, 'x') + "\nabc", false,
         "Unrecognized token [line 1, '" + std::string(2046, 'x') + "']\nUnrecognized token [line 2, 'abc']\n",
         c_fnDefaults},
        {"NUL inside a key", std::string("Max\0BendAngle=3\n", 16), false,
         "Unrecognized token [line 1, '" + std::string("Max\0BendAngle=3", 15) + "']\n", c_fnDefaults},
    };
}

TEST(ZephraFile, ParseCases)
{
    for (const SParseCase& sCase : ParseCases())
    {
        SCOPED_TRACE(sCase.m_pName);
        // File and wind are new for each case, so c_fnDefaults compares against constructor values
        // and not against what an earlier case loaded.
        CTempFile cFile(sCase.m_strContent);
        CZephra cWind;
        EXPECT_EQ(cWind.Load(cFile.Path()), sCase.m_bResult);
        EXPECT_EQ(cWind.GetParseMessages(), sCase.m_strMessages);
        // Bad content is not an open failure: its text goes to the parse messages and this one
        // stays empty.
        EXPECT_EQ(cWind.GetOpenFailure(), "");
        EXPECT_TRUE(sCase.m_fnCheck(cWind.GetParameters()));
    }
}

// Every one of the 49 keys lands in its own field, in the declared order.
TEST(ZephraFile, EveryKeyInOrder)
{
    const char* const apKeys[] = {
        "NumMatrices", "BendLowWind.p", "BendLowWind.i", "BendLowWind.d", "BendHighWind.p", "BendHighWind.i",
        "BendHighWind.d", "VibrationLowWind.p", "VibrationLowWind.i", "VibrationLowWind.d", "VibrationHighWind.p",
        "VibrationHighWind.i", "VibrationHighWind.d", "VibrationFrequency.low", "VibrationFrequency.high",
        "VibrationAngles.low", "VibrationAngles.high", "MaxBendAngle", "BranchStrengthExponent", "GustStrength.min",
        "GustStrength.max", "GustDuration.min", "GustDuration.max", "GustsPerMinute", "GustResponsiveness.p",
        "GustResponsiveness.i", "GustResponsiveness.d", "LeafStrengthExponent", "NumLeafAngles", "RockLowWind.p",
        "RockLowWind.i", "RockLowWind.d", "RustleLowWind.p", "RustleLowWind.i", "RustleLowWind.d",
        "RockHighWind.p", "RockHighWind.i", "RockHighWind.d", "RustleHighWind.p", "RustleHighWind.i",
        "RustleHighWind.d", "RockFrequency.low", "RockFrequency.high", "RustleFrequency.low",
        "RustleFrequency.high", "RockAngles.low", "RockAngles.high", "RustleAngles.low", "RustleAngles.high"};
    // The loops below use 48 and 49 as literals, so a changed key list has to stop the build here.
    static_assert(std::size(apKeys) == 49);

    // Written in reverse so that a table that follows the file order would show.
    std::string strContent;
    // Key i gets the value i + 1, so no two keys share a value and swapped fields show.
    for (int i = 48; i >= 0; --i)
        strContent += std::string(apKeys[i]) + "=" + std::to_string(i + 1) + "\n";
    CTempFile cFile(strContent);
    CZephra cWind;
    ASSERT_TRUE(cWind.Load(cFile.Path())) << cWind.GetParseMessages();

    const ZephraParams& sParams = cWind.GetParameters();
    unsigned char aucBlock[sizeof(ZephraParams)];
    // As bytes, field i can be read at offset 4 * i without its name. This holds only while the
    // block consists of 4-byte members, without gaps, in the order of apKeys.
    std::memcpy(aucBlock, &sParams, sizeof aucBlock);
    for (int i = 0; i < 49; ++i)
    {
        SCOPED_TRACE(apKeys[i]);
        // Entries 0 and 28 are NumMatrices and NumLeafAngles, which are ints; their bits read as a
        // float would not equal i + 1.
        if (i == 0 || i == 28)
        {
            int nValue = 0;
            std::memcpy(&nValue, aucBlock + 4 * i, 4);
            EXPECT_EQ(nValue, i + 1);
        }
        else
        {
            float fValue = 0.0f;
            std::memcpy(&fValue, aucBlock + 4 * i, 4);
            EXPECT_EQ(fValue, static_cast<float>(i + 1));
        }
    }
    // The gust controller takes its gains from the loaded block.
    EXPECT_EQ(cWind.GetGustController().m_dP, 25.0);
    // The gains are entries 24 to 26, hence 25 to 27, and they arrive without a call to
    // BuildControllers.
    EXPECT_EQ(cWind.GetGustController().m_dI, 26.0);
    EXPECT_EQ(cWind.GetGustController().m_dD, 27.0);
}

// The template that ships with windsim spells out exactly the defaults.
TEST(ZephraFile, TemplateIsTheDefaults)
{
    CZephra cWind;
    ASSERT_TRUE(cWind.Load(LUMERIA_SOURCE_DIR "/tools/windsim/Zephra_defaults.ini")) << cWind.GetParseMessages();
    // The bytes must match, so each decimal in the template has to parse to exactly the default's
    // float.
    EXPECT_TRUE(SameBlock(cWind.GetParameters(), ZephraParams{}));
}

TEST(ZephraFile, MissingFileKeepsParameters)
{
    // 12 differs from the default, so the checks below can tell kept parameters from reset ones.
    CTempFile cGood("MaxBendAngle=12\n");
    CZephra cWind;
    ASSERT_TRUE(cWind.Load(cGood.Path()));

    const std::string strMissing = cGood.Path() + ".missing";
    EXPECT_FALSE(cWind.Load(strMissing));
    EXPECT_EQ(cWind.GetOpenFailure(), "Failed to open '" + strMissing + "'");
    EXPECT_EQ(cWind.GetParseMessages(), "");
    EXPECT_EQ(cWind.GetParameters().MaxBendAngle, 12.0f);

    // A directory opens but cannot be read as text.
    EXPECT_FALSE(cWind.Load(std::filesystem::temp_directory_path().string()));
    EXPECT_EQ(cWind.GetParameters().MaxBendAngle, 12.0f);
    // The read failure is reported through the open failure text, so the caller still gets a
    // reason.
    EXPECT_FALSE(cWind.GetOpenFailure().empty());

    // A later good load clears both texts.
    ASSERT_TRUE(cWind.Load(cGood.Path()));
    EXPECT_EQ(cWind.GetOpenFailure(), "");
}

// A failed load leaves earlier parameters and controllers alone; Load never rebuilds.
TEST(ZephraFile, LoadDoesNotRebuild)
{
    CTempFile cFile("NumMatrices=2\nNumLeafAngles=3\n");
    CZephra cWind;
    cWind.BuildControllers();
    ASSERT_TRUE(cWind.Load(cFile.Path()));
    EXPECT_EQ(cWind.GetNumMatrices(), 2);
    // GetNumMatrices follows the parameters, now 2, while the arrays still hold the 4 built from
    // the defaults.
    EXPECT_EQ(cWind.GetNumBuiltMatrices(), 4);
    cWind.BuildControllers();
    EXPECT_EQ(cWind.GetNumBuiltMatrices(), 2);
    EXPECT_EQ(cWind.GetNumBuiltLeafAngles(), 3);
}

// The reader used on a stream appends to earlier messages and reports only its own.
TEST(ZephraFile, ReaderAppends)
{
    const char acText[] = "abc\nMaxBendAngle=3\n";
    // Mode "r" only reads, so the cast leads to no write into the const array. The - 1 drops the
    // terminating NUL, which would otherwise be read as a third line.
    std::FILE* pFile = fmemopen(const_cast<char*>(acText), sizeof acText - 1, "r");
    ASSERT_NE(pFile, nullptr);
    ZephraParams sParams;
    std::string strMessages = "earlier\n";
    EXPECT_FALSE(ReadZephraParams(pFile, sParams, strMessages));
    std::fclose(pFile);
    EXPECT_EQ(strMessages, "earlier\nUnrecognized token [line 1, 'abc']\n");
    EXPECT_EQ(sParams.MaxBendAngle, 3.0f);
}

} // namespace
