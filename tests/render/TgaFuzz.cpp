// Any bytes as a TGA file: the reader refuses or loads, never reads outside the file.
#include "render/TgaImage.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t uiSize)
{
    static const std::string s_strPath = "/tmp/lumeria_tga_fuzz_" + std::to_string(getpid()) + ".tga";
    std::FILE* p = std::fopen(s_strPath.c_str(), "wb");
    if (!p)
        return 0;
    std::fwrite(pData, 1, uiSize, p);
    std::fclose(p);
    static const bool s_bQuiet = std::freopen("/dev/null", "w", stdout) != nullptr; // the destructor's message
    (void)s_bQuiet;
    CTgaImage cImage;
    if (cImage.Load(s_strPath.c_str()) && cImage.GetWidth() > 0 && cImage.GetHeight() > 0)
    {
        // The last pixel is inside the loaded bytes.
        const unsigned char* pLast = cImage.GetPixel(cImage.GetWidth() - 1, cImage.GetHeight() - 1);
        volatile unsigned char uc = pLast[cImage.GetBytesPerPixel() - 1];
        (void)uc;
    }
    return 0;
}
