/*
 * Feeds short environment texts to the configuration parser and checks what it stored, echoed or
 * refused. ParseEnvironmentText installs a throwing handler, resets the configuration and parses,
 * so each text starts from the defaults. The results live in static state that the next parse
 * replaces, so a test reads the getters before it parses again. Texts that must fail are mostly
 * rows of two tables, one for exact messages and one for overlong tokens; those that must succeed
 * go through ParseOk, which hands back the echoed lines.
 */
#include "ConfigHarness.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace
{
using CF = CForestConfig;

struct SFatalCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* szName;
    const char* szText;
    // The plane message brings a line break of its own, so its shown text ends with two.
    const char* szMessage; // the message between "FATAL ERROR:\n" and the closing "\n"
};

class FatalParse : public testing::TestWithParam<SFatalCase>
{
};

// The number in a message counts entries, not lines of text. In "fog_end 5, # one, # two, nope 1"
// the key is entry 1, the comments are 2 and 3, and nope is 4. A comment marker is accepted only
// after a first key: as the first token of the text or of a section it is an unknown token. When
// shadow_res and shadow_low_res are both too small, as in the row with 8 and 4, shadow_res is the
// one reported.
TEST_P(FatalParse, EndsWithTheExactMessage)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SParseOutcome sOutcome = ParseEnvironmentText(GetParam().szText);
    // Both captures end before the first assertion, because a failed ASSERT leaves the test at
    // once and would leave them open for the next one.
    testing::internal::GetCapturedStdout();
    std::string strStderr = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sOutcome.m_strFatal.has_value());
    std::string strExpected = std::string("FATAL ERROR:\n") + GetParam().szMessage + "\n";
    EXPECT_EQ(*sOutcome.m_strFatal, strExpected);
    // The same text goes to standard error and to the handler, once and with nothing around it.
    EXPECT_EQ(strStderr, strExpected);
}

// The entry counter counts key-position tokens: keys, section keywords, end_ keywords and
// comment markers, never values.
INSTANTIATE_TEST_SUITE_P(
    Config, FatalParse,
    testing::Values(
        SFatalCase{"CommentAsFirstToken", "# hello\nfog_end 5\n", "Configuration File Error: unknown token [#] on line #1"},
        SFatalCase{"UnknownTopLevel", "fog_end 5\nfog_start 1\nbogus 3\n",
                   "Configuration File Error: unknown token [bogus] on line #3"},
        SFatalCase{"KeysAreCaseSensitive", "fog_end 5\nFog_end 5\n",
                   "Configuration File Error: unknown token [Fog_end] on line #2"},
        SFatalCase{"CommentsCount", "fog_end 5\n# one\n# two\nnope 1\n",
                   "Configuration File Error: unknown token [nope] on line #4"},
        SFatalCase{"NotANumberMidFile", "fog_end 5\ngrass_density lots\nfog_start 3\n",
                   "Configuration File Error: [value could not be read] on line #2"},
        SFatalCase{"NegativeCount", "fog_end 5\nobject_count -5\n",
                   "Configuration File Error: [value out of range] on line #2"},
        SFatalCase{"CountAboveThirtyTwoBits", "shadow_res 4294967296\n",
                   "Configuration File Error: [value out of range] on line #1"},
        SFatalCase{"BoolIsADigit", "look_at_sun true\nfog_end 5\n",
                   "Configuration File Error: [value could not be read] on line #1"},
        SFatalCase{"BoolOnlyZeroOrOne", "look_at_sun 2\nfog_end 5\n",
                   "Configuration File Error: [value could not be read] on line #1"},
        SFatalCase{"FirstKeyOfSectionIsNotACommentCheck", "begin_tree\n# c\nend_tree\n",
                   "Configuration File Error: unknown tree token [#] on line #2"},
        SFatalCase{"UnknownTreeKey", "begin_tree\nfreq 1\nheight 4\nend_tree\n",
                   "Configuration File Error: unknown tree token [height] on line #3"},
        SFatalCase{"UnknownBladeKey", "begin_blade\nwidth 1\nend_blade\n",
                   "Configuration File Error: unknown blade token [width] on line #2"},
        SFatalCase{"UnknownPlane", "begin_blade\nplacement map.tga purple\nend_blade\n",
                   "unknown plane [purple] on line #2\n"},
        SFatalCase{"UnknownMeshKey", "begin_mesh\nfrequency 1\nlods 3\nend_mesh\n",
                   "Configuration File Error: unknown mesh token [lods] on line #3"},
        SFatalCase{"UnknownSpecialAudioKey", "begin_special_audio\nvolume 1\nend_special_audio\n",
                   "Configuration File Error: unknown special audio token [volume] on line #2"},
        SFatalCase{"UnknownHelicopterKey", "begin_helicopter\nwings 2\nend_helicopter\n",
                   "Configuration File Error: unknown helicopter token [wings] on line #2"},
        SFatalCase{"SectionKeyAtTopLevel", "freq 1\n", "Configuration File Error: unknown token [freq] on line #1"},
        SFatalCase{"LightmapBelowSixteen", "shadow_res 8\nshadow_low_res 4\n",
                   "Configuration File Error: shadow_res is 8; a lightmap needs at least 16 pixels"},
        SFatalCase{"LowResCellOfZero", "shadow_low_res 0\n",
                   "Configuration File Error: shadow_low_res is 0; a low-resolution cell needs at least 1 pixel"},
        SFatalCase{"LowResAboveLightmap", "shadow_res 64\nshadow_low_res 128\n",
                   "Configuration File Error: shadow_low_res (128) is above shadow_res (64)"},
        SFatalCase{"TerrainLodDistanceOfZero", "terrain_lod_distance 0\n",
                   "Configuration File Error: terrain_lod_distance is 0; it must be above 0"},
        SFatalCase{"TerrainLodDistanceNegative", "terrain_lod_distance -500\n",
                   "Configuration File Error: terrain_lod_distance is -500; it must be above 0"}),
    [](const testing::TestParamInfo<SFatalCase>& info) { return info.param.szName; });

