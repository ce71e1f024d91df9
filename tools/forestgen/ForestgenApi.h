#pragma once
// The seam between Forestgen's two halves: the tree half (species designs, tree model
// files, bark, leaf, frond and billboard textures) and the world half (terrain, meshes,
// sky, sounds, wind files, environment files). main.cpp runs the tree half for each
// environment first, then hands what it wrote to the world half.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace forestgen
{

// Every file Forestgen writes goes through this: only below the output root, atomically
// (temporary name in the same directory, then rename), one progress line per file.
class COutput
{
public:
    explicit COutput(std::filesystem::path root);
    // relPath is relative to the output root ("Misty_Lowlands/HeightMap.tga"); throws
    // std::runtime_error naming the path when it cannot be written.
    void Write(const std::string& relPath, std::span<const std::uint8_t> bytes);
    const std::filesystem::path& Root() const { return m_root; }
    // Progress: a line per file (default), one rewritten status line (terminal), or none.
    enum class EProgress { Lines, Bar, Quiet };
    void SetProgress(EProgress eMode) { m_eProgress = eMode; }
    int FileCount() const { return m_nFiles; }
    // Ends the status line of the Bar mode.
    void Finish();

private:
    std::filesystem::path m_root;
    EProgress m_eProgress = EProgress::Lines;
    int m_nFiles = 0;
    std::uint64_t m_nBytes = 0;
    std::chrono::steady_clock::time_point m_tStart = std::chrono::steady_clock::now();
};

// One species as the tree half wrote it into an environment directory.
struct SSpeciesOutput
{
    std::string strName;        // design name, e.g. "Birch"
    std::string strModelFile;   // file name in the environment directory, e.g. "Birch.vrd"
    float fHeight = 0.0f;       // feet, at scale 1 (bounding box max z)
    float fRadius = 0.0f;       // feet, largest horizontal reach
};

// Tree half (trees/): writes the named species (model files and every texture they name,
// including the environment's composite leaf map with the billboards) into
// envDir (relative to the output root). Seeded deterministically.
std::vector<SSpeciesOutput> GenerateTrees(COutput& out, const std::string& envDir,
                                          const std::vector<std::string>& species,
                                          std::uint32_t seed);

// World half (world/): one environment plan per environment directory Forestgen makes.
struct SEnvironmentPlan
{
    std::string strName;                 // directory name, e.g. "Misty_Lowlands"
    std::vector<std::string> vSpecies;   // design names the tree half must write there
};
std::vector<SEnvironmentPlan> EnvironmentPlans(bool includeTestEnvironment);

// The light an environment file gives (sun towards, unnormalised as written; ambient;
// saturations) and the light of its open level ground (0..1, as the height map holds it).
struct SEnvironmentLight
{
    std::array<float, 3> afSun {};
    float fAmbient = 0.0f;
    float fGlobalSaturation = 1.0f, fBranchSaturation = 1.0f, fFrondSaturation = 1.0f, fLeafSaturation = 1.0f,
          fBillboardSaturation = 1.0f;
    float fLevelGroundLight = 1.0f;
};
SEnvironmentLight EnvironmentLight(const std::string& strName);

// World half: everything else the environment's files name, and its three .env files.
void GenerateWorld(COutput& out, const SEnvironmentPlan& plan,
                   const std::vector<SSpeciesOutput>& species, std::uint32_t seed);

} // namespace forestgen
