// Any bytes as a TGA file: the reader refuses or loads, never reads outside the file. The
// file lives in a directory of this process's own (made with mkdtemp), so nothing another
// user places in the temporary directory is followed or overwritten.
#include "render/TgaImage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{
std::string g_strDir;

void RemoveDir()
{
    std::error_code cError;
    std::filesystem::remove_all(g_strDir, cError);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string strTemplate = (std::filesystem::temp_directory_path() / "lumeria_tga_fuzz_XXXXXX").string();
    if (mkdtemp(strTemplate.data()) == nullptr)
        std::abort();
    g_strDir = strTemplate;
    std::atexit(RemoveDir);
    // The reader's destructor prints a line per image.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t uiSize)
{
    static const std::string s_strPath = g_strDir + "/input.tga";
    const int nFile = open(s_strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (nFile < 0)
        std::abort();
    for (std::size_t uiDone = 0; uiDone < uiSize;)
    {
        const ssize_t n = write(nFile, pData + uiDone, uiSize - uiDone);
        if (n <= 0)
            std::abort();
        uiDone += static_cast<std::size_t>(n);
    }
    close(nFile);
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