// Parses a text that must succeed and returns what the parser printed to standard output.
std::string ParseOk(const std::string& strText)
{
    testing::internal::CaptureStdout();
    SParseOutcome sOutcome = ParseEnvironmentText(strText);
    // The capture ends before the check, so that a failure report from Google Test is printed and
    // not swallowed.
    std::string strOut = testing::internal::GetCapturedStdout();
    // The message after << is evaluated only when the check fails, and then the optional holds a
    // text, so reading it is valid.
    EXPECT_FALSE(sOutcome.m_strFatal.has_value()) << *sOutcome.m_strFatal;
    return strOut;
}

TEST(ForestConfig, EmptyFileKeepsEveryDefault)
{
    EXPECT_EQ(ParseOk(""), "forest config SUCCESS!\n");
    EXPECT_EQ(CF::DataDir(), "");
    EXPECT_FLOAT_EQ(CF::Tex1Repeat(), 400.0f);
    EXPECT_FLOAT_EQ(CF::GrassDensity(), 15000.0f);
    EXPECT_FLOAT_EQ(CF::GlobalAmbient(), 0.3f);
    // -1 marks a fog start that was not given; the loader later puts a distance in its place.
    EXPECT_FLOAT_EQ(CF::FogStart(), -1.0f);
    EXPECT_EQ(CF::ShadowRes(), 512u);
    EXPECT_EQ(CF::ObjectCount(), 100000u);
    EXPECT_FLOAT_EQ(CF::TotalArea(), 150.0f);
    // This default stands at 255, while the fog colour is kept as 0 to 1.
    EXPECT_FLOAT_EQ(CF::LoadingbarColor()[0], 255.0f);
    EXPECT_TRUE(CF::LookAtSun());
    EXPECT_FLOAT_EQ(CF::TreeAudioMinmax()[1], 400.0f);
    // The helicopter record exists even when the text has no helicopter section.
    EXPECT_EQ(CF::HelicopterData()->m_strAudioFilename, "/audio/chopper.wav");
    EXPECT_TRUE(CF::TreeSpecs().empty());
}

TEST(ForestConfig, CountsReadTheirWholeRange)
{
    // 4294967295 is the largest 32-bit count; one more is a fatal error in the table above. A
    // leading plus sign is accepted, and the last value needs no line break after it.
    ParseOk("object_count 4294967295\nshadow_res +64\ntree_audio_num_sources 0");
    EXPECT_EQ(CF::ObjectCount(), 4294967295u);
    EXPECT_EQ(CF::ShadowRes(), 64u);
    EXPECT_EQ(CF::TreeAudioNumSources(), 0u);
}

