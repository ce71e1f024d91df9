// The overlay's texts and geometry, the capture names and the memory report.
#include "app/Capture.h"
#include "app/Overlay.h"
#include "core/ErrorReport.h"
#include "render/KelDx9.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Inner groups keep their zeros (1002003 gives 1,002,003) while leading empty groups vanish. The
// last two rows pin the range: a count is expected to show its lowest nine digits, so 1234567890
// gives 234,567,890 and 1000000000 gives 0.
TEST(FormatCountTest, GroupsThousands)
{
    const struct
    {
        int n;
        const char* szText;
    } c_asCases[] = {{0, "0"},         {7, "7"},           {999, "999"},           {1000, "1,000"},
                     {12345, "12,345"}, {1000000, "1,000,000"}, {1002003, "1,002,003"}, {1234567, "1,234,567"},
                     {1000000000, "0"}, {1234567890, "234,567,890"}};
    for (const auto& c : c_asCases)
        EXPECT_EQ(FormatCount(c.n), c.szText) << c.n;
}

TEST(FormatFloatTest, FourSignificantDigits)
{
    // Rounded to four digits this is 60.00, and the trailing zeros are dropped.
    EXPECT_EQ(FormatFloat(59.99994f), "60");
    EXPECT_EQ(FormatFloat(16.66668f), "16.67");
    EXPECT_EQ(FormatFloat(0.5f), "0.5");
    // Five integer digits exceed the precision, so the exponent form appears. 12345 lies exactly
    // between 1.234e+04 and 1.235e+04, and the tie goes to the even digit.
    EXPECT_EQ(FormatFloat(12345.0f), "1.234e+04");
}

// Joins each line's y and text as "5:Frame Rate: ...", so one string comparison checks both
// placement and wording.
std::vector<std::string> Texts(const std::vector<SHudLine>& vLines)
{
    std::vector<std::string> v;
    for (const SHudLine& s : vLines)
        v.push_back(std::to_string(s.m_nY) + ":" + s.m_strText);
    return v;
}

// Fills the statistics with values whose formatted text is easy to predict; each test then changes
// only the fields it is about.
class CHudTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The notice is held outside the fixture, so one left by an earlier test would add a line
        // to the exact lists compared here. An end time of 0 with empty text clears it.
        ShowNotice("", 0.0f);
        m_sStats.m_fMillisecondsPerFrame = 16.66668f;
        m_sStats.m_fTrianglesPerSecond = 2.5e6f;
        // The fraction is there to show that the rate is cut, not rounded: 1234.9 is expected as
        // 1,234.
        m_sStats.m_fTreesPerSecond = 1234.9f;
        m_sStats.m_nTreesRendered = 1500;
        m_sStats.m_nSceneTriangles = 1234567;
        m_sStats.m_nBranchTriangles = 1000000;
        m_sStats.m_nMeshTriangles = 4321;
        m_sStats.m_nMeshesDrawn = 12;
        m_sView.m_fBaseWindStrength = 0.15f;
    }
    SFrameStats m_sStats;
    SOverlayView m_sView;
};

TEST_F(CHudTest, ModesShowTheirLines)
{
    m_sView.m_nHudMode = 0;
    EXPECT_TRUE(StatisticsLines(m_sStats, m_sView, 480).empty());

    m_sView.m_nHudMode = 1;
    // The rate is derived from the frame time: 1000 / 16.66668 ms is 59.99995, which prints as 60.
    EXPECT_EQ(Texts(StatisticsLines(m_sStats, m_sView, 480)),
              (std::vector<std::string>{"5:Frame Rate: 60 Hz (16.67 ms)", "20:Trees Rendered: 1,500",
                                        "35:Triangles / Sec: 2.5 M", "50:Scene Triangles: 1,234,567"}));

    m_sView.m_nHudMode = 2;
    const std::vector<std::string> v = Texts(StatisticsLines(m_sStats, m_sView, 480));
    // Stops the test here on a wrong count, since the indexing below would run past the end of a
    // shorter list. Lines are 15 pixels apart from y = 5, so index 13 sits at 5 + 13 * 15 = 200.
    ASSERT_EQ(v.size(), 14u);
    EXPECT_EQ(v[4], "65:Trees / Sec: 1,234");
    EXPECT_EQ(v[6], "95:Branch Triangles: 1,000,000");
    EXPECT_EQ(v[11], "170:Mesh Triangles: 4,321 (12 meshes)");
    // The fixture sets nothing about occlusion culling, so this is the text for the default state.
    EXPECT_EQ(v[12], "185:Occlusion Culling: Off");
    EXPECT_EQ(v[13], "200:Base Wind Strength: 15%");
}

