// The demo with a helicopter in its environment: it loads, flies and draws it for a few
// seconds of frames; a record without a body part only warns; a missing part file is fatal.
#include "app/DemoFixture.h"
#include "render/MeshBox.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{
using demo_fixture::WriteDds;
using demo_fixture::WriteTinyEnvironment;

struct SRun
{
    int nExitCode;
    std::string strOut, strErr;
};

std::string Read(const std::filesystem::path& cPath)
{
    std::ifstream cFile(cPath);
    std::stringstream cText;
    cText << cFile.rdbuf();
    return cText.str();
}

// The demo on the tiny environment with strHelicopter appended; fixed texts of this test only.
SRun RunWithHelicopter(const std::string& strName, const std::string& strHelicopter)
{
    const std::filesystem::path cDir = std::filesystem::path(testing::TempDir()) / ("heli_demo_" + strName);
    std::filesystem::remove_all(cDir);
    std::filesystem::create_directories(cDir / "meshes");
    WriteTinyEnvironment(cDir, strHelicopter);
    WriteDds(cDir / "meshes" / "body.dds", 4, 4, 0xffd04020);
    WriteMeshModelFile((cDir / "body.mdl").string(), Box(2.0f, 6.0f, 2.0f, "body.dds"));
    WriteMeshModelFile((cDir / "rotor.mdl").string(), Box(9.0f, 0.5f, 0.1f, "body.dds"));
    const std::string strCommand = "env LUMERIA_NO_DIALOGS=1 timeout -k 5 120 '" LUMERIA_BIN_DIR "/Trees_of_Lumeria' '" +
                                   cDir.string() + "' tiny.env -offscreen -res 320 240 -frames 90 -seed 3 >'" +
                                   (cDir / "out.txt").string() + "' 2>'" + (cDir / "err.txt").string() + "'";
    const int nStatus = std::system(strCommand.c_str());
    return {WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1000, Read(cDir / "out.txt"), Read(cDir / "err.txt")};
}
} // namespace

TEST(HelicopterDemo, FliesAndDrawsWithTheScene)
{
    const SRun s = RunWithHelicopter("flies", "begin_helicopter\nbody body.mdl 0 0 0\nrotor rotor.mdl 0 0 2.5 0\n"
                                              "saturation 1\nend_helicopter\n");
    EXPECT_EQ(s.nExitCode, 0) << s.strErr;
    EXPECT_NE(s.strOut.find("scene loaded"), std::string::npos) << s.strOut;
    EXPECT_NE(s.strOut.find("meshes/body.dds"), std::string::npos) << "the body's texture was not loaded";
    EXPECT_EQ(s.strErr.find("FATAL"), std::string::npos) << s.strErr;
}

TEST(HelicopterDemo, NoBodyWarnsAndFliesNothing)
{
    const SRun s = RunWithHelicopter("nobody", "begin_helicopter\nrotor rotor.mdl 0 0 2.5 0\nend_helicopter\n");
    EXPECT_EQ(s.nExitCode, 0) << s.strErr;
    EXPECT_NE(s.strErr.find("The helicopter has no body part; it is left out"), std::string::npos) << s.strErr;
}

TEST(HelicopterDemo, AMissingPartIsFatalNamingIt)
{
    // A name with a leading slash is still a file of the data directory, joined by one '/'.
    const SRun s = RunWithHelicopter("missing", "begin_helicopter\nbody /nothere.mdl 0 0 0\nend_helicopter\n");
    EXPECT_EQ(s.nExitCode, 255);
    EXPECT_NE(s.strErr.find("Failed to load model ["), std::string::npos) << s.strErr;
    EXPECT_NE(s.strErr.find("heli_demo_missing/nothere.mdl]"), std::string::npos) << s.strErr;
}
