#pragma once
// Worlds for runs of the demo: a tiny environment written here (the environment file and
// every image the loader reads, no species), or the small generated environment Forestgen
// writes on request (Test_Glade); the programs' runs and the frames they save.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace demo_fixture
{
inline void Put32(std::vector<unsigned char>& v, std::uint32_t u)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

inline void WriteBytes(const std::filesystem::path& cPath, const std::vector<unsigned char>& v)
{
    std::ofstream(cPath, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                                  static_cast<std::streamsize>(v.size()));
}

// An uncompressed 32-bit DDS of one colour (A8R8G8B8).
inline void WriteDds(const std::filesystem::path& cPath, unsigned w, unsigned h, std::uint32_t uiArgb)
{
    std::vector<unsigned char> v = {'D', 'D', 'S', ' '};
    Put32(v, 124);
    Put32(v, 0x1007);
    Put32(v, h);
    Put32(v, w);
    for (int i = 0; i < 14; ++i)
        Put32(v, 0); // pitch, depth, mips, reserved
    Put32(v, 32);
    Put32(v, 0x41); // RGB with alpha
    Put32(v, 0);
    Put32(v, 32);
    for (std::uint32_t uiMask : {0xff0000u, 0xff00u, 0xffu, 0xff000000u})
        Put32(v, uiMask);
    for (int i = 0; i < 5; ++i)
        Put32(v, 0); // caps
    for (unsigned i = 0; i < w * h; ++i)
        Put32(v, uiArgb);
    WriteBytes(cPath, v);
}

// A soft white spot: alpha falls from 1 at the centre to 0 at the rim, as flare images do.
inline void WriteSpotDds(const std::filesystem::path& cPath, unsigned n)
{
    std::vector<unsigned char> v = {'D', 'D', 'S', ' '};
    Put32(v, 124);
    Put32(v, 0x1007);
    Put32(v, n);
    Put32(v, n);
    for (int i = 0; i < 14; ++i)
        Put32(v, 0);
    Put32(v, 32);
    Put32(v, 0x41);
    Put32(v, 0);
    Put32(v, 32);
    for (std::uint32_t uiMask : {0xff0000u, 0xff00u, 0xffu, 0xff000000u})
        Put32(v, uiMask);
    for (int i = 0; i < 5; ++i)
        Put32(v, 0);
    for (unsigned y = 0; y < n; ++y)
        for (unsigned x = 0; x < n; ++x)
        {
            const double dx = (x + 0.5) / n * 2.0 - 1.0, dy = (y + 0.5) / n * 2.0 - 1.0;
            const double a = std::max(0.0, 1.0 - std::sqrt(dx * dx + dy * dy));
            Put32(v, (static_cast<std::uint32_t>(a * a * 255.0) << 24) | 0xffffffu);
        }
    WriteBytes(cPath, v);
}

// A 32-bit TGA height map: a gentle hill in alpha, objects allowed everywhere (red).
inline void WriteHeightMap(const std::filesystem::path& cPath, unsigned n)
{
    std::vector<unsigned char> v = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    v.push_back(static_cast<unsigned char>(n & 0xff));
    v.push_back(static_cast<unsigned char>(n >> 8));
    v.push_back(static_cast<unsigned char>(n & 0xff));
    v.push_back(static_cast<unsigned char>(n >> 8));
    v.push_back(32);
    v.push_back(8);
    for (unsigned y = 0; y < n; ++y)
        for (unsigned x = 0; x < n; ++x)
        {
            const int dx = static_cast<int>(x) - static_cast<int>(n / 2), dy = static_cast<int>(y) - static_cast<int>(n / 2);
            const int nHeight = std::max(0, 200 - (dx * dx + dy * dy) * 200 / static_cast<int>(n * n / 4));
            v.push_back(128);                                  // blue: grass
            v.push_back(64);                                   // green: blend
            v.push_back(255);                                  // red: objects
            v.push_back(static_cast<unsigned char>(nHeight)); // alpha: height
        }
    WriteBytes(cPath, v);
}

// Writes the environment "tiny.env" and its data into cDir; strExtra is appended to the
// environment file.
inline void WriteTinyEnvironment(const std::filesystem::path& cDir, const std::string& strExtra = "")
{
    std::filesystem::create_directories(cDir / "Flares");
    WriteDds(cDir / "Title.dds", 8, 4, 0x80ffffff);
    WriteDds(cDir / "map.dds", 4, 4, 0xff306030);
    WriteDds(cDir / "sky_wrap.dds", 16, 4, 0xff8090c0);
    WriteDds(cDir / "sky_top.dds", 4, 4, 0xff90a0d0);
    for (const char* sz : {"flare1.dds", "flare2.dds", "flare3.dds", "flare4.dds", "flare6.dds", "GlowFlare.dds"})
        WriteSpotDds(cDir / "Flares" / sz, 32);
    WriteHeightMap(cDir / "HeightMap.tga", 32);
    WriteDds(cDir / "grass.dds", 4, 4, 0xff40a040);
    WriteDds(cDir / "rock.dds", 4, 4, 0xff808070);
    WriteDds(cDir / "white.dds", 4, 4, 0xffffffff);
    WriteDds(cDir / "CompositeShadowMap.dds", 4, 4, 0xffffffff);
    WriteDds(cDir / "CompositeLeafMap.dds", 4, 4, 0xff30a030);
    for (const char* sz : {"Zephra.ini", "Zephra_Helicopter.ini"})
        std::ofstream(cDir / sz) << "[Zephra]\nNumMatrices=1\nNumLeafAngles=4\nGustsPerMinute=20\n";
    std::ofstream(cDir / "tiny.env") << "data_dir .\n"
                                        "skybox_wrap sky_wrap.dds\n"
                                        "tex1_filename grass.dds\n"
                                        "tex2_filename rock.dds\n"
                                        "skybox_top sky_top.dds\n"
                                        "light_dir 1 5 1\n"
                                        "object_count 100\n"
                                        "total_area 0.05\n"
                                        "visibility 1\n"
                                        "terrain_height 300\n"
                                     << strExtra;
}
}

