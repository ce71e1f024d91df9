// Every documented key of the environment file, fed with a value unlike its default in
// one file and read back through its accessor: a key the parser lost keeps its default.

#include "app/ConfigHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
using CF = CForestConfig;

// Two tables drive one test: a row holds a key, the text written after it, a function that reads
// the value back and the value expected. EnvironmentWithEveryKey joins both tables into one
// environment text, ParseEnvironmentText parses it, and the test compares what the accessors
// return. The Numbers overloads turn a float, an unsigned, a bool or an array into a vector of
// floats, so accessors of different types fit one table. The configuration is static, which is why
// the test resets it at both ends.
std::vector<float> Numbers(float f)
{
    return {f};
}
// Whole numbers up to 2^24 survive the trip through float, so counts such as 1094 compare exactly.
std::vector<float> Numbers(unsigned ui)
{
    return {static_cast<float>(ui)};
}
// Needed as an overload of its own: a bool converts equally well to float and to unsigned, and the
// call would be ambiguous without it.
std::vector<float> Numbers(bool b)
{
    return {b ? 1.0f : 0.0f};
}
// The size is deduced from the accessor's array, so the pair of tree_audio_minmax and the triple
// of fog_color share this code.
template <std::size_t N>
std::vector<float> Numbers(const std::array<float, N>& af)
{
    return {af.begin(), af.end()};
}

struct STextKey
{
    const char* szKey;
    const char* szText;
    // A function rather than a value, because the table is built before the parse and the accessor
    // has to be called after it.
    std::function<std::string()> fnRead;
    const char* szExpected;
};

struct SNumberKey
{
    const char* szKey;
    const char* szText;
    std::function<std::vector<float>()> fnRead;
    // For example 51 / 255 gives 0.2 for fog_color. The light_dir "3 9 -4" loses its middle value,
    // and 3 and -4 divided by their length 5 give 0.6 and -0.8.
    std::vector<float> vExpected; // after the reader's conversion (colour /255, direction)
};

// Each value is its key with "v_" in front, so a key stored under a neighbour's accessor fails and
// the message shows whose value arrived. The data_dir comes back as written, since plain text has
// no folder to resolve against.
const std::vector<STextKey> c_vTextKeys = {
    {"data_dir", "v_data_dir", [] { return CF::DataDir(); }, "v_data_dir"},
    {"tex1_filename", "v_tex1_filename", [] { return CF::Tex1Filename(); }, "v_tex1_filename"},
    {"tex2_filename", "v_tex2_filename", [] { return CF::Tex2Filename(); }, "v_tex2_filename"},
    {"tex3_filename", "v_tex3_filename", [] { return CF::Tex3Filename(); }, "v_tex3_filename"},
    {"grass_texture", "v_grass_texture", [] { return CF::GrassTexture(); }, "v_grass_texture"},
    {"skybox_top", "v_skybox_top", [] { return CF::SkyboxTop(); }, "v_skybox_top"},
    {"skybox_wrap", "v_skybox_wrap", [] { return CF::SkyboxWrap(); }, "v_skybox_wrap"},
    {"global_audio_filename", "v_global_audio_filename", [] { return CF::GlobalAudioFilename(); },
     "v_global_audio_filename"},
    {"tree_audio_filename", "v_tree_audio_filename", [] { return CF::TreeAudioFilename(); }, "v_tree_audio_filename"},
};

