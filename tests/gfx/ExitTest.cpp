// A program may end with device resources still alive (the demo keeps its sun-occlusion
// sphere for the whole run): the exit must be clean.
#include "gfx/GlRequired.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/OffscreenContext.h"
#include "platform/gfx/Utility.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{
void ExitWithSphereAlive(bool bDeviceFirst)
{
    COffscreenContext cContext(32, 32);
    if (!cContext.Valid())
    {
        std::fprintf(stderr, "%s\n", NoGlDriverMessage(cContext.Error()).c_str());
        std::exit(4);
    }
    auto* pDevice = new CDevice(32, 32);
    CGfxMesh* pSphere = nullptr;
    if (FAILED(D3DXCreateSphere(pDevice, 1.0f, 10, 10, &pSphere, nullptr)))
        std::exit(3);
    if (bDeviceFirst)
        delete pDevice;
    std::exit(0);
}

TEST(GfxExitDeathTest, EndsCleanlyWithResourcesAlive)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithSphereAlive(false), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(ExitWithSphereAlive(true), testing::ExitedWithCode(0), "");
}
}
