#pragma once
// A tiny environment written into a directory for runs of the demo: the environment file
// and every image the loader reads (title, map, sky, flares, height map), no species.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
