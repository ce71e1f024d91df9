#pragma once
// The process-wide parsed environment file: defaults from program start, overwritten by
// CForestConfig::Load, read through static accessors everywhere else.

#include <array>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <vector>

struct STreeSpec
{
    std::string m_strFilename;
    float m_fFrequency = 0.0f;
    float m_fMinElevation = 0.0f;
    float m_fMaxElevation = 0.0f;
    float m_fSpacing = 0.0f;
    bool m_bBackfaceCulling = true;
    float m_fMaxSlope = 1.57f; // radians
    float m_fSink = 0.0f;      // 0.25 added when the section ends
    bool m_bManipulateFrondNormals = true;
};

struct SBladeSpec
{
    std::array<float, 4> m_afTexCoords{}; // slots 0, 1, 3, 2 in file order
    std::array<float, 4> m_afSizes{};
    float m_fFrequency = 0.0f;
    float m_fSway = 0.0f;
    std::string m_strPlacementImage;
    int m_nPlacementPlane = 0; // 0 red, 1 green, 2 blue, 3 alpha
};

struct SMeshLod
{
    std::string m_strFilename;
    float m_fDistance = 0.0f;
};

struct SMeshSpec
{
    std::vector<SMeshLod> m_vLods; // ascending switch distance
    float m_fFrequency = 0.0f;
    float m_fScaleMin = 1.0f;
    float m_fScaleMax = 1.0f;
    float m_fMinElevation;
    float m_fMaxElevation;
    float m_fSpacing = 0.0f;
    float m_fSaturation = 1.0f;
    float m_fMaxSlope = 1.57f; // radians
    SMeshSpec();
};

struct SSpecialAudioSpec
{
    std::string m_strFilename;
    float m_fMin = 10.0f;
    float m_fMax = 1000.0f;
    float m_fProbability = 0.0f;
    float m_fMinDistanceFromListener = 10.0f;
    float m_fMaxDistanceFromListener = 5000.0f;
};

struct SHelicopterPart
{
    std::string m_strFilename;
    std::array<float, 3> m_afOffset{};
    bool m_bSphereMapped = false;
};

struct SHelicopterData
{
    std::vector<SHelicopterPart> m_vBody;
    std::vector<SHelicopterPart> m_vRotor;
    std::vector<SHelicopterPart> m_vTailRotor;
    float m_fSaturation = 0.0f;
    std::string m_strAudioFilename = "/audio/chopper.wav";
    float m_fAudioMin = 100.0f;
    float m_fAudioMax = 10000000.0f;
    float m_fAudioVolume = 1.0f;
};