TEST_F(CHudTest, NoticeShowsUntilItsEndTimeEvenWithTheHudOff)
{
    ShowNotice("You're at the edge of the map (press F3 to display the map)", 12.0f);
    m_sView.m_nHudMode = 0;
    m_sView.m_fTime = 11.5f;
    // The notice is placed from the bottom of the frame: 480 - 25 = 455.
    EXPECT_EQ(Texts(StatisticsLines(m_sStats, m_sView, 480)),
              (std::vector<std::string>{"455:You're at the edge of the map (press F3 to display the map)"}));
    // The end time itself is already too late: the notice shows at 11.5 and is gone at exactly
    // 12.0.
    m_sView.m_fTime = 12.0f;
    EXPECT_TRUE(StatisticsLines(m_sStats, m_sView, 480).empty());
}

TEST_F(CHudTest, RatesThatAreNotNumbersPrintAsZero)
{
    // A frame time of zero would make 1000 / 0 infinite, so the derived rate needs the same
    // handling as the infinite value stored directly in the next line.
    m_sStats.m_fMillisecondsPerFrame = 0.0f;
    m_sStats.m_fTreesPerSecond = std::numeric_limits<float>::infinity();
    m_sView.m_nHudMode = 2;
    const std::vector<std::string> v = Texts(StatisticsLines(m_sStats, m_sView, 480));
    EXPECT_EQ(v[0], "5:Frame Rate: 0 Hz (0 ms)");
    EXPECT_EQ(v[4], "65:Trees / Sec: 0");
}

TEST(MapPointTest, OriginAtTheMapCentreAndAxesAsDrawn)
{
    float x = 0, y = 0;
    // The map's side is a sixth of the frame width, 1200 / 6 = 200, and it sits 5 pixels from the
    // top and right edges. Its centre is therefore 100 pixels further in on both axes.
    MapPoint(0.0f, 0.0f, 65000.0f, 1200, x, y);
    EXPECT_FLOAT_EQ(x, 1200 - 5 - 100.0f);
    EXPECT_FLOAT_EQ(y, 5 + 100.0f);
    // +x runs to the left, +y downwards.
    MapPoint(32500.0f, 32500.0f, 65000.0f, 1200, x, y);
    EXPECT_FLOAT_EQ(x, 1200 - 5 - 200.0f);
    EXPECT_FLOAT_EQ(y, 205.0f);
}

// Gives each test its own empty directory, because the capture numbers depend on which files and
// folders already exist.
class CCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/lumeria-capture-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        // Turns a fatal error into an exception that a test can catch. The handler is global, so
        // TearDown has to remove it again.
        SetFatalErrorHandler([](const std::string& strText) { throw std::runtime_error(strText); });
    }
    void TearDown() override
    {
        SetFatalErrorHandler(nullptr);
        fs::remove_all(m_strDir);
    }
    // Writes a single byte, so a later file size of 1 shows that nothing has overwritten the file.
    static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }
    std::string m_strDir;
    // Six equal pixels, enough for the 3 by 2 images saved below.
    std::vector<std::uint32_t> m_vPixels = std::vector<std::uint32_t>(6, 0xff102030);
};

TEST_F(CCaptureTest, ScreenshotsSkipExistingNames)
{
    fs::create_directory(m_strDir + "/Screenshots");
    Touch(m_strDir + "/Screenshots/Screenshot_000000.bmp");
    Touch(m_strDir + "/Screenshots/Screenshot_000001.bmp");
    CCapture cCapture(m_strDir);
    // Numbers 0 and 1 are taken, so the search ends at 2; the next save goes on to 3.
    EXPECT_EQ(cCapture.SavePixels(m_vPixels, 3, 2, false), m_strDir + "/Screenshots/Screenshot_000002.bmp");
    EXPECT_EQ(cCapture.SavePixels(m_vPixels, 3, 2, false), m_strDir + "/Screenshots/Screenshot_000003.bmp");
    // The planted files are untouched.
    EXPECT_EQ(fs::file_size(m_strDir + "/Screenshots/Screenshot_000000.bmp"), 1u);
}

TEST_F(CCaptureTest, ALinkIsNeverWrittenThrough)
{
    fs::create_directory(m_strDir + "/Screenshots");
    Touch(m_strDir + "/target");
    // The link occupies number 0. Opening it for writing would change the target, so the name must
    // count as taken and the image go to number 1.
    fs::create_symlink(m_strDir + "/target", m_strDir + "/Screenshots/Screenshot_000000.bmp");
    CCapture cCapture(m_strDir);
    EXPECT_EQ(cCapture.SavePixels(m_vPixels, 3, 2, false), m_strDir + "/Screenshots/Screenshot_000001.bmp");
    EXPECT_EQ(fs::file_size(m_strDir + "/target"), 1u);
}

