// The environments Forestgen makes and the tree species each one holds.
#include "ForestgenApi.h"

namespace forestgen
{

// The list is built anew on each call and returned by value, so a caller may change its copy.
std::vector<SEnvironmentPlan> EnvironmentPlans(bool includeTestEnvironment)
{
    std::vector<SEnvironmentPlan> v = {
        {"Misty_Lowlands", {"Oak", "Birch", "Sapling", "Shrub", "Fern", "Snag"}},
        {"Birch_Hollow", {"Birch", "Oak", "Sapling", "Shrub", "Fern", "Snag"}},
        {"Pine_Ridge", {"Pine", "Spruce", "Sapling", "Shrub", "Snag"}},
        {"Green_Valley", {"Oak", "Birch", "Pine", "Sapling", "Shrub", "Fern"}},
    };
    // Appended last, so the four entries above keep their indices; it holds each species they use.
    if (includeTestEnvironment)
        v.push_back({"Test_Glade", {"Oak", "Birch", "Pine", "Spruce", "Sapling", "Shrub", "Fern", "Snag"}});
    return v;
}

} // namespace forestgen
