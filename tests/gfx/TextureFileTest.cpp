// Texture files far above any real size are refused before they are read, naming the file.
#include "GlFixture.h"

#include "platform/gfx/Utility.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
// Grows a tiny file past the size cap and checks that loading it fails with an error code, a null
// texture and one exact message on stderr. The GL fixture supplies the device the loader takes.
class CTextureFileTest : public CGlTest
{
};
} // namespace

TEST_F(CTextureFileTest, FileAboveTheCapIsNotRead)
{
    const std::string strPath = (std::filesystem::temp_directory_path() / "lumeria_huge_texture.dds").string();
    std::FILE* p = std::fopen(strPath.c_str(), "wb");
    ASSERT_NE(p, nullptr);
    std::fputs("DDS ", p);
    std::fclose(p);
    // The first size is one byte over the cap of 268435456; the second would wrap to 10 in 32 bits
    // and pass as small.
    for (std::uintmax_t uiSize : {std::uintmax_t(256u << 20) + 1u, std::uintmax_t(4ull << 30) + 10u})
    {
        std::filesystem::resize_file(strPath, uiSize);
        testing::internal::CaptureStderr();
        CGfxTexture* pTexture = nullptr;
        HRESULT hr = D3DXCreateTextureFromFileEx(m_pDevice.get(), strPath.c_str(), D3DX_DEFAULT, D3DX_DEFAULT,
                                                 D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, 0x70004, 0x70004, 0,
                                                 NULL, NULL, &pTexture);
        // Ends the capture, which must happen before the next pass starts another.
        const std::string strErr = testing::internal::GetCapturedStderr();
        EXPECT_EQ(hr, D3DERR_NOTAVAILABLE) << uiSize;
        EXPECT_EQ(pTexture, nullptr);
        EXPECT_EQ(strErr, "texture file '" + strPath + "' is larger than 268435456 bytes, the most a texture file may have\n");
    }
    // Failed EXPECT checks do not leave the test, so the file is still removed.
    std::remove(strPath.c_str());
}