// A value that cannot be read is fatal in the middle of a text, but not when the text simply ends.
// Here 51 / 255 = 0.2 and 102 / 255 = 0.4 are stored, and blue keeps its default of 1.
TEST(ForestConfig, EndOfFileInsideAValueKeepsWhatWasRead)
{
    ParseOk("fog_color 51 102");
    EXPECT_FLOAT_EQ(CF::FogColor()[0], 0.2f);
    EXPECT_FLOAT_EQ(CF::FogColor()[1], 0.4f);
    EXPECT_FLOAT_EQ(CF::FogColor()[2], 1.0f);
}

TEST(ForestConfig, CommentDiscardsOnlyTheRestOfItsLine)
{
    // The fog_start 9 inside the comment must not replace the 3 read before it, and reading must
    // go on with the next line.
    ParseOk("fog_start 3\nfog_end 700 # far away fog_start 9\nvisibility 2\n");
    EXPECT_FLOAT_EQ(CF::FogEnd(), 700.0f);
    EXPECT_FLOAT_EQ(CF::FogStart(), 3.0f);
    EXPECT_FLOAT_EQ(CF::Visibility(), 2.0f);
}

// Covers the values that are stored in another form than they are written.
TEST(ForestConfig, ConversionsWhileReading)
{
    ParseOk("light_dir 1 5 1\nfog_color 255 0 127.5\ngrass_blend 7\n"
            "begin_tree\nmax_slope 45\nend_tree\n"
            "begin_tree\nsink 2\nmanipulate_frond_normals 0\nend_tree\n");
    // The middle number is dropped before the length is taken: 1 5 1 becomes 1 0 1, and each side
    // is divided by the square root of 2.
    EXPECT_NEAR(CF::LightDir()[0], 0.70710678f, 1e-6f);
    EXPECT_EQ(CF::LightDir()[1], 0.0f);
    EXPECT_NEAR(CF::LightDir()[2], 0.70710678f, 1e-6f);
    EXPECT_FLOAT_EQ(CF::FogColor()[0], 1.0f);
    EXPECT_FLOAT_EQ(CF::FogColor()[2], 0.5f);
    // Any tested number but 0 or 1 would be refused for look_at_sun, yet grass_blend takes 7 as
    // true: the two keys are read differently.
    EXPECT_TRUE(CF::GrassBlend());
    ASSERT_EQ(CF::TreeSpecs().size(), 2u);
    // Slopes are written in degrees and stored in radians, so 45 becomes about 0.785.
    EXPECT_FLOAT_EQ(CF::TreeSpecs()[0].m_fMaxSlope, 45.0f * 0.017453292f);
    // A sink of 0.25 is there without the key, and a given sink is added to it: 2 becomes 2.25 in
    // the second tree.
    EXPECT_FLOAT_EQ(CF::TreeSpecs()[0].m_fSink, 0.25f);
    // The second tree starts from the defaults and does not inherit the 45 degrees of the first;
    // 1.57 is nearly a right angle.
    EXPECT_FLOAT_EQ(CF::TreeSpecs()[1].m_fMaxSlope, 1.57f);
    EXPECT_FLOAT_EQ(CF::TreeSpecs()[1].m_fSink, 2.25f);
    EXPECT_FALSE(CF::TreeSpecs()[1].m_bManipulateFrondNormals);
}

// The square of 3e25 is 9e50, far above the largest float of about 3.4e38. A length computed in
// float would be infinite and turn the direction into zeros.
TEST(ForestConfig, LargeLightDirectionIsStillNormalised)
{
    ParseOk("light_dir 3e25 1 -3e25\n");
    EXPECT_NEAR(CF::LightDir()[0], 0.70710678f, 1e-6f);
    EXPECT_EQ(CF::LightDir()[1], 0.0f);
    EXPECT_NEAR(CF::LightDir()[2], -0.70710678f, 1e-6f);
}

// With the middle number dropped nothing is left, and dividing by a length of 0 would give NaN.
TEST(ForestConfig, ZeroLightDirectionStaysZero)
{
    ParseOk("light_dir 0 1 0\n");
    EXPECT_EQ(CF::LightDir()[0], 0.0f);
    EXPECT_EQ(CF::LightDir()[1], 0.0f);
    EXPECT_EQ(CF::LightDir()[2], 0.0f);
}