namespace demo_fixture
{
inline std::string ReadAll(const std::filesystem::path& cPath)
{
    std::ifstream f(cPath, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct SRun
{
    int m_nExit = -1; // -1 when the program did not end by itself
    std::string m_strOut, m_strErr;
};

// A program running with its standard output and error in files strBase.out and .err.
class CProcess
{
public:
    CProcess(const std::vector<std::string>& vArgs, std::string strBase) : m_strBase(std::move(strBase))
    {
        posix_spawn_file_actions_t sActions;
        posix_spawn_file_actions_init(&sActions);
        posix_spawn_file_actions_addopen(&sActions, 1, (m_strBase + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&sActions, 2, (m_strBase + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char*> vArgv;
        for (const std::string& s : vArgs)
            vArgv.push_back(const_cast<char*>(s.c_str()));
        vArgv.push_back(nullptr);
        if (posix_spawnp(&m_nPid, vArgv[0], &sActions, nullptr, vArgv.data(), environ) != 0)
            m_nPid = -1;
        posix_spawn_file_actions_destroy(&sActions);
    }
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;
    ~CProcess()
    {
        if (m_nPid > 0)
        {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_nPid; }
    // True once the program has ended (then Wait returns at once).
    bool Ended()
    {
        if (m_nPid <= 0)
            return true;
        if (waitpid(m_nPid, &m_nStatus, WNOHANG) != m_nPid)
            return false;
        m_nPid = 0;
        return true;
    }
    std::string Out() const { return ReadAll(m_strBase + ".out"); }
    SRun Wait()
    {
        if (m_nPid > 0 && waitpid(m_nPid, &m_nStatus, 0) == m_nPid)
            m_nPid = 0;
        SRun r;
        if (m_nPid == 0 && WIFEXITED(m_nStatus))
            r.m_nExit = WEXITSTATUS(m_nStatus);
        r.m_strOut = Out();
        r.m_strErr = ReadAll(m_strBase + ".err");
        return r;
    }

private:
    std::string m_strBase;
    pid_t m_nPid = -1;
    int m_nStatus = 0;
};

inline SRun Run(const std::vector<std::string>& vArgs, const std::string& strBase)
{
    return CProcess(vArgs, strBase).Wait();
}

// Writes Forestgen's small environment below cOut (seeded, so every run writes the same
// files); returns its folder cOut/Test_Glade, or an empty path with Forestgen's output.
inline std::filesystem::path GenerateGlade(const std::filesystem::path& cOut, std::string& strLog)
{
    std::filesystem::remove_all(cOut);
    std::filesystem::create_directories(cOut);
    const SRun r = Run({std::string(LUMERIA_BIN_DIR) + "/Forestgen", "--out", cOut.string(), "--seed", "7", "--only",
                        "Test_Glade"},
                       (cOut / "forestgen").string());
    strLog = r.m_strOut + r.m_strErr;
    const std::filesystem::path cGlade = cOut / "Test_Glade";
    return r.m_nExit == 0 && std::filesystem::exists(cGlade / "low_detail.env") ? cGlade : std::filesystem::path();
}

// A private copy of a generated environment, so a run may write movie folders and a case
// may break files without touching the others.
inline void CopyWorld(const std::filesystem::path& cFrom, const std::filesystem::path& cTo)
{
    std::filesystem::remove_all(cTo);
    std::filesystem::copy(cFrom, cTo, std::filesystem::copy_options::recursive);
}

// The values of every line of an environment file that starts with strKey.
inline std::vector<std::string> EnvironmentValues(const std::filesystem::path& cEnv, const std::string& strKey)
{
    std::ifstream c(cEnv);
    std::vector<std::string> v;
    for (std::string strLine; std::getline(c, strLine);)
    {
        std::istringstream cLine(strLine);
        std::string strFirst, strValue;
        if (cLine >> strFirst >> strValue && strFirst == strKey)
            v.push_back(strValue);
    }
    return v;
}

// A 24-bit BMP as the demo saves its frames, as rows top to bottom of r, g, b.
struct SImage
{
    int m_nWidth = 0, m_nHeight = 0;
    std::vector<unsigned char> m_vRgb;
    const unsigned char* At(int x, int y) const
    {
        return m_vRgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(m_nWidth) + static_cast<size_t>(x)) * 3;
    }
};

inline SImage DecodeBmp(const std::string& strBytes)
{
    SImage s;
    if (strBytes.size() < 54 || strBytes[0] != 'B' || strBytes[1] != 'M')
        return s;
    auto u32 = [&](size_t i)
    {
        std::uint32_t u = 0;
        for (size_t k = 0; k < 4; ++k)
            u |= static_cast<std::uint32_t>(static_cast<unsigned char>(strBytes[i + k])) << (8 * k);
        return u;
    };
    // A negative height marks rows stored top to bottom.
    const std::uint32_t uiOffset = u32(10), uiWidth = u32(18);
    const std::int32_t nSignedHeight = static_cast<std::int32_t>(u32(22));
    const bool bTopDown = nSignedHeight < 0;
    const std::uint32_t uiHeight = static_cast<std::uint32_t>(bTopDown ? -static_cast<std::int64_t>(nSignedHeight)
                                                                        : nSignedHeight);
    const unsigned uiBits = static_cast<unsigned char>(strBytes[28]);
    const size_t uiStride = (static_cast<size_t>(uiWidth) * 3 + 3) / 4 * 4;
    if (uiBits != 24 || uiWidth == 0 || uiHeight == 0 || uiWidth > 16384 || uiHeight > 16384 ||
        uiOffset + uiStride * uiHeight > strBytes.size())
        return s;
    s.m_nWidth = static_cast<int>(uiWidth);
    s.m_nHeight = static_cast<int>(uiHeight);
    s.m_vRgb.resize(static_cast<size_t>(uiWidth) * uiHeight * 3);
    for (std::uint32_t y = 0; y < uiHeight; ++y)
    {
        const char* pRow = strBytes.data() + uiOffset + (bTopDown ? y : uiHeight - 1 - y) * uiStride;
        for (std::uint32_t x = 0; x < uiWidth; ++x)
            for (int c = 0; c < 3; ++c)
                s.m_vRgb[(static_cast<size_t>(y) * uiWidth + x) * 3 + static_cast<size_t>(c)] =
                    static_cast<unsigned char>(pRow[x * 3 + static_cast<std::uint32_t>(2 - c)]);
    }
    return s;
}
}
