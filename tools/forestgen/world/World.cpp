// The world half of Forestgen: which environments exist, and for each everything its
// environment files name apart from the trees.

#include <array>

#include "../ForestgenApi.h"

#include "EnvironmentFile.h"
#include "Image.h"
#include "Meshes.h"
#include "Noise.h"
#include "Pictures.h"
#include "Sounds.h"
#include "Terrain.h"
#include "WindFiles.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <stdexcept>

namespace forestgen
{

namespace
{
using namespace world;

// One tree species of an environment. EnvironmentText turns each rule into a "tree" block and
// combines it with the model file and radius that the tree half reports for the same name.
struct SSpeciesRule
{
    // Must equal the strName of a species output exactly; EnvironmentPlans hands this name out and
    // EnvironmentText looks it up again.
    const char* m_szName;
    // A weight relative to the other species of the environment, so the list need not add up to
    // 100; Misty_Lowlands adds up to 79.
    float m_fFrequency;
    // A low share of 0 or a high share of 1 is not looked up as a quantile but opens the band to
    // the end of the height range.
    float m_fLowQuantile, m_fHighQuantile; // elevation band as shares of the dry ground
    float m_fMaxSlope;                      // degrees
    bool m_bBackfaceCulling;
};

// The definitions fill this by position, and many neighbouring members are plain floats. Moving or
// inserting a member shifts values into the wrong place without a compile error, so all five
// definitions must change with it.
struct SEnvironmentDef
{
    // Serves as lookup key, as folder name and as part of the random seed, so a rename also
    // changes every seeded picture and the terrain.
    const char* m_szName;
    STerrainStyle m_sTerrain;
    // Written as total_area, while the terrain's side comes from the area given to fnTerrain. The
    // two numbers must be equal or the file and the height map disagree on the size.
    float m_fTotalArea; // square miles
    std::vector<SSpeciesRule> m_vTrees;
    SColour m_sGroundLow, m_sGroundHigh, m_sRock;
    // Chooses both the look of the second terrain texture and its file name, Soil.dds or Rock.dds.
    bool m_bSoil;
    SSkyMood m_sSky;
    std::array<float, 3> m_afFog;  // 0..255
    // Values below 0.6 also mark the environment as misty in EnvironmentText, which changes fog
    // start, fog height and the sun flare.
    float m_fFogReach;             // fog end as a share of the visibility
    std::array<float, 3> m_afSun;  // towards the sun, y = 0
    float m_fAmbient;
    std::array<float, 3> m_afBar;  // loading bar, 0..255
    SColour m_sTitleTint;
    // The rock value is the total for all rock models; GenerateWorld divides it among them.
    float m_fRockFrequency, m_fLogFrequency;
    bool m_bTest;
};

constexpr float c_fMile = 5280.0f;

// Builds the whole table; Find calls it once and keeps the result. A new environment also needs
// its name in the list in EnvironmentPlans, or it is never planned.
std::vector<SEnvironmentDef> Definitions()
{
    // Covers the style members that vary by environment. The grove size keeps its default, and the
    // seed is set later by GenerateWorld, since it depends on the run.
    auto fnTerrain = [](ELandscape e, int nSize, float fAreaSqMi, float fHeight, float fRock, float fTree, float fGrass, float fClear,
                        float fGroves) {
        STerrainStyle s;
        s.m_eLandscape = e;
        s.m_nSize = nSize;
        // The ground is a square, so its side is the root of the area: 4 square miles give 2 *
        // 5280 = 10560 feet, 0.1 give about 1670 feet.
        s.m_fSide = std::sqrt(fAreaSqMi) * c_fMile;
        s.m_fHeight = fHeight;
        s.m_fRockSlope = fRock;
        s.m_fTreeSlope = fTree;
        s.m_fGrassSlope = fGrass;
        s.m_fClearings = fClear;
        s.m_fGroves = fGroves;
        return s;
    };
    std::vector<SEnvironmentDef> v;
    // Shrubs and ferns take a small share of the objects, so most of the count goes to trees
    // and the canopy reads as closed from above.
    v.push_back({"Misty_Lowlands", fnTerrain(ELandscape::RiverValley, 512, 4.0f, 320.0f, 24.0f, 22.0f, 18.0f, 0.22f, 0.8f), 4.0f,
                 {{"Oak", 28, 0.05f, 1.0f, 20, true}, {"Birch", 22, 0.0f, 0.8f, 22, true}, {"Sapling", 8, 0.0f, 0.9f, 22, true},
                  {"Shrub", 9, 0.0f, 1.0f, 22, true}, {"Fern", 8, 0.0f, 0.6f, 18, false}, {"Snag", 4, 0.3f, 1.0f, 20, true}},
                 {0.27f, 0.31f, 0.17f}, {0.36f, 0.38f, 0.2f}, {0.36f, 0.3f, 0.22f}, true,
                 {{0.66f, 0.7f, 0.75f}, {0.78f, 0.8f, 0.82f}, {0.45f, 0.48f, 0.45f}, {0.85f, 0.86f, 0.88f}, {1.0f, 0.95f, 0.85f}, 0.75f, 0.7f},
                 {178, 186, 192}, 0.45f, {0.55f, 0.0f, 0.4f}, 0.42f, {150, 170, 190}, {0.55f, 0.6f, 0.65f}, 4.0f, 4.0f, false});
    v.push_back({"Birch_Hollow", fnTerrain(ELandscape::Bowl, 512, 4.0f, 650.0f, 30.0f, 28.0f, 22.0f, 0.25f, 0.8f), 4.0f,
                 {{"Birch", 42, 0.0f, 0.85f, 26, true}, {"Oak", 8, 0.4f, 1.0f, 24, true}, {"Sapling", 14, 0.0f, 0.9f, 26, true},
                  {"Shrub", 6, 0.2f, 1.0f, 28, true}, {"Fern", 10, 0.0f, 0.5f, 20, false}, {"Snag", 4, 0.5f, 1.0f, 28, true}},
                 {0.3f, 0.34f, 0.17f}, {0.4f, 0.41f, 0.21f}, {0.5f, 0.46f, 0.4f}, false,
                 {{0.3f, 0.45f, 0.72f}, {0.92f, 0.78f, 0.6f}, {0.4f, 0.36f, 0.28f}, {1.0f, 0.9f, 0.8f}, {1.0f, 0.85f, 0.6f}, 0.35f, 0.4f},
                 {196, 188, 170}, 0.95f, {-0.6f, 0.0f, 0.55f}, 0.35f, {230, 160, 60}, {0.85f, 0.55f, 0.3f}, 3.0f, 3.0f, false});
    // The highest terrain, with the steepest species limits and the most rocks: the rock frequency
    // of 10 is shared by three models, about 3.3 each.
    v.push_back({"Pine_Ridge", fnTerrain(ELandscape::Ridges, 512, 4.0f, 1100.0f, 30.0f, 29.0f, 24.0f, 0.12f, 0.85f), 4.0f,
                 {{"Pine", 40, 0.15f, 0.95f, 32, true}, {"Spruce", 30, 0.0f, 0.7f, 32, true}, {"Sapling", 10, 0.0f, 0.8f, 30, true},
                  {"Shrub", 6, 0.0f, 0.9f, 33, true}, {"Snag", 6, 0.6f, 1.0f, 33, true}},
                 {0.3f, 0.3f, 0.2f}, {0.42f, 0.38f, 0.26f}, {0.52f, 0.5f, 0.48f}, false,
                 {{0.18f, 0.35f, 0.7f}, {0.7f, 0.8f, 0.92f}, {0.3f, 0.32f, 0.3f}, {0.96f, 0.97f, 1.0f}, {1.0f, 1.0f, 0.9f}, 0.25f, 0.3f},
                 {170, 190, 215}, 0.95f, {0.8f, 0.0f, 0.9f}, 0.33f, {90, 150, 230}, {0.35f, 0.5f, 0.75f}, 10.0f, 3.0f, false});
    v.push_back({"Green_Valley", fnTerrain(ELandscape::MeadowValley, 512, 4.0f, 700.0f, 30.0f, 28.0f, 24.0f, 0.35f, 0.8f), 4.0f,
                 {{"Oak", 28, 0.0f, 0.7f, 24, true}, {"Birch", 20, 0.1f, 0.9f, 26, true}, {"Pine", 20, 0.4f, 1.0f, 28, true},
                  {"Sapling", 8, 0.0f, 0.8f, 26, true}, {"Shrub", 8, 0.0f, 1.0f, 28, true}, {"Fern", 5, 0.0f, 0.6f, 20, false}},
                 {0.3f, 0.4f, 0.16f}, {0.42f, 0.5f, 0.2f}, {0.5f, 0.48f, 0.44f}, false,
                 {{0.25f, 0.48f, 0.85f}, {0.75f, 0.85f, 0.95f}, {0.35f, 0.45f, 0.28f}, {1.0f, 1.0f, 1.0f}, {1.0f, 0.98f, 0.9f}, 0.45f, 0.35f},
                 {185, 205, 225}, 0.95f, {0.6f, 0.0f, 1.0f}, 0.35f, {80, 190, 80}, {0.4f, 0.6f, 0.35f}, 3.0f, 2.0f, false});
    // A small map with 93 percent open ground and every species in the table, at most elevations,
    // so that one quick load exercises them all. The grove share of 1 keeps its trees evenly
    // spread.
    v.push_back({"Test_Glade", fnTerrain(ELandscape::Glade, 128, 0.1f, 120.0f, 30.0f, 28.0f, 24.0f, 0.93f, 1.0f), 0.1f,
                 {{"Oak", 15, 0.0f, 1.0f, 28, true}, {"Birch", 15, 0.0f, 1.0f, 28, true}, {"Pine", 15, 0.0f, 1.0f, 28, true},
                  {"Spruce", 10, 0.0f, 1.0f, 28, true}, {"Sapling", 10, 0.0f, 1.0f, 28, true}, {"Shrub", 12, 0.0f, 1.0f, 28, true},
                  {"Fern", 15, 0.0f, 0.8f, 24, false}, {"Snag", 8, 0.0f, 1.0f, 28, true}},
                 {0.3f, 0.4f, 0.16f}, {0.42f, 0.5f, 0.2f}, {0.5f, 0.48f, 0.44f}, false,
                 {{0.25f, 0.48f, 0.85f}, {0.75f, 0.85f, 0.95f}, {0.35f, 0.45f, 0.28f}, {1.0f, 1.0f, 1.0f}, {1.0f, 0.98f, 0.9f}, 0.45f, 0.35f},
                 {185, 205, 225}, 0.95f, {0.7f, 0.0f, 0.7f}, 0.35f, {255, 0, 0}, {0.4f, 0.6f, 0.35f}, 5.0f, 3.0f, true});
    return v;
}

// The settings that differ between the three files of one environment. Terrain, textures, meshes
// and sounds are shared by all three, so a level can change only numbers in the text.
struct SDetail
{
    const char* m_szFile;
    const char* m_szLabel;
    unsigned m_uObjects;
    float m_fVisibility; // miles
    float m_fFarLod, m_fGrassDensity, m_fGrassFar, m_fGrassFade, m_fMinSpacing, m_fMeshCutoff;
    unsigned m_uShadowRes, m_uShadowLowRes, m_uTreeSounds;
    float m_fFogStart;   // feet, where the haze of the clear environments begins (a quarter of it in mist)
    float m_fTerrainLod; // feet, where the terrain reaches its coarsest level
    float m_fUnderstorey; // scales the frequencies of the understorey and the meshes
};

// Tuned for the software renderer: the drawing thread's vertex work and per-draw cost set the
// frame time, so trees turn into billboards from a few hundred feet, the grass ends early and
// the terrain coarsens within the first mile. From walking height and above the canopy the
// frames still show a closed forest. The coarsest terrain level is three times its level
// step away; a step well above the region side (176 ft) keeps neighbours one level apart.
const SDetail c_asDetails[3] = {
    {"high_detail.env", "high detail", 120000, 1.6f, 500.0f, 15000.0f, 260.0f, 85.0f, 10.0f, 2500.0f, 512, 32, 4, 1200.0f, 3600.0f, 1.0f},
    {"medium_detail.env", "medium detail", 44000, 1.2f, 420.0f, 11000.0f, 200.0f, 65.0f, 12.0f, 1800.0f, 512, 32, 3, 800.0f, 3000.0f, 0.5f},
    {"low_detail.env", "low detail", 12000, 0.8f, 380.0f, 2500.0f, 130.0f, 45.0f, 15.0f, 1200.0f, 256, 16, 2, 500.0f, 2400.0f, 1.0f},
};

// The test environment keeps its object count at one per region: masks leave a few hundred.
const SDetail c_asTestDetails[3] = {
    {"high_detail.env", "high detail", 3600, 0.5f, 400.0f, 3000.0f, 150.0f, 30.0f, 8.0f, 800.0f, 256, 16, 2, 400.0f, 1200.0f, 1.0f},
    {"medium_detail.env", "medium detail", 3600, 0.4f, 300.0f, 2000.0f, 120.0f, 30.0f, 8.0f, 600.0f, 256, 16, 2, 300.0f, 1000.0f, 1.0f},
    {"low_detail.env", "low detail", 3600, 0.3f, 200.0f, 1000.0f, 80.0f, 20.0f, 8.0f, 400.0f, 128, 16, 1, 200.0f, 800.0f, 1.0f},
};

// The small species under the canopy. Where the object count is low, fewer of them leave
// more of it to the trees that close the canopy.
bool Understorey(const std::string& strName)
{
    // Compares exact names, so a new small species must be added here or it keeps its full
    // frequency at medium detail.
    return strName == "Sapling" || strName == "Shrub" || strName == "Fern" || strName == "Snag";
}

// Collects what GenerateWorld knows about a mesh while it writes the models, so that
// EnvironmentText can name the same files afterwards.
struct SMeshEntry
{
    std::string m_strName;
    // Nearest level first with rising distances; the paths are relative to the environment's
    // folder.
    std::vector<std::pair<std::string, float>> m_vLods; // file, switch distance
    float m_fFrequency, m_fScaleMin, m_fScaleMax, m_fSpacing, m_fMaxSlope, m_fSaturation;
};

struct SSoundEntry
{
    ESound m_eSound;
    const char* m_szFile;
};

// The order is part of the contract: EnvironmentText picks entries by position, 0 for ambience, 1
// for rustle, 2 for the helicopter and 3 to 6 for the one-shots. Add new sounds at the end.
const SSoundEntry c_asSounds[] = {
    {ESound::ForestAmbience, "audio/forest_ambience.wav"}, {ESound::TreeRustle, "audio/tree_rustle.wav"},
    {ESound::Helicopter, "audio/helicopter.wav"},          {ESound::BirdSong, "audio/bird_song.wav"},
    {ESound::BirdCall, "audio/bird_call.wav"},             {ESound::Woodpecker, "audio/woodpecker.wav"},
    {ESound::BranchCreak, "audio/branch_creak.wav"},
};

// DDS is the default; TGA is used for the height map and for the ground picture's twin.
void WriteImage(COutput& out, const std::string& strPath, const SImage& cImage, bool bTga = false)
{
    const std::vector<std::uint8_t> v = bTga ? EncodeTga32(cImage) : EncodeDds(cImage);
    out.Write(strPath, v);
}

void WriteText(COutput& out, const std::string& strPath, const std::string& strText)
{
    // The span only views the string's bytes and leaves out the terminating zero, so the text has
    // to outlive the call.
    out.Write(strPath, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(strText.data()), strText.size()));
}

// Mixes the run's seed with the name one character at a time, so environments made from the same
// seed still get different terrain and pictures. An empty name returns the seed unchanged.
std::uint32_t NameSeed(const std::string& strName, std::uint32_t uSeed)
{
    // Each step feeds on the previous hash, which makes the order of the letters count. The cast
    // to an unsigned byte keeps the result the same whether char is signed or not.
    std::uint32_t h = uSeed;
    for (char c : strName)
        h = Hash(h, static_cast<std::uint8_t>(c));
    return h;
}

// Returns a reference into a table that is never changed after it is built, so callers and their
// worker threads may hold it for the rest of the run.
const SEnvironmentDef& Find(const std::string& strName)
{
    // Built on the first call; the language makes that initialisation happen once even if several
    // threads arrive together.
    static const std::vector<SEnvironmentDef> s_vDefs = Definitions();
    for (const SEnvironmentDef& d : s_vDefs)
        if (strName == d.m_szName)
            return d;
    throw std::runtime_error("no environment named " + strName);
}

// Writes one complete environment file. The names it gives must match those GenerateWorld writes,
// because nothing here checks that a file exists; only a missing species is caught, by an
// exception.
std::string EnvironmentText(const SEnvironmentDef& d, const SDetail& sDetail, const STerrain& cTerrain,
                            const std::vector<SSpeciesOutput>& vSpecies, const std::vector<SMeshEntry>& vMeshes)
{
    CEnvironmentText t(".");
    t.Comment(std::string(d.m_szName) + ", " + sDetail.m_szLabel + ". Written by Forestgen; data_dir . is the folder of this file.");
    t.Blank();
    t.Comment("Size of the forest: area in square miles, height in feet, visibility in miles; level-of-detail distances in feet");
    t.Key("total_area", {d.m_fTotalArea});
    t.Key("terrain_height", {cTerrain.m_fHeight});
    t.Key("object_count", {static_cast<double>(sDetail.m_uObjects)});
    t.Key("min_spacing", {sDetail.m_fMinSpacing});
    // Past the fog's end nothing shows: in mist the far plane comes in to a little beyond it,
    // so fogged-out ground and trees cost no draws.
    const float fFogEnd = std::round(sDetail.m_fVisibility * c_fMile * d.m_fFogReach);
    // Takes 1.1 times the fog end, rounded up to a hundredth of a mile so that rounding cannot
    // bring the plane nearer. Misty_Lowlands at high detail: 1.6 miles * 0.45 ends the fog at 3802
    // feet, which gives 0.8 miles. With a reach of 0.95 the result is 1.68, and the minimum keeps
    // 1.6.
    const float fVisibility = std::min(sDetail.m_fVisibility, std::ceil(fFogEnd * 1.1f / c_fMile * 100.0f) / 100.0f);
    t.Key("visibility", {fVisibility});
    t.Key("far_lod_plane", {sDetail.m_fFarLod});
    t.Key("mesh_cutoff", {sDetail.m_fMeshCutoff});
    t.Key("terrain_lod_distance", {sDetail.m_fTerrainLod});
    t.Blank();
    t.Comment("Terrain textures: ground (its .tga twin colours the grass) and rock or soil; repeats in feet");
    t.Key("tex1_filename", "Ground.dds");
    // Has to follow the same test as the write in GenerateWorld, since only one of the two files
    // is made.
    t.Key("tex2_filename", d.m_bSoil ? "Soil.dds" : "Rock.dds");
    t.Key("tex1_repeat", {60});
    t.Key("tex2_repeat", {90});
    t.Key("tex3_repeat", {800});
    t.Key("detail1_repeat", {11});
    t.Key("detail2_repeat", {17});
    t.Blank();
    t.Comment("Grass: blade texture, density of blades, where grass ends and how long it fades");
    t.Key("grass_texture", "GrassBlades.dds");
    t.Key("grass_density", {sDetail.m_fGrassDensity});
    t.Key("grass_far_lod", {sDetail.m_fGrassFar});
    t.Key("grass_fade_lod", {sDetail.m_fGrassFade});
    t.Blank();
    t.Comment("Light: direction towards the sun (x, y, z; y is ignored), ambient level and colour saturations");
    // EnvironmentLight does not assign the saturations, so the values written below are those
    // SEnvironmentLight starts with, the same for each environment.
    const SEnvironmentLight sLight = EnvironmentLight(d.m_szName);
    t.Key("light_dir", {d.m_afSun[0], d.m_afSun[1], d.m_afSun[2]});
    t.Key("global_ambient", {d.m_fAmbient});
    t.Key("global_saturation", {sLight.fGlobalSaturation});
    t.Key("branch_saturation", {sLight.fBranchSaturation});
    t.Key("frond_saturation", {sLight.fFrondSaturation});
    t.Key("leaf_saturation", {sLight.fLeafSaturation});
    t.Key("billboard_saturation", {sLight.fBillboardSaturation});
    t.Key("grass_saturation", {1});
    t.Key("terrain_saturation", {1});
    t.Blank();
    t.Comment("Sky box and fog: colour 0..255, distances in feet");
    t.Key("skybox_top", "SkyTop.dds");
    t.Key("skybox_wrap", "SkyWrap.dds");
    t.Key("fog_color", {d.m_afFog[0], d.m_afFog[1], d.m_afFog[2]});
    // In mist the haze starts at a quarter of the distance: 1200 feet at high detail become 300.
    // Of the table's environments only Misty_Lowlands, with a reach of 0.45, falls under the
    // limit.
    t.Key("fog_start", {std::round(sDetail.m_fFogStart * (d.m_fFogReach < 0.6f ? 0.25f : 1.0f))});
    t.Key("fog_end", {fFogEnd});
    t.Key("fog_height_multiplier", {d.m_fFogReach < 0.6f ? 1.5f : 1.0f});
    t.Blank();
    t.Comment("Shadows: lightmap resolutions (near terrain, far terrain)");
    t.Key("shadow_res", {static_cast<double>(sDetail.m_uShadowRes)});
    t.Key("shadow_low_res", {static_cast<double>(sDetail.m_uShadowLowRes)});
    t.Blank();
    t.Comment("Sun flare: sizes in pixels, glow colour 0..1, brightness limits");
    t.Key("lens_flare_main_size", {100});
    t.Key("lens_flare_glow_size", {d.m_fFogReach < 0.6f ? 250.0 : 400.0});
    t.Key("lens_flare_occlusion_size", {100});
    t.Key("lens_flare_glow_color", {1, 0.95, 0.85});
    t.Key("lens_flare_max_brightness", {d.m_fFogReach < 0.6f ? 0.4 : 0.75});
    t.Key("lens_flare_max_glow_brightness", {d.m_fFogReach < 0.6f ? 0.6 : 1.0});
    t.Key("look_at_sun", {1});
    t.Blank();
    t.Comment("Loading bar: start and end as shares of the screen width, colour 0..255");
    t.Key("loadingbar_left", {0.16});
    t.Key("loadingbar_right", {0.98});
    t.Key("loadingbar_color", {d.m_afBar[0], d.m_afBar[1], d.m_afBar[2]});
    t.Blank();
    t.Comment("Sounds: looping ambience and tree rustle (sources follow the nearest trees), distances in feet");
    // The leading slash is added here; the table holds the path without it, as GenerateWorld needs
    // it below the environment's folder.
    t.Key("global_audio_filename", std::string("/") + c_asSounds[0].m_szFile);
    t.Key("tree_audio_filename", std::string("/") + c_asSounds[1].m_szFile);
    t.Key("tree_audio_num_sources", {static_cast<double>(sDetail.m_uTreeSounds)});
    t.Key("tree_audio_minmax", {20, 400});

    for (const SSpeciesRule& r : d.m_vTrees)
    {
        const auto it = std::find_if(vSpecies.begin(), vSpecies.end(), [&](const SSpeciesOutput& s) { return s.strName == r.m_szName; });
        // Without the output there is neither a model file nor a radius to write, so the run stops
        // instead of leaving a tree out of the forest.
        if (it == vSpecies.end())
            throw std::runtime_error(std::string(d.m_szName) + ": the tree half wrote no species " + r.m_szName);
        t.Blank();
        t.Comment(std::string("Tree ") + r.m_szName + ": relative frequency, elevation band in feet above the lowest ground, "
                  "own spacing, steepest slope in degrees");
        t.Begin("tree");
        t.Key("filename", it->strModelFile);
        // Medium detail halves the small species only: Fern drops from 8 to 4 in Misty_Lowlands
        // while Oak stays at 28, which shifts the smaller object count towards the canopy.
        t.Key("freq", {r.m_fFrequency * (Understorey(r.m_szName) ? sDetail.m_fUnderstorey : 1.0f)});
        // The lower edge is rounded down and the upper edge below up, so whole feet never narrow
        // the band. A share of 0 gives 0 feet instead of the height of the lowest dry cell.
        t.Key("min_elev", {r.m_fLowQuantile <= 0.0f ? 0.0f : std::floor(cTerrain.DryQuantile(r.m_fLowQuantile))});
        // A share of 1 gives the full terrain height, so the highest ground is never cut off by a
        // quantile.
        t.Key("max_elev", {r.m_fHighQuantile >= 1.0f ? cTerrain.m_fHeight : std::ceil(cTerrain.DryQuantile(r.m_fHighQuantile))});
        // A tenth more than the radius, in whole feet and at least 4: a radius of 12 gives 13, a
        // radius of 3 gives 4.
        t.Key("spacing", {std::round(std::max(4.0f, it->fRadius * 1.1f))});
        t.Key("max_slope", {r.m_fMaxSlope});
        t.Key("backface_culling", {r.m_bBackfaceCulling ? 1.0 : 0.0});
        t.Key("sink", {0.5});
        t.End("tree");
    }

    const char* c_aszBlades[4] = {"thin blades", "broad blades", "seed heads", "low tufts"};
    const float c_afBladeFreq[4] = {40, 25, 15, 20};
    // One row per blade kind in the order of the names above, which is also the order of the
    // columns in the blade texture.
    const float c_afBladeSize[4][4] = {{1.2f, 2.0f, 1.0f, 2.2f}, {1.4f, 2.4f, 1.2f, 2.4f}, {1.2f, 2.0f, 1.6f, 3.0f}, {1.4f, 2.2f, 0.6f, 1.2f}};
    for (int k = 0; k < 4; ++k)
    {
        t.Blank();
        t.Comment(std::string("Grass blade kind: ") + c_aszBlades[k] +
                  ". texcoords: left u, right u, bottom v, top v; size: width min, max, height min, max (feet)");
        t.Begin("blade");
        // Each kind owns a quarter of the texture's width: k = 2 spans u from 0.5 to 0.75. Bottom
        // v is 1 and top v is 0, so the picture's first row is the blade tip.
        t.Key("texcoords", {0.25 * k, 0.25 * (k + 1), 1.0, 0.0});
        t.Key("size", {c_afBladeSize[k][0], c_afBladeSize[k][1], c_afBladeSize[k][2], c_afBladeSize[k][3]});
        t.Key("freq", {c_afBladeFreq[k]});
        t.Key("sway", {k == 3 ? 0.1 : 0.3});
        // The blue channel of the height map is the grass mask, so blades follow the same slope
        // and water rules as the terrain.
        t.Key("placement", "HeightMap.tga", std::string("blue"));
        t.End("blade");
    }

    for (const SMeshEntry& m : vMeshes)
    {
        t.Blank();
        t.Comment("Mesh " + m.m_strName + ": levels of detail with switch distances in feet, frequency, random scale range");
        t.Begin("mesh");
        for (const auto& [strFile, fDistance] : m.m_vLods)
            t.Key("lod_filename", strFile, {fDistance});
        // Unlike the trees, every mesh is scaled: the log frequency of 3 in Pine_Ridge becomes 1.5
        // at medium detail.
        t.Key("frequency", {m.m_fFrequency * sDetail.m_fUnderstorey});
        t.Key("scale", {m.m_fScaleMin, m.m_fScaleMax});
        t.Key("spacing", {m.m_fSpacing});
        t.Key("max_slope", {m.m_fMaxSlope});
        t.Key("saturation", {m.m_fSaturation});
        t.End("mesh");
    }

    t.Blank();
    t.Comment("Special sounds: one-shots at random places around the listener; probability per second");
    // The first number is a position in c_asSounds: 3 bird song, 4 bird call, 5 woodpecker, 6
    // branch creak.
    const struct
    {
        int m_nSound;
        float m_fProbability, m_fMin, m_fMax, m_fNear, m_fFar;
    } asSpecial[] = {{3, 0.06f, 30, 1500, 60, 600}, {4, 0.05f, 30, 1500, 80, 800}, {5, 0.03f, 40, 2000, 100, 700}, {6, 0.02f, 20, 600, 30, 200}};
    for (const auto& s : asSpecial)
    {
        t.Begin("special_audio");
        t.Key("filename", std::string("/") + c_asSounds[s.m_nSound].m_szFile);
        t.Key("min", {s.m_fMin});
        t.Key("max", {s.m_fMax});
        t.Key("probability", {s.m_fProbability});
        t.Key("min_distance_from_listener", {s.m_fNear});
        t.Key("max_distance_from_listener", {s.m_fFar});
        t.End("special_audio");
    }

    t.Blank();
    t.Comment("Helicopter: parts with their offsets in model units (the model is drawn four times larger), "
              "the rotor flag is sphere mapping; the engine sound and its distances");
    t.Begin("helicopter");
    t.Key("body", "meshes/HeliBody.mesh", {0, 0, 0});
    // Three offsets followed by the sphere mapping flag, here 0; the body above has no flag.
    t.Key("rotor", "meshes/HeliRotor.mesh", {0, 0.2, 2.12, 0});
    t.Key("tailrotor", "meshes/HeliTailRotor.mesh", {0.12, -4.95, 1.75, 0});
    t.Key("saturation", {1});
    t.Key("audio_filename", std::string("/") + c_asSounds[2].m_szFile);
    t.Key("audio_minmax", {100, 6000});
    t.Key("audio_volume", {1});
    t.End("helicopter");
    return t.Text();
}
} // namespace