// Echo lines follow the order of the text, one for each finished section, and show defaults for
// keys left out: the fir has a lowest elevation of 0, and the owl gets 10, 1000 and 5000.
TEST(ForestConfig, RecordsTotalsAndEchoLines)
{
    std::string strOut = ParseOk(
        "data_dir /data\n"
        "begin_tree\nfilename oak.vrd\nfreq 2\nmin_elev 5\nmax_elev 900\nend_tree\n"
        "begin_tree\nfilename fir.vrd\nfreq 0.5\nmax_elev 100\nend_tree\n"
        "begin_blade\ntexcoords 0 1 2 3\nsize 4 5 6 7\nfreq 3\nsway 0.5\nplacement grass.tga alpha\nend_blade\n"
        "begin_mesh\nlod_filename far.kel 500\nlod_filename near.kel 100\nfrequency 1.5\nscale 0.5 2\nend_mesh\n"
        "begin_special_audio\nfilename /audio/owl.wav\nprobability 0.1\nend_special_audio\n");
    EXPECT_EQ(strOut,
              "data dir: [/data]\n"
              "tree oak.vrd 2 5 900\n"
              "tree fir.vrd 0.5 0 100\n"
              "blade -- \n\ttcs: 0 1 2 3\n\tsizes: 4 5 6 7\n\tfreq: 3, sway: 0.5\n"
              "mesh { lod0:(near.kel, dist:100)  lod1:(far.kel, dist:500) } 1.5 0.5 2\n"
              "special audio /audio/owl.wav 10 1000 0.1 5000\n"
              "forest config SUCCESS!\n");
    // Totals add up the frequencies of one kind: 2 + 0.5 for the two trees.
    EXPECT_FLOAT_EQ(CF::TreeFrequencyTotal(), 2.5f);
    EXPECT_FLOAT_EQ(CF::BladeFrequencyTotal(), 3.0f);
    EXPECT_FLOAT_EQ(CF::MeshFrequencyTotal(), 1.5f);
    const SBladeSpec& sBlade = CF::BladeSpecs().at(0);
    // The echo shows the four numbers as written, but the last two are stored swapped: 0 1 2 3
    // becomes 0 1 3 2.
    EXPECT_EQ(sBlade.m_afTexCoords, (std::array<float, 4>{0, 1, 3, 2}));
    // The plane name alpha is stored as index 3.
    EXPECT_EQ(sBlade.m_nPlacementPlane, 3);
    const SMeshSpec& sMesh = CF::MeshSpecs().at(0);
    // Levels of detail are sorted by distance, nearest first, although the text names the far one
    // first.
    EXPECT_EQ(sMesh.m_vLods[0].m_strFilename, "near.kel");
    // A mesh without elevation keys fits every height, unlike a tree, whose limits are both 0 by
    // default.
    EXPECT_EQ(sMesh.m_fMinElevation, -FLT_MAX);
    EXPECT_EQ(sMesh.m_fMaxElevation, FLT_MAX);
    EXPECT_FLOAT_EQ(CF::SpecialAudioSpecs().at(0).m_fMinDistanceFromListener, 10.0f);
}

// Later sections append their parts to the same record and keep those already there. These
// sections print no echo line.
TEST(ForestConfig, HelicopterSectionsAddToOneRecord)
{
    std::string strOut = ParseOk("begin_helicopter\nbody body.kel 1 2 3\nrotor rotor.kel 0 0 4 1\nend_helicopter\n"
                                 "begin_helicopter\nbody glass.kel 0 0 0\ntailrotor tail.kel 0 -9 2 0\n"
                                 "audio_minmax 50 5000\nend_helicopter\n");
    EXPECT_EQ(strOut, "forest config SUCCESS!\n");
    const SHelicopterData* pHeli = CF::HelicopterData();
    ASSERT_EQ(pHeli->m_vBody.size(), 2u);
    EXPECT_EQ(pHeli->m_vBody[1].m_strFilename, "glass.kel");
    EXPECT_FLOAT_EQ(pHeli->m_vBody[0].m_afOffset[2], 3.0f);
    ASSERT_EQ(pHeli->m_vRotor.size(), 1u);
    // The number after the three offsets is the sphere mapping switch: 1 for the rotor, 0 for the
    // tail rotor.
    EXPECT_TRUE(pHeli->m_vRotor[0].m_bSphereMapped);
    ASSERT_EQ(pHeli->m_vTailRotor.size(), 1u);
    EXPECT_FALSE(pHeli->m_vTailRotor[0].m_bSphereMapped);
    EXPECT_FLOAT_EQ(pHeli->m_fAudioMax, 5000.0f);
}

