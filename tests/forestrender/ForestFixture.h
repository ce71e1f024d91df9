#pragma once
// The forest pass tests' fixture: one offscreen device and effect for the whole program (the
// species renderer keeps its effect), and a forest scene per test.

#include "forestrender/ForestScene.h"

#include <gtest/gtest.h>

class CForestRenderTest : public ::testing::Test, public CForestScene
{
protected:
    static constexpr unsigned c_uiWidth = 256;
    static constexpr unsigned c_uiHeight = 192;

    CForestRenderTest() : CForestScene(nullptr, c_uiWidth, c_uiHeight) {}

    static void SetUpTestSuite()
    {
        if (s_pSharedScene)
            return;
        s_pSharedScene = std::make_unique<CTreeScene>(c_uiWidth, c_uiHeight);
        // gtest owns its environments; this one gives the device back after the last test.
        struct SRelease : ::testing::Environment
        {
            void TearDown() override { s_pSharedScene.reset(); }
        };
        ::testing::AddGlobalTestEnvironment(new SRelease);
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_pSharedScene && s_pSharedScene->Valid()) << (s_pSharedScene ? s_pSharedScene->Error() : "");
        UseScene(s_pSharedScene.get());
        g_uiRenderFlags = 0x3d3e;
        g_bShowSeams = false;
    }

    static inline std::unique_ptr<CTreeScene> s_pSharedScene;
};
