#pragma once
// The small generated environment, written once per test program by Forestgen into the
// test's temporary directory and loaded through the demo's loading steps for each test.

#include "forestrender/ForestFixture.h"
#include "terrain/Terrain.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

class CGladeTest : public CForestRenderTest
{
protected:
    static void SetUpTestSuite()
    {
        CForestRenderTest::SetUpTestSuite();
        if (!s_cGlade.empty())
            return;
        const std::filesystem::path cOut =
            std::filesystem::temp_directory_path() / ("lumeria_glade_" + std::to_string(::getpid()));
        std::filesystem::create_directories(cOut);
        const std::string strCommand =
            std::string(LUMERIA_BIN_DIR "/Forestgen --out ") + cOut.string() + " --only Test_Glade > /dev/null 2>&1";
        const int nStatus = std::system(strCommand.c_str());
        if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
            s_cGlade = cOut / "Test_Glade";
        struct SRemove : ::testing::Environment
        {
            explicit SRemove(std::filesystem::path c) : m_c(std::move(c)) {}
            void TearDown() override
            {
                std::error_code e;
                std::filesystem::remove_all(m_c, e);
            }
            std::filesystem::path m_c;
        };
        ::testing::AddGlobalTestEnvironment(new SRemove(cOut));
    }

    void SetUp() override
    {
        CForestRenderTest::SetUp();
        ASSERT_FALSE(s_cGlade.empty()) << "Forestgen did not write Test_Glade";
    }

    void LoadGlade(const char* szFile = "high_detail.env") { Load(s_cGlade / szFile); }

    // The camera's view-projection (row vectors) and a world point on screen: pixel x, y
    // and whether it lies in front of the camera.
    D3DXMATRIX ViewProjection() const { return m_mView * m_mProjection; }
    bool Project(const float* p, float& x, float& y) const
    {
        const D3DXMATRIX m = ViewProjection();
        float c[4] = {0, 0, 0, 0};
        for (int j = 0; j < 4; ++j)
            c[j] = p[0] * m(0, j) + p[1] * m(1, j) + p[2] * m(2, j) + m(3, j);
        if (c[3] <= 1e-3f)
            return false;
        x = (c[0] / c[3] * 0.5f + 0.5f) * c_uiWidth;
        y = (0.5f - c[1] / c[3] * 0.5f) * c_uiHeight;
        return true;
    }

    // Turns the camera at p towards a point.
    void LookAt(const float* p, const float* pAt)
    {
        const float dx = pAt[0] - p[0], dy = pAt[1] - p[1], dz = pAt[2] - p[2];
        const float fHeading = std::atan2(dy, dx) * 180.0f / 3.14159265f;
        const float fPitch = std::atan2(dz, std::sqrt(dx * dx + dy * dy)) * 180.0f / 3.14159265f;
        Look(p, fHeading, fPitch);
    }

    static inline std::filesystem::path s_cGlade;
};