// A section is stored and echoed only at its end keyword. Without one the tree vanishes with no
// error, while keys read before the section keep their values.
TEST(ForestConfig, SectionCutOffByEndOfFileIsDropped)
{
    EXPECT_EQ(ParseOk("fog_end 5\nbegin_tree\nfilename a.vrd\nfreq 1\n"), "forest config SUCCESS!\n");
    EXPECT_TRUE(CF::TreeSpecs().empty());
    EXPECT_FLOAT_EQ(CF::FogEnd(), 5.0f);
}

// Tokens are capped so that an endless word cannot fill memory; the cap is reported with
// the entry counter, whatever the token's position.
struct SLongTokenCase
{
    const char* szName;
    // A std::string and not a C string, since one row holds zero bytes, at which a C string would
    // end.
    std::string strText;
    const char* szMessage;
};

// Google Test finds this by the type's namespace and uses it to print the parameter; without it,
// test listings and failures could show the raw contents of the struct.
void PrintTo(const SLongTokenCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class LongTokenParse : public testing::TestWithParam<SLongTokenCase>
{
};

// The cap holds for keys, text values, numbers and values inside sections alike. The row with
// 70000 digits must fail for its length, before its size as a number matters, and zero bytes count
// as part of a token because they are not white space.
TEST_P(LongTokenParse, FailsAtTheCapWithTheLineNumber)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SParseOutcome sOutcome = ParseEnvironmentText(GetParam().strText);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sOutcome.m_strFatal.has_value());
    EXPECT_EQ(*sOutcome.m_strFatal, std::string("FATAL ERROR:\n") + GetParam().szMessage + "\n");
}

// One byte above the cap of 65536, the shortest token that must fail.
const std::string c_strCapPlusOne(65537, 'a');
INSTANTIATE_TEST_SUITE_P(
    Config, LongTokenParse,
    testing::Values(
        SLongTokenCase{"Key", c_strCapPlusOne, "Configuration File Error: [token longer than 65536 bytes] on line #1"},
        SLongTokenCase{"StringValue", "fog_end 5\ndata_dir " + c_strCapPlusOne + "\n",
                       "Configuration File Error: [token longer than 65536 bytes] on line #2"},
        SLongTokenCase{"Number", "fog_end 5\nfog_start 3\ngrass_density " + std::string(70000, '1'),
                       "Configuration File Error: [token longer than 65536 bytes] on line #3"},
        SLongTokenCase{"SectionValue", "begin_tree\nfilename " + std::string(70000, '\0') + "\nend_tree\n",
                       "Configuration File Error: [token longer than 65536 bytes] on line #2"}),
    [](const testing::TestParamInfo<SLongTokenCase>& info) { return info.param.szName; });

// Exactly at the cap the token is kept whole, and the key after it is still read normally.
TEST(ForestConfig, TokenAtTheCapIsKept)
{
    std::string strDir(65536, 'd');
    ParseOk("data_dir " + strDir + "\nfog_end 4\n");
    EXPECT_EQ(CF::DataDir(), strDir);
    EXPECT_FLOAT_EQ(CF::FogEnd(), 4.0f);
}