TEST_F(CCaptureTest, MoviesTakeTheFirstFreeFolderAndRestartOnACut)
{
    // Folders 0 to 2 exist, which makes 3 the first free number.
    for (int i = 0; i < 3; ++i)
        fs::create_directory(m_strDir + "/Movie_" + std::to_string(i));
    CCapture cCapture(m_strDir);
    cCapture.StartMovieFolder(false, false); // neither forced nor recording: nothing chosen
    EXPECT_EQ(cCapture.MovieNumber(), 0u);
    cCapture.StartMovieFolder(false, true);
    EXPECT_EQ(cCapture.MovieNumber(), 3u);
    // Frame numbers are padded to twenty digits, so sorting by name keeps the frames in order.
    EXPECT_EQ(cCapture.SavePixels(m_vPixels, 3, 2, true),
              m_strDir + "/Movie_3/Frame_00000000000000000000.bmp");
    // F9 while recording writes another movie frame, not a screenshot.
    EXPECT_EQ(cCapture.SavePixels(m_vPixels, 3, 2, true),
              m_strDir + "/Movie_3/Frame_00000000000000000001.bmp");
    EXPECT_FALSE(fs::exists(m_strDir + "/Screenshots"));
    // A camera cut: the next frames go to a new folder.
    cCapture.StartMovieFolder(false, true);
    EXPECT_EQ(cCapture.MovieNumber(), 4u);
    EXPECT_EQ(cCapture.FrameNumber(), 0u);
    // Restarting with no frame saved keeps the number.
    cCapture.StartMovieFolder(false, true);
    EXPECT_EQ(cCapture.MovieNumber(), 4u);
}

TEST_F(CCaptureTest, BmpIsTopDown24Bit)
{
    std::vector<std::uint32_t> vPixels = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
    const std::string strPath = m_strDir + "/a.bmp";
    ASSERT_TRUE(WriteBmpExclusive(strPath, vPixels, 2, 2));
    std::ifstream in(strPath, std::ios::binary);
    std::vector<unsigned char> v((std::istreambuf_iterator<char>(in)), {});
    // The headers take 54 bytes. Each row of two pixels is 6 bytes, padded to 8 because BMP rows
    // are aligned to four bytes, giving 70 in all.
    ASSERT_EQ(v.size(), 54u + 2 * 8);
    EXPECT_EQ(v[28], 24);                                          // bits per pixel
    std::int32_t nHeight = 0;
    // The height field starts at byte 22, which is not a multiple of four, so it is copied out
    // instead of read through a cast pointer.
    std::memcpy(&nHeight, &v[22], sizeof nHeight);
    EXPECT_EQ(nHeight, -2); // negative height: top row first
    EXPECT_EQ(v[54 + 2], 0xff);                                    // first pixel red (B, G, R order)
    EXPECT_EQ(v[54 + 3 + 1], 0xff);                                // second pixel green
    // A second write of the same name is refused.
    EXPECT_FALSE(WriteBmpExclusive(strPath, vPixels, 2, 2));
}

TEST_F(CCaptureTest, FailedWriteIsReportedAndLeavesNoFile)
{
    // A file size limit below the image makes the write itself fail.
    struct rlimit sOld;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &sOld), 0);
    struct rlimit sSmall = sOld;
    // 40 bytes is less than even the 54 bytes of headers. Only the soft limit is lowered, so the
    // old value can be restored afterwards.
    sSmall.rlim_cur = 40;
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error instead.
    auto pOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &sSmall), 0);
    CCapture cCapture(m_strDir);
    const std::string strPath = cCapture.SavePixels(m_vPixels, 3, 2, false);
    // The limit and the signal handler apply to the whole process, so both are put back before any
    // expectation can fail and before other tests write files.
    setrlimit(RLIMIT_FSIZE, &sOld);
    std::signal(SIGXFSZ, pOldHandler);
    EXPECT_EQ(strPath, "");
    EXPECT_FALSE(fs::exists(m_strDir + "/Screenshots/Screenshot_000000.bmp"));
    // The number stays advanced.
    EXPECT_EQ(cCapture.ScreenshotNumber(), 1u);
}

TEST_F(CCaptureTest, FolderThatCannotBeCreatedIsFatal)
{
    // Two levels of the path are absent, so creating the Screenshots folder alone fails and
    // reaches the handler set in SetUp.
    CCapture cCapture(m_strDir + "/missing/deeper");
    try
    {
        cCapture.SavePixels(m_vPixels, 3, 2, false);
        FAIL() << "no fatal error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "FATAL ERROR:\nFailed to create directory" + m_strDir + "/missing/deeper/Screenshots\n");
    }
}

// This binary tracks no other resource, so the tally holds only what the test adds.
TEST(MemoryReportTest, EmptyThenOneLabel)
{
    // Must run before the first TrackResource call, as the tally is shared by the whole process.
    // With nothing tracked, the heading is still printed.
    EXPECT_EQ(MemoryReportText(), "\nMemory track (0.00 MB total):\n");
    // Two entries of 2097152 bytes under one label merge into one line: 4194304 / 1048576 = 4.00
    // MB, counted as 2 entities.
    TrackResource(4194304 / 2, "texture load");
    TrackResource(4194304 / 2, "texture load");
    EXPECT_EQ(MemoryReportText(),
              "\nMemory track (4.00 MB total):\n\"texture load\" = 4.00 MB (100.0%) [2 entities]\n");
}
} // namespace
