#pragma once
// A species design: the TOML text of one tree species, read into the values of a tree
// model file plus the few values that steer its procedural textures and billboards.

#include "treert/TreeModel.h"

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace forestgen
{

// A design error: "FILE:LINE: key 'KEY': what is wrong".
class CDesignError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using SColor = std::array<float, 3>;

struct SBarkStyle
{
    std::string strPattern = "furrowed"; // furrowed, plates, birch, smooth, weathered
    SColor aLight { 0.45f, 0.36f, 0.28f };
    SColor aDark { 0.20f, 0.15f, 0.11f };
    float fRidges = 8.0f;   // ridges across the texture
    float fRoughness = 0.6f; // 0 smooth .. 1 deeply cut
};

struct SLeafStyle
{
    std::string strShape = "oval"; // oval, lobed, birch, broad, dead; needles (pine brush), spray (spruce)
    SColor aColor { 0.25f, 0.45f, 0.15f };
    SColor aVein { 0.35f, 0.55f, 0.25f };
    int nCount = 3;                // leaves drawn on the card (a small cluster)
};

struct SFrondStyle
{
    std::string strShape = "fern"; // fern, twig
    SColor aColor { 0.22f, 0.45f, 0.14f };
    int nLeaflets = 14;
};

struct SDesign
{
    std::string strName;           // file stem, e.g. "Oak"
    std::filesystem::path path;
    STreeModel sModel;             // every value of the model file but the composite coords
    int nDesignSeed = 1;           // mixed with the run's seed
    SBarkStyle sBark;
    std::vector<SLeafStyle> vLeafStyles;   // one per leaf texture
    std::vector<SFrondStyle> vFrondStyles; // one per frond texture
    int n360Images = 8;            // billboard directions
    float fBakeElevation = 0.0f;   // degrees above the horizon the 360-degree images are seen from
    bool bHorizontal = true;
};

// Reads and checks species/NAME.toml below dir. Throws CDesignError.
SDesign LoadDesign(const std::filesystem::path& file);
// The designs directory compiled in (tools/forestgen/species).
std::filesystem::path SpeciesDirectory();

} // namespace forestgen
