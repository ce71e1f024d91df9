#pragma once
// Every species design grown once (seed 1) with the composite leaf map baked from them and
// handed to the bake scene, shared by the tests of a suite. The scene's light goes back to
// the bake's own when the suite ends.
#include "trees/Trees.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class CAllSpeciesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        using namespace forestgen;
        for (const char* n : { "Oak", "Birch", "Pine", "Spruce", "Sapling", "Shrub", "Fern", "Snag" })
            s_vDesigns.push_back(LoadSpecies(n));
        s_pComposite = std::make_unique<CImage>(MakeCompositeMap(s_vGrown, s_vDesigns, 1));
        CBakeScene::Get().UseLeafMap(*s_pComposite, SelfShadowMap(1), static_cast<int>(s_vGrown.size()));
    }
    static void TearDownTestSuite()
    {
        forestgen::CBakeScene::Get().SetLight(forestgen::SBakeLight {});
        s_vGrown.clear();
        s_pComposite.reset();
        s_vDesigns.clear();
    }
    static inline std::vector<forestgen::SDesign> s_vDesigns;
    static inline std::vector<std::unique_ptr<forestgen::CGrownSpecies>> s_vGrown;
    static inline std::unique_ptr<forestgen::CImage> s_pComposite;
};