// Lists the environments in a fixed order with the species each one needs. The tree half has to
// deliver at least these species before GenerateWorld can write the environment files.
std::vector<SEnvironmentPlan> EnvironmentPlans(bool includeTestEnvironment)
{
    std::vector<SEnvironmentPlan> v;
    for (const char* szName : {"Misty_Lowlands", "Birch_Hollow", "Pine_Ridge", "Green_Valley", "Test_Glade"})
    {
        const SEnvironmentDef& d = Find(szName);
        if (d.m_bTest && !includeTestEnvironment)
            continue;
        SEnvironmentPlan p;
        p.strName = d.m_szName;
        for (const SSpeciesRule& r : d.m_vTrees)
            p.vSpecies.push_back(r.m_szName);
        v.push_back(std::move(p));
    }
    return v;
}

// Gives the tree half the same sun and ambient values that the environment file holds, plus the
// brightness of flat open ground, so that both halves can agree on the light.
SEnvironmentLight EnvironmentLight(const std::string& strName)
{
    const SEnvironmentDef& d = Find(strName);
    SEnvironmentLight s;
    s.afSun = d.m_afSun;
    s.fAmbient = d.m_fAmbient;
    // Open level ground, lit as the height map's light bytes are.
    STerrain cFlat;
    // The smallest grid whose centre cell has a neighbour on every side, so the centre is lit
    // without any border effect. Only size, side and heights are filled; the other vectors stay
    // empty.
    cFlat.m_nSize = 3;
    cFlat.m_fSide = 100.0f;
    cFlat.m_vHeight.assign(9, 0.0f);
    const float afSun[3] = {d.m_afSun[0], d.m_afSun[1], d.m_afSun[2]};
    // The centre cell, index 1 * 3 + 1 = 4 of the nine.
    s.fLevelGroundLight = TerrainLight(cFlat, afSun, d.m_fAmbient)[cFlat.Index(1, 1)];
    return s;
}