// The rows expect different values, so two swapped keys cannot pass for each other. Fractions of
// .25 and .5 are exact in a float and would expose a reader that cuts to whole numbers. The two
// switches work the other way round: grass_blend turns 7 into true, and look_at_sun is set to 0,
// so its default has to be true for the check of the defaults to hold.
const std::vector<SNumberKey> c_vNumberKeys = {
    {"tex1_repeat", "53.25", [] { return Numbers(CF::Tex1Repeat()); }, {53.25f}},
    {"tex2_repeat", "54.25", [] { return Numbers(CF::Tex2Repeat()); }, {54.25f}},
    {"tex3_repeat", "55.25", [] { return Numbers(CF::Tex3Repeat()); }, {55.25f}},
    {"detail1_repeat", "56.25", [] { return Numbers(CF::Detail1Repeat()); }, {56.25f}},
    {"detail2_repeat", "57.25", [] { return Numbers(CF::Detail2Repeat()); }, {57.25f}},
    {"grass_density", "58.25", [] { return Numbers(CF::GrassDensity()); }, {58.25f}},
    {"grass_far_lod", "59.25", [] { return Numbers(CF::GrassFarLod()); }, {59.25f}},
    {"grass_fade_lod", "60.25", [] { return Numbers(CF::GrassFadeLod()); }, {60.25f}},
    {"grass_blend", "7", [] { return Numbers(CF::GrassBlend()); }, {1.0f}},
    {"global_ambient", "62.25", [] { return Numbers(CF::GlobalAmbient()); }, {62.25f}},
    {"grass_saturation", "63.25", [] { return Numbers(CF::GrassSaturation()); }, {63.25f}},
    {"terrain_saturation", "64.25", [] { return Numbers(CF::TerrainSaturation()); }, {64.25f}},
    {"branch_saturation", "65.25", [] { return Numbers(CF::BranchSaturation()); }, {65.25f}},
    {"frond_saturation", "66.25", [] { return Numbers(CF::FrondSaturation()); }, {66.25f}},
    {"leaf_saturation", "67.25", [] { return Numbers(CF::LeafSaturation()); }, {67.25f}},
    {"billboard_saturation", "68.25", [] { return Numbers(CF::BillboardSaturation()); }, {68.25f}},
    {"global_saturation", "69.25", [] { return Numbers(CF::GlobalSaturation()); }, {69.25f}},
    {"fog_color", "51 102 204", [] { return Numbers(CF::FogColor()); }, {0.2f, 0.4f, 0.8f}},
    {"fog_start", "71.25", [] { return Numbers(CF::FogStart()); }, {71.25f}},
    {"fog_end", "72.25", [] { return Numbers(CF::FogEnd()); }, {72.25f}},
    {"fog_height_multiplier", "73.25", [] { return Numbers(CF::FogHeightMultiplier()); }, {73.25f}},
    {"light_dir", "3 9 -4", [] { return Numbers(CF::LightDir()); }, {0.6f, 0.0f, -0.8f}},
    {"shadow_res", "1075", [] { return Numbers(CF::ShadowRes()); }, {1075.0f}},
    {"shadow_low_res", "1074", [] { return Numbers(CF::ShadowLowRes()); }, {1074.0f}},
    {"lens_flare_main_size", "77.25", [] { return Numbers(CF::LensFlareMainSize()); }, {77.25f}},
    {"lens_flare_glow_size", "78.25", [] { return Numbers(CF::LensFlareGlowSize()); }, {78.25f}},
    {"lens_flare_occlusion_size", "79.25", [] { return Numbers(CF::LensFlareOcclusionSize()); }, {79.25f}},
    {"lens_flare_glow_color",
     "80.5 81.5 82.5",
     [] { return Numbers(CF::LensFlareGlowColor()); },
     {80.5f, 81.5f, 82.5f}},
    {"lens_flare_max_brightness", "81.25", [] { return Numbers(CF::LensFlareMaxBrightness()); }, {81.25f}},
    {"lens_flare_max_glow_brightness", "82.25", [] { return Numbers(CF::LensFlareMaxGlowBrightness()); }, {82.25f}},
    {"loadingbar_left", "83.25", [] { return Numbers(CF::LoadingbarLeft()); }, {83.25f}},
    {"loadingbar_right", "84.25", [] { return Numbers(CF::LoadingbarRight()); }, {84.25f}},
    {"loadingbar_color", "85.5 86.5 87.5", [] { return Numbers(CF::LoadingbarColor()); }, {85.5f, 86.5f, 87.5f}},
    {"object_count", "1086", [] { return Numbers(CF::ObjectCount()); }, {1086.0f}},
    {"total_area", "87.25", [] { return Numbers(CF::TotalArea()); }, {87.25f}},
    {"terrain_height", "88.25", [] { return Numbers(CF::TerrainHeight()); }, {88.25f}},
    {"visibility", "89.25", [] { return Numbers(CF::Visibility()); }, {89.25f}},
    {"min_spacing", "90.25", [] { return Numbers(CF::MinSpacing()); }, {90.25f}},
    {"far_lod_plane", "91.25", [] { return Numbers(CF::FarLodPlane()); }, {91.25f}},
    {"mesh_cutoff", "92.25", [] { return Numbers(CF::MeshCutoff()); }, {92.25f}},
    {"terrain_lod_distance", "93.25", [] { return Numbers(CF::TerrainLodDistance()); }, {93.25f}},
    {"look_at_sun", "0", [] { return Numbers(CF::LookAtSun()); }, {0.0f}},
    {"tree_audio_num_sources", "1094", [] { return Numbers(CF::TreeAudioNumSources()); }, {1094.0f}},
    {"tree_audio_minmax", "95.5 96.5", [] { return Numbers(CF::TreeAudioMinmax()); }, {95.5f, 96.5f}},
};

// Writes one "key value" line per row, such as "fog_color 51 102 204". A new row in either table
// is thereby parsed and checked with no change to the test.
std::string EnvironmentWithEveryKey()
{
    std::string strText;
    for (const STextKey& sKey : c_vTextKeys)
        strText += std::string(sKey.szKey) + " " + sKey.szText + "\n";
    for (const SNumberKey& sKey : c_vNumberKeys)
        strText += std::string(sKey.szKey) + " " + sKey.szText + "\n";
    return strText;
}

} // namespace

TEST(ForestConfigKeys, EveryDocumentedKeyIsReadIntoItsAccessor)
{
    // The values are not the defaults, or a lost key would pass unnoticed.
    CF::Reset();
    for (const STextKey& sKey : c_vTextKeys)
        EXPECT_NE(sKey.fnRead(), sKey.szExpected) << sKey.szKey << " defaults to the test value";
    for (const SNumberKey& sKey : c_vNumberKeys)
        EXPECT_NE(sKey.fnRead(), sKey.vExpected) << sKey.szKey << " defaults to the test value";

    // Whatever the parse prints is swallowed. The capture ends before the first assertion on the
    // outcome, so a failure message still reaches the console.
    testing::internal::CaptureStdout();
    const SParseOutcome sOutcome = ParseEnvironmentText(EnvironmentWithEveryKey());
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(sOutcome.m_strFatal) << *sOutcome.m_strFatal;

    for (const STextKey& sKey : c_vTextKeys)
        EXPECT_EQ(sKey.fnRead(), sKey.szExpected) << sKey.szKey;
    for (const SNumberKey& sKey : c_vNumberKeys)
    {
        const std::vector<float> vRead = sKey.fnRead();
        // The sizes must agree before the loop, which indexes the expected values by the length of
        // those read.
        ASSERT_EQ(vRead.size(), sKey.vExpected.size()) << sKey.szKey;
        // The tolerance is for the rounding of the division by 255 and of the normalised
        // direction.
        for (std::size_t i = 0; i < vRead.size(); ++i)
            EXPECT_NEAR(vRead[i], sKey.vExpected[i], 1e-6f) << sKey.szKey << "[" << i << "]";
    }
    // Other tests in the same process find the defaults again.
    CF::Reset();
}