// Every scalar key of the environment file, declared once. Each row gives
//   X(type, member prefix, accessor, "key", default, reader, echo format or nullptr)
// The member is m_ + prefix + accessor; the parser's table, the stored values, their
// defaults, the accessors and the echo are all made from this list. The reader names
// how the values are read: Value (as typed; bool as the digit 0 or 1), Flag (an int,
// non-zero is true), Color255 (three values divided by 255), Direction (normalised,
// second component 0).
#define LUM_FOREST_CONFIG_SCALARS(X) \
    X(std::string, str, DataDir, "data_dir", std::string(), Value, "data dir: [%s]\n") \
    X(std::string, str, Tex1Filename, "tex1_filename", std::string(), Value, nullptr) \
    X(std::string, str, Tex2Filename, "tex2_filename", std::string(), Value, nullptr) \
    X(std::string, str, Tex3Filename, "tex3_filename", std::string(), Value, nullptr) \
    X(std::string, str, GrassTexture, "grass_texture", std::string(), Value, nullptr) \
    X(float, f, Tex1Repeat, "tex1_repeat", 400.0f, Value, nullptr) \
    X(float, f, Tex2Repeat, "tex2_repeat", 800.0f, Value, nullptr) \
    X(float, f, Tex3Repeat, "tex3_repeat", 800.0f, Value, nullptr) \
    X(float, f, Detail1Repeat, "detail1_repeat", 1.0f, Value, nullptr) \
    X(float, f, Detail2Repeat, "detail2_repeat", 1.0f, Value, nullptr) \
    X(float, f, GrassDensity, "grass_density", 15000.0f, Value, nullptr) \
    X(float, f, GrassFarLod, "grass_far_lod", 450.0f, Value, nullptr) \
    X(float, f, GrassFadeLod, "grass_fade_lod", 50.0f, Value, nullptr) \
    X(bool, b, GrassBlend, "grass_blend", false, Flag, nullptr) \
    X(float, f, GlobalAmbient, "global_ambient", 0.3f, Value, nullptr) \
    X(float, f, GrassSaturation, "grass_saturation", 1.0f, Value, nullptr) \
    X(float, f, TerrainSaturation, "terrain_saturation", 1.0f, Value, nullptr) \
    X(float, f, BranchSaturation, "branch_saturation", 1.0f, Value, nullptr) \
    X(float, f, FrondSaturation, "frond_saturation", 1.0f, Value, nullptr) \
    X(float, f, LeafSaturation, "leaf_saturation", 1.0f, Value, nullptr) \
    X(float, f, BillboardSaturation, "billboard_saturation", 1.0f, Value, nullptr) \
    X(float, f, GlobalSaturation, "global_saturation", 1.0f, Value, nullptr) \
    X(std::string, str, SkyboxTop, "skybox_top", std::string(), Value, nullptr) \
    X(std::string, str, SkyboxWrap, "skybox_wrap", std::string(), Value, nullptr) \
    X(Float3, af, FogColor, "fog_color", (Float3{1.0f, 1.0f, 1.0f}), Color255, nullptr) \
    X(float, f, FogStart, "fog_start", -1.0f, Value, nullptr) \
    X(float, f, FogEnd, "fog_end", -1.0f, Value, nullptr) \
    X(float, f, FogHeightMultiplier, "fog_height_multiplier", 1.0f, Value, nullptr) \
    X(Float3, af, LightDir, "light_dir", (Float3{0.707f, 0.0f, 0.707f}), Direction, nullptr) \
    X(unsigned, ui, ShadowRes, "shadow_res", 512u, Value, nullptr) \
    X(unsigned, ui, ShadowLowRes, "shadow_low_res", 32u, Value, nullptr) \
    X(float, f, LensFlareMainSize, "lens_flare_main_size", 100.0f, Value, nullptr) \
    X(float, f, LensFlareGlowSize, "lens_flare_glow_size", 400.0f, Value, nullptr) \
    X(float, f, LensFlareOcclusionSize, "lens_flare_occlusion_size", 100.0f, Value, nullptr) \
    X(Float3, af, LensFlareGlowColor, "lens_flare_glow_color", (Float3{1.0f, 1.0f, 1.0f}), Value, nullptr) \
    X(float, f, LensFlareMaxBrightness, "lens_flare_max_brightness", 0.75f, Value, nullptr) \
    X(float, f, LensFlareMaxGlowBrightness, "lens_flare_max_glow_brightness", 1.0f, Value, nullptr) \
    X(float, f, LoadingbarLeft, "loadingbar_left", 0.16f, Value, nullptr) \
    X(float, f, LoadingbarRight, "loadingbar_right", 0.98f, Value, nullptr) \
    X(Float3, af, LoadingbarColor, "loadingbar_color", (Float3{255.0f, 0.0f, 0.0f}), Value, nullptr) \
    X(unsigned, ui, ObjectCount, "object_count", 100000u, Value, nullptr) \
    X(float, f, TotalArea, "total_area", 150.0f, Value, nullptr) \
    X(float, f, TerrainHeight, "terrain_height", 2500.0f, Value, nullptr) \
    X(float, f, Visibility, "visibility", 5.0f, Value, nullptr) \
    X(float, f, MinSpacing, "min_spacing", 10.0f, Value, nullptr) \
    X(float, f, FarLodPlane, "far_lod_plane", 100.0f, Value, nullptr) \
    X(float, f, MeshCutoff, "mesh_cutoff", 2000.0f, Value, nullptr) \
    X(float, f, TerrainLodDistance, "terrain_lod_distance", 25000.0f, Value, nullptr) \
    X(bool, b, LookAtSun, "look_at_sun", true, Value, nullptr) \
    X(std::string, str, GlobalAudioFilename, "global_audio_filename", std::string(), Value, nullptr) \
    X(std::string, str, TreeAudioFilename, "tree_audio_filename", std::string(), Value, nullptr) \
    X(unsigned, ui, TreeAudioNumSources, "tree_audio_num_sources", 0u, Value, nullptr) \
    X(Float2, af, TreeAudioMinmax, "tree_audio_minmax", (Float2{20.0f, 400.0f}), Value, nullptr)