// Writes everything below the environment's folder, environment files last because they need the
// terrain's heights and the list of meshes. The tasks capture locals by reference, so each future
// must be declared after what its task uses: on an early exit futures are destroyed first, and
// their destructors wait for the task.
void GenerateWorld(COutput& out, const SEnvironmentPlan& plan, const std::vector<SSpeciesOutput>& species, std::uint32_t seed)
{
    const SEnvironmentDef& d = Find(plan.strName);
    const std::string strDir = plan.strName + "/";
    const std::uint32_t uSeed = NameSeed(plan.strName, seed);
    const float afSun[3] = {d.m_afSun[0], d.m_afSun[1], d.m_afSun[2]};

    // Pictures are independent of each other: make them at once, write them in a fixed order.
    STerrainStyle sStyle = d.m_sTerrain;
    // Every seeded item hashes the environment's seed with its own number, so changing one picture
    // leaves the others as they were. Give a new item an unused number.
    sStyle.m_uSeed = Hash(uSeed, 1);
    auto fTerrain = std::async(std::launch::async, [&] { return GenerateTerrain(sStyle); });
    // The test environment keeps its pictures small so that tests load it quickly.
    const int nTexture = d.m_bTest ? 128 : 512;
    auto fGround = std::async(std::launch::async, [&] { return GroundTexture(nTexture, d.m_sGroundLow, d.m_sGroundHigh, Hash(uSeed, 2)); });
    auto fRock = std::async(std::launch::async, [&] { return RockTexture(nTexture, d.m_sRock, d.m_bSoil, Hash(uSeed, 3)); });
    const SColour sFog{d.m_afFog[0] / 255.0f, d.m_afFog[1] / 255.0f, d.m_afFog[2] / 255.0f};
    // Shares number 4 with the sky top, so both parts of the sky are drawn from one seed. Its size
    // is four times that of the top.
    auto fSkyWrap = std::async(std::launch::async, [&] { return SkyWrap(d.m_sSky, afSun, sFog, Hash(uSeed, 4), 4 * nTexture); });
    auto fSkyTop = std::async(std::launch::async, [&] { return SkyTop(d.m_sSky, afSun, sFog, Hash(uSeed, 4), nTexture); });

    // Waits for the terrain, and rethrows here if its task failed. The map image is started only
    // after this because it reads the finished heights.
    const STerrain cTerrain = fTerrain.get();
    const float afMapSun[3] = {afSun[0], afSun[1], afSun[2]};
    auto fMap = std::async(std::launch::async, [&] { return MapImage(cTerrain, afMapSun, d.m_bTest ? 256 : 512); });
    WriteImage(out, strDir + "HeightMap.tga", HeightMapImage(cTerrain), true);

    // Kept in a variable because get may be called only once and the picture is written twice; the
    // grass takes its colour from the same pixels that cover the ground.
    const SImage cGround = fGround.get();
    WriteImage(out, strDir + "Ground.dds", cGround);
    WriteImage(out, strDir + "Ground.tga", cGround, true);
    WriteImage(out, strDir + (d.m_bSoil ? "Soil.dds" : "Rock.dds"), fRock.get());
    // Each blade kind a square column, so that the blades are not filtered more across than along.
    out.Write(strDir + "GrassBlades.dds", EncodeDdsLevels(GrassBladeLevels(GrassBladeTexture(1024, 256, Hash(uSeed, 5)))));
    WriteImage(out, strDir + "white.dds", WhiteTexture());
    WriteImage(out, strDir + "SkyWrap.dds", fSkyWrap.get());
    WriteImage(out, strDir + "SkyTop.dds", fSkyTop.get());
    // Kind 5 is not produced; kind 3 is made at twice the size of the others.
    for (int nKind : {1, 2, 3, 4, 6})
        WriteImage(out, strDir + "Flares/flare" + std::to_string(nKind) + ".dds", FlareTexture(nKind, nKind == 3 ? 256 : 128));
    WriteImage(out, strDir + "Flares/GlowFlare.dds", GlowTexture(256));
    WriteImage(out, strDir + "Title.dds", TitleImage(plan.strName, d.m_sTitleTint, Hash(uSeed, 6)));
    WriteImage(out, strDir + "map.dds", fMap.get());

    // Meshes and their textures (the demo reads mesh textures from "meshes/").
    std::vector<SMeshEntry> vMeshes;
    // Asks for rock even where the second terrain texture is soil, since this picture goes on the
    // stones.
    WriteImage(out, strDir + "meshes/RockMesh.dds", RockTexture(256, d.m_sRock, false, Hash(uSeed, 7)));
    WriteImage(out, strDir + "meshes/LogBark.dds", LogBarkTexture(256, Hash(uSeed, 8)));
    const int nRocks = d.m_bTest ? 1 : 3;
    for (int r = 0; r < nRocks; ++r)
    {
        // The scale range grows with the index: the first rock runs from 0.6 to 1.6, the third
        // from 1.2 to 3.2. Dividing the frequency keeps the total number of rocks independent of
        // how many models there are.
        SMeshEntry m{"Rock" + std::to_string(r + 1), {}, d.m_fRockFrequency / static_cast<float>(nRocks), 0.6f + 0.3f * static_cast<float>(r),
                     1.6f + 0.8f * static_cast<float>(r), 8.0f, 40.0f, 0.9f};
        const float afDistances[3] = {120.0f, 450.0f, 1200.0f};
        for (int nLod = 0; nLod < 3; ++nLod)
        {
            const std::string strFile = "meshes/" + m.m_strName + "_lod" + std::to_string(nLod) + ".mesh";
            // The seed depends on the rock but not on the level, so all three levels are the same
            // stone in different detail.
            WriteText(out, strDir + strFile, WriteMeshModel(RockModel(Hash(uSeed, 20 + static_cast<std::uint32_t>(r)), nLod, "RockMesh.dds")));
            // Stored without the folder, because the environment file names paths relative to
            // itself.
            m.m_vLods.emplace_back(strFile, afDistances[nLod]);
        }
        vMeshes.push_back(std::move(m));
    }
    {
        SMeshEntry m{"FallenLog", {}, d.m_fLogFrequency, 0.8f, 1.3f, 20.0f, 20.0f, 0.9f};
        const float afDistances[2] = {250.0f, 900.0f};
        for (int nLod = 0; nLod < 2; ++nLod)
        {
            const std::string strFile = "meshes/FallenLog_lod" + std::to_string(nLod) + ".mesh";
            // Takes no seed, so the log's shape is the same in each environment; only its bark
            // differs.
            WriteText(out, strDir + strFile, WriteMeshModel(LogModel(nLod, "LogBark.dds")));
            m.m_vLods.emplace_back(strFile, afDistances[nLod]);
        }
        vMeshes.push_back(std::move(m));
    }
    WriteImage(out, strDir + "meshes/HeliBody.dds", HelicopterPaint(256));
    WriteImage(out, strDir + "meshes/HeliBody_normal.dds", HelicopterNormalMap(256));
    WriteImage(out, strDir + "meshes/HeliRotor.dds", RotorTexture(64));
    WriteText(out, strDir + "meshes/HeliBody.mesh", WriteMeshModel(HelicopterBody("HeliBody.dds", "HeliBody_normal.dds")));
    WriteText(out, strDir + "meshes/HeliRotor.mesh", WriteMeshModel(HelicopterRotor("HeliRotor.dds")));
    // Shares the main rotor's texture, so no separate picture is written for it.
    WriteText(out, strDir + "meshes/HeliTailRotor.mesh", WriteMeshModel(HelicopterTailRotor("HeliRotor.dds")));

    WriteText(out, strDir + "Zephra.ini", ForestWindFile());
    WriteText(out, strDir + "Zephra_Helicopter.ini", HelicopterWindFile());

    {
        // One task per sound, started together and collected in table order, so the files are
        // always written in the same sequence whichever finishes first.
        std::vector<std::future<std::vector<std::uint8_t>>> vSounds;
        for (const SSoundEntry& s : c_asSounds)
            vSounds.push_back(std::async(std::launch::async, [&s, uSeed] {
                // Seeds start at 30 plus the sound's enum value, clear of the rocks' numbers from
                // 20. Reordering the enum would therefore change the sounds, while reordering the
                // table would not.
                return EncodeWav16(SynthesiseSound(s.m_eSound, Hash(uSeed, 30 + static_cast<std::uint32_t>(s.m_eSound))));
            }));
        for (std::size_t k = 0; k < vSounds.size(); ++k)
            out.Write(strDir + c_asSounds[k].m_szFile, vSounds[k].get());
    }

    // Both tables hold three entries, so the choice yields one array type that the loop can walk.
    // The three files name the same assets and differ only in their settings.
    for (const SDetail& sDetail : d.m_bTest ? c_asTestDetails : c_asDetails)
        WriteText(out, strDir + sDetail.m_szFile, EnvironmentText(d, sDetail, cTerrain, species, vMeshes));
}

} // namespace forestgen
