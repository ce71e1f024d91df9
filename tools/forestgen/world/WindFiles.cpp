/*
 * Builds the text of two wind parameter files in memory. Each public function passes Write a title
 * and a nested list of groups, and Write turns them into bracketed header lines followed by
 * "key=value" lines in the order listed. Nothing is kept between calls and no file is opened here:
 * GenerateWorld writes the returned strings into each environment's folder.
 */
#include "WindFiles.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace forestgen::world
{

namespace
{
// Borrows everything it holds: the header is a string literal and the key list refers to an array
// that lives only until the Write call's full expression ends. An SGroup must therefore not be
// stored beyond that call.
struct SGroup
{
    // Goes into the file between brackets on a single line, so it must hold no line break: the
    // rest would start a line without "[" and be read as a key.
    const char* m_szHeader;
    std::initializer_list<std::pair<const char*, double>> m_lKeys;
};

// Appends the groups in list order, with a blank line before each header. An empty group would
// still leave its header line.
std::string Write(const char* szTitle, std::initializer_list<SGroup> lGroups)
{
    std::string str = std::string("[") + szTitle + "]\n";
    // The keys in use are far shorter than this. snprintf would cut a longer line to fit and lose
    // its line break, so the next key would run on into it.
    char acLine[160];
    for (const SGroup& sGroup : lGroups)
    {
        str += std::string("\n[") + sGroup.m_szHeader + "]\n";
        for (const auto& [szKey, fValue] : sGroup.m_lKeys)
        {
            // %g prints up to six significant digits and drops trailing zeros: 1.0 becomes "1",
            // 0.0008 stays "0.0008", but a value below 0.0001 would switch to exponent form such
            // as "5e-05".
            std::snprintf(acLine, sizeof(acLine), "%s=%g\n", szKey, fValue);
            str += acLine;
        }
    }
    return str;
}
} // namespace

// Lists the same keys in the same order as HelicopterWindFile, so the two files differ in values
// and header texts alone. A key added to one belongs in the other too.
std::string ForestWindFile()
{
    return Write("Forest wind: slow sway, gusts now and then; the counts must stay 1 and 4",
                 {
                     {"Counts: one wind matrix and four leaf angles per wind object", {{"NumMatrices", 1}, {"NumLeafAngles", 4}}},
                     {"Bend: how quickly the whole tree leans into the wind (lower p = slower sway)",
                      {{"BendLowWind.p", 0.35}, {"BendLowWind.i", 0.0008}, {"BendLowWind.d", 0},
                       {"BendHighWind.p", 0.7}, {"BendHighWind.i", 0.002}, {"BendHighWind.d", 0},
                       {"MaxBendAngle", 18}, {"BranchStrengthExponent", 2.5}}},
                     {"Vibration: small random shakes on top of the bend",
                      {{"VibrationLowWind.p", 0.6}, {"VibrationLowWind.i", 0.01}, {"VibrationLowWind.d", 0},
                       {"VibrationHighWind.p", 0.8}, {"VibrationHighWind.i", 0.2}, {"VibrationHighWind.d", 0},
                       {"VibrationFrequency.low", 12}, {"VibrationFrequency.high", 60},
                       {"VibrationAngles.low", 1.2}, {"VibrationAngles.high", 2.5}}},
                     {"Gusts: events per minute, strength added to the wind, duration in seconds",
                      {{"GustStrength.min", 0.08}, {"GustStrength.max", 0.35},
                       {"GustDuration.min", 1.0}, {"GustDuration.max", 4.0}, {"GustsPerMinute", 9},
                       {"GustResponsiveness.p", 0.6}, {"GustResponsiveness.i", 0.08}, {"GustResponsiveness.d", 0}}},
                     {"Leaves: rocking and rustling of the leaf clusters",
                      {{"LeafStrengthExponent", 1.5},
                       {"RockLowWind.p", 0.15}, {"RockLowWind.i", 0.01}, {"RockLowWind.d", 0},
                       {"RustleLowWind.p", 0.2}, {"RustleLowWind.i", 0.002}, {"RustleLowWind.d", 0},
                       {"RockHighWind.p", 1.0}, {"RockHighWind.i", 0.1}, {"RockHighWind.d", 0},
                       {"RustleHighWind.p", 1.2}, {"RustleHighWind.i", 0.25}, {"RustleHighWind.d", 0},
                       {"RockFrequency.low", 12}, {"RockFrequency.high", 60},
                       {"RustleFrequency.low", 30}, {"RustleFrequency.high", 220},
                       {"RockAngles.low", 4}, {"RockAngles.high", 14},
                       {"RustleAngles.low", 8}, {"RustleAngles.high", 25}}},
                 });
}

// Repeats the forest file's key set with stronger values: MaxBendAngle goes from 18 to 25,
// GustsPerMinute from 9 to 90 and BendLowWind.p from 0.35 to 1.2, while both strength exponents
// drop.
std::string HelicopterWindFile()
{
    return Write("Helicopter downwash: strong, fast and close; the counts must stay 1 and 4",
                 {
                     {"Counts: one wind matrix and four leaf angles per wind object", {{"NumMatrices", 1}, {"NumLeafAngles", 4}}},
                     {"Bend: the rotor wash pushes trees over quickly",
                      {{"BendLowWind.p", 1.2}, {"BendLowWind.i", 0.004}, {"BendLowWind.d", 0},
                       {"BendHighWind.p", 2.4}, {"BendHighWind.i", 0.01}, {"BendHighWind.d", 0},
                       {"MaxBendAngle", 25}, {"BranchStrengthExponent", 1.2}}},
                     {"Vibration: hard shaking in the wash",
                      {{"VibrationLowWind.p", 0.8}, {"VibrationLowWind.i", 0.05}, {"VibrationLowWind.d", 0},
                       {"VibrationHighWind.p", 2.5}, {"VibrationHighWind.i", 0.4}, {"VibrationHighWind.d", 0},
                       {"VibrationFrequency.low", 60}, {"VibrationFrequency.high", 400},
                       {"VibrationAngles.low", 3}, {"VibrationAngles.high", 7}}},
                     {"Gusts: the rotor beats in short bursts",
                      {{"GustStrength.min", 0.2}, {"GustStrength.max", 0.6},
                       {"GustDuration.min", 0.1}, {"GustDuration.max", 0.6}, {"GustsPerMinute", 90},
                       {"GustResponsiveness.p", 2.5}, {"GustResponsiveness.i", 0.3}, {"GustResponsiveness.d", 0}}},
                     {"Leaves: violent flutter",
                      {{"LeafStrengthExponent", 0.8},
                       {"RockLowWind.p", 0.8}, {"RockLowWind.i", 0.05}, {"RockLowWind.d", 0},
                       {"RustleLowWind.p", 0.9}, {"RustleLowWind.i", 0.05}, {"RustleLowWind.d", 0},
                       {"RockHighWind.p", 2.5}, {"RockHighWind.i", 0.3}, {"RockHighWind.d", 0},
                       {"RustleHighWind.p", 3.0}, {"RustleHighWind.i", 0.4}, {"RustleHighWind.d", 0},
                       {"RockFrequency.low", 60}, {"RockFrequency.high", 240},
                       {"RustleFrequency.low", 200}, {"RustleFrequency.high", 600},
                       {"RockAngles.low", 8}, {"RockAngles.high", 20},
                       {"RustleAngles.low", 15}, {"RustleAngles.high", 40}}},
                 });
}

} // namespace forestgen::world