TEST(ForestConfig, EndlessFileFailsInsteadOfGrowing)
{
    // Load is called directly here, so the test must install the throwing handler itself.
    SetFatalErrorHandler([](const std::string& strShown) { throw SFatalErrorException{strShown}; });
    testing::internal::CaptureStderr();
    std::string strFatal;
    try
    {
        // /dev/zero gives zero bytes without end and no white space, so the first token never
        // finishes and only the cap stops the reading.
        CF::Load("/dev/zero");
    }
    catch (const SFatalErrorException& e)
    {
        strFatal = e.m_strText;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(strFatal, "FATAL ERROR:\nConfiguration File Error: [token longer than 65536 bytes] on line #1\n");
}

// Control characters of a bad file reach the terminal escaped; the stored value keeps
// its bytes.
TEST(ForestConfig, ControlCharactersAreEchoedEscaped)
{
    std::string strOut = ParseOk(std::string("data_dir /d\x07t\x1b[2Ja\n") +
                                 "begin_tree\nfilename oak\x7f.vrd\nend_tree\n"
                                 "begin_mesh\nlod_filename r\x01.kel 5\nend_mesh\n");
    // Each control byte, 0x7f included, is printed as a backslash, an x and two hex digits. The
    // zeros and ones are the defaults of keys left out.
    EXPECT_EQ(strOut, "data dir: [/d\\x07t\\x1b[2Ja]\n"
                      "tree oak\\x7f.vrd 0 0 0\n"
                      "mesh { lod0:(r\\x01.kel, dist:5) } 0 1 1\n"
                      "forest config SUCCESS!\n");
    EXPECT_EQ(CF::DataDir(), "/d\x07t\x1b[2Ja");
}

// The zero byte in the second text needs a string with an explicit length, or the text would end
// inside the key. In the third the literal is split before the d, because d is a hex digit and
// would otherwise be read as part of the escape.
TEST(ForestConfig, ControlCharactersInFatalMessagesAreEscaped)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    struct
    {
        std::string strText;
        const char* szMessage;
    } aCases[] = {
        {"fog_end 5\n\x1b]0;owned\x07 1\n", "Configuration File Error: unknown token [\\x1b]0;owned\\x07] on line #2"},
        {std::string("begin_tree\nfile\0name x\nend_tree\n", 29),
         "Configuration File Error: unknown tree token [file\\x00name] on line #2"},
        {"begin_blade\nplacement a.tga re\x1b" "d\nend_blade\n", "unknown plane [re\\x1bd] on line #2\n"},
    };
    for (const auto& sCase : aCases)
    {
        SParseOutcome sOutcome = ParseEnvironmentText(sCase.strText);
        ASSERT_TRUE(sOutcome.m_strFatal.has_value()) << sCase.szMessage;
        EXPECT_EQ(*sOutcome.m_strFatal, std::string("FATAL ERROR:\n") + sCase.szMessage + "\n");
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

// A number is read from the front of its token; the rest is the next token, as with
// formatted extraction from the stream.
TEST(ForestConfig, NumberFollowedByTextInOneToken)
{
    // 700 is read and "#note" becomes the next token, which is taken as a comment. In "102-" the
    // lone minus is no number, but the text ends there, so the colours read so far are kept.
    ParseOk("fog_end 700#note\nfog_start 3\nfog_color 51 102-");
    EXPECT_FLOAT_EQ(CF::FogEnd(), 700.0f);
    EXPECT_FLOAT_EQ(CF::FogStart(), 3.0f);
    EXPECT_FLOAT_EQ(CF::FogColor()[1], 0.4f);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SParseOutcome sOutcome = ParseEnvironmentText("fog_end 5abc\n");
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sOutcome.m_strFatal.has_value());
    // The text has one line, yet the message says 2: fog_end is the first entry and the leftover
    // abc the second.
    EXPECT_EQ(*sOutcome.m_strFatal, "FATAL ERROR:\nConfiguration File Error: unknown token [abc] on line #2\n");
}

// Lightmap sizes at their limits pass; a sun without a slope is reported, not changed.
TEST(ForestConfig, LightmapLimitsAndSunWarning)
{
    ClearWarnings();
    // Both limits are inclusive: 16 is the smallest lightmap, and a low-resolution cell may be as
    // large as the lightmap.
    ParseOk("shadow_res 16\nshadow_low_res 16\n");
    EXPECT_EQ(CF::ShadowRes(), 16u);
    EXPECT_TRUE(GetWarnings().empty());
    struct
    {
        const char* szText;
        // The warning comes when x or z is 0 or when the two cancel out, as in 1 and -1. The
        // middle number plays no part: -3 9 2 passes, since -3 + 2 is not 0.
        bool bWarned;
    } aCases[] = {{"light_dir 1 0 1\n", false}, {"light_dir 0 0 1\n", true}, {"light_dir 0 1 0\n", true},
                  {"light_dir 1 0 0\n", true},  {"light_dir 1 0 -1\n", true}, {"light_dir -3 9 2\n", false}};
    for (const auto& c : aCases)
    {
        // The list is shared by the whole process, so it is emptied to count this case's warnings
        // alone.
        ClearWarnings();
        ParseOk(c.szText);
        // One warning at most, even for 0 1 0, where x and z are both 0.
        ASSERT_EQ(GetWarnings().size(), c.bWarned ? 1u : 0u) << c.szText;
        if (c.bWarned)
        {
            EXPECT_EQ(GetWarnings()[0].rfind("light_dir gives the sun direction (", 0), 0u) << GetWarnings()[0];
        }
    }
    ParseOk("light_dir 0 1 0\n");
    EXPECT_EQ(CF::LightDir()[0], 0.0f); // a zero direction stays zero
    ClearWarnings();
}

// Load returns false for a file it cannot open and raises no fatal error itself, unlike an error
// in the contents.
TEST(ForestConfig, MissingFileIsReportedToTheCaller)
{
    EXPECT_FALSE(CF::Load("/nonexistent/dir/forest.env"));
}
}