class CForestConfig
{
public:
    using Float2 = std::array<float, 2>;
    using Float3 = std::array<float, 3>;
    // Numbers are returned by value, strings and arrays by reference.
    template <typename T>
    using TGet = std::conditional_t<std::is_arithmetic_v<T>, T, const T&>;

    // Reads the file. False when it cannot be opened; syntax errors end the process
    // through FatalError and never return.
    // A relative data_dir is resolved against the folder of strPath (see ResolveDataDir).
    static bool Load(const std::string& strPath);
    // The data directory a file at strEnvironmentPath means by strDataDir: an absolute one
    // as it is, a relative or empty one joined to the file's folder ("." for a bare name).
    static std::string ResolveDataDir(const std::string& strDataDir, const std::string& strEnvironmentPath);
    // Parses an environment already in memory, as Load does a file.
    static void Parse(std::istream& cStream);
    // Back to the program-start defaults (for tests and repeated parses).
    static void Reset();

    // Scalars, one accessor per key.
#define LUM_FOREST_CONFIG_ACCESSOR(TYPE, PREFIX, NAME, KEY, DEFAULT, READER, ECHO) \
    static TGet<TYPE> NAME() { return m_##PREFIX##NAME; }
    LUM_FOREST_CONFIG_SCALARS(LUM_FOREST_CONFIG_ACCESSOR)
#undef LUM_FOREST_CONFIG_ACCESSOR
    static void SetGlobalSaturation(float fSaturation) { m_fGlobalSaturation = fSaturation; }
    // The demo resolves a relative data directory against the environment file's folder.
    static void SetDataDir(const std::string& strDataDir) { m_strDataDir = strDataDir; }

    // Record lists in file order, and the frequency totals.
    static const std::vector<STreeSpec>& TreeSpecs() { return m_vTreeSpecs; }
    static const std::vector<SBladeSpec>& BladeSpecs() { return m_vBladeSpecs; }
    static const std::vector<SMeshSpec>& MeshSpecs() { return m_vMeshSpecs; }
    static const std::vector<SSpecialAudioSpec>& SpecialAudioSpecs() { return m_vSpecialAudioSpecs; }
    static const SHelicopterData* HelicopterData() { return m_pHelicopterData; }
    static float TreeFrequencyTotal() { return m_fTreeFrequencyTotal; }
    static float BladeFrequencyTotal() { return m_fBladeFrequencyTotal; }
    static float MeshFrequencyTotal() { return m_fMeshFrequencyTotal; }

private:
    friend class CForestConfigParser;

#define LUM_FOREST_CONFIG_MEMBER(TYPE, PREFIX, NAME, KEY, DEFAULT, READER, ECHO) \
    static inline TYPE m_##PREFIX##NAME = DEFAULT;
    LUM_FOREST_CONFIG_SCALARS(LUM_FOREST_CONFIG_MEMBER)
#undef LUM_FOREST_CONFIG_MEMBER

    static std::vector<STreeSpec> m_vTreeSpecs;
    static std::vector<SBladeSpec> m_vBladeSpecs;
    static std::vector<SMeshSpec> m_vMeshSpecs;
    static std::vector<SSpecialAudioSpec> m_vSpecialAudioSpecs;
    static SHelicopterData* m_pHelicopterData;
    static float m_fTreeFrequencyTotal, m_fBladeFrequencyTotal, m_fMeshFrequencyTotal;
};
