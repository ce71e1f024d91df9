/*
 * Turns image bytes into device textures and adds smaller helpers around the device: plain
 * textures, render targets, a sphere mesh, BMP saving and shader lookup. The loaders meet in
 * CreateTextureFromBytes: the path version reads the file through ReadFile first, the memory
 * version hands over the caller's bytes. There the image is decoded into an SDdsImage, the device
 * is asked for a texture, and the levels are uploaded from largest to smallest, with HalfLevel
 * building those the image lacks. Failures come back as HRESULT codes.
 */
#include "platform/gfx/Utility.h"

#include "platform/gfx/Dds.h"
#include "platform/gfx/DeviceInternal.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

using namespace GfxInternal;

namespace
{
// Far above any real texture file; a larger one is refused before it is read.
constexpr std::uintmax_t c_uiMaxTextureFileBytes = 256u << 20;

bool ReadFile(const char* szPath, std::vector<unsigned char>& vBytes)
{
    std::error_code cError;
    // Only a known size above the limit is refused here. When the size cannot be determined, the
    // open below decides.
    if (const std::uintmax_t uiSize = std::filesystem::file_size(szPath, cError); !cError && uiSize > c_uiMaxTextureFileBytes)
    {
        std::fprintf(stderr, "texture file '%s' is larger than %ju bytes, the most a texture file may have\n", szPath,
                     c_uiMaxTextureFileBytes);
        return false;
    }
    std::ifstream cFile(szPath, std::ios::binary);
    if (!cFile)
        return false;
    vBytes.assign(std::istreambuf_iterator<char>(cFile), std::istreambuf_iterator<char>());
    return !cFile.bad();
}

// Halves an A8R8G8B8 level with a box filter.
std::vector<std::uint32_t> HalfLevel(const std::vector<std::uint32_t>& vPixels, UINT w, UINT h)
{
    // Odd sizes round down and a side of 1 stays 1: 5x1 becomes 2x1.
    const UINT w2 = std::max(1u, w / 2), h2 = std::max(1u, h / 2);
    std::vector<std::uint32_t> vOut(static_cast<size_t>(w2) * h2);
    for (UINT y = 0; y < h2; ++y)
        for (UINT x = 0; x < w2; ++x)
        {
            // The clamps matter for a side of 1: in a 4x1 level y1 would be 1, outside the image,
            // so row 0 is read twice instead. With an odd width of 5 the two output pixels read
            // columns 0 to 3 and the last column is left out.
            const UINT x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
            const UINT y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
            const std::uint32_t ac[4] = {vPixels[y0 * w + x0], vPixels[y0 * w + x1], vPixels[y1 * w + x0],
                                         vPixels[y1 * w + x1]};
            std::uint32_t c = 0;
            for (int s = 0; s < 32; s += 8)
            {
                // Starting at 2 rounds the average to nearest: 1, 1, 2, 2 gives 8 / 4 = 2 instead
                // of 1. Four times 255 gives 1022 / 4 = 255, so a channel cannot spill into its
                // neighbour.
                unsigned uiSum = 2;
                for (std::uint32_t v : ac)
                    uiSum += (v >> s) & 0xff;
                c |= static_cast<std::uint32_t>(uiSum / 4) << s;
            }
            vOut[static_cast<size_t>(y) * w2 + x] = c;
        }
    return vOut;
}
} // namespace

namespace
{
// Declared ahead because the path version calls it above its definition.
HRESULT CreateTextureFromBytes(CDevice* pDevice, std::span<const unsigned char> vBytes, UINT uiMipLevels,
                               DWORD dwUsage, D3DFORMAT eFormat, D3DPOOL ePool, CGfxTexture** ppTexture);
}

HRESULT D3DXCreateTextureFromFileEx(CDevice* pDevice, const char* szPath, UINT, UINT, UINT uiMipLevels, DWORD dwUsage,
                                    D3DFORMAT eFormat, D3DPOOL ePool, DWORD, DWORD, D3DCOLOR, void* pSrcInfo,
                                    void* pPalette, CGfxTexture** ppTexture)
{
    // A call refused here leaves *ppTexture untouched; past this point it is null until a texture
    // is complete.
    if (!pDevice || !szPath || !ppTexture || pSrcInfo || pPalette)
        return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    std::vector<unsigned char> vBytes;
    // A file that cannot be read, or is too large, is told apart from one that cannot be decoded,
    // which gives D3DXERR_INVALIDDATA.
    if (!ReadFile(szPath, vBytes))
        return D3DERR_NOTAVAILABLE;
    return CreateTextureFromBytes(pDevice, vBytes, uiMipLevels, dwUsage, eFormat, ePool, ppTexture);
}

namespace
{
// Picks the decoder by the first four bytes, not by a file name. *ppTexture is written on success
// only, so the callers set it to null beforehand.
HRESULT CreateTextureFromBytes(CDevice* pDevice, std::span<const unsigned char> vBytes, UINT uiMipLevels,
                               DWORD dwUsage, D3DFORMAT eFormat, D3DPOOL ePool, CGfxTexture** ppTexture)
{
    SDdsImage sImage;
    std::string strError;
    if (vBytes.size() >= 4 && std::memcmp(vBytes.data(), "DDS ", 4) == 0)
    {
        if (!ReadDds(vBytes.data(), vBytes.size(), sImage, strError))
            return D3DXERR_INVALIDDATA;
    }
    else
    {
        // stb_image takes the length as an int; a larger size would not survive the cast below.
        if (vBytes.size() > static_cast<size_t>(INT32_MAX))
            return D3DXERR_INVALIDDATA;
        int w = 0, h = 0, n = 0;
        // The last argument makes stb_image deliver four bytes per pixel whatever the image holds,
        // while n still reports the image's own channel count.
        unsigned char* pPixels =
            stbi_load_from_memory(vBytes.data(), static_cast<int>(vBytes.size()), &w, &h, &n, 4);
        if (!pPixels)
            return D3DXERR_INVALIDDATA;
        if (w <= 0 || h <= 0 || w > 16384 || h > 16384)
        {
            // The pixels belong to stb_image and have no owning object here, so each way out after
            // the decode has to free them.
            stbi_image_free(pPixels);
            return D3DXERR_INVALIDDATA;
        }
        sImage.m_uiWidth = static_cast<UINT>(w);
        sImage.m_uiHeight = static_cast<UINT>(h);
        // Two channels are grey with alpha and four are colour with alpha; one or three carry none
        // and get the format that ignores the top byte.
        sImage.m_eFormat = n == 4 || n == 2 ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
        std::vector<std::uint32_t> vLevel(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < vLevel.size(); ++i)
        {
            const unsigned char* p = pPixels + i * 4;
            // The decoder's bytes come as R, G, B, A and are packed as 0xAARRGGBB: 10 20 30 FF
            // (hex) becomes 0xFF102030.
            vLevel[i] = static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[0]) << 16 |
                        static_cast<std::uint32_t>(p[1]) << 8 | p[2];
        }
        stbi_image_free(pPixels);
        sImage.m_vLevels.push_back(std::move(vLevel));
    }
    // Default mip count: the file's chain, or a full chain built here.
    const bool bDefault = uiMipLevels == D3DX_DEFAULT || uiMipLevels == 0;
    // Counts the halvings of the longer side down to 1, plus the top level: 256x64 gives 9, and
    // 5x5 gives 3 (5, 2, 1).
    UINT uiFull = 1;
    for (UINT s = std::max(sImage.m_uiWidth, sImage.m_uiHeight); s > 1; s /= 2)
        ++uiFull;
    // An image with several levels keeps its own count, and one with a single level gets the full
    // chain. An explicit request is cut to the full chain: 10 levels asked for a 64x64 image
    // become 7.
    UINT uiLevels = bDefault ? (sImage.m_vLevels.size() > 1 ? static_cast<UINT>(sImage.m_vLevels.size()) : uiFull)
                             : std::min(uiMipLevels, uiFull);
    CGfxTexture* pTexture = nullptr;
    const D3DFORMAT eStored = eFormat == D3DFMT_UNKNOWN ? sImage.m_eFormat : eFormat;
    HRESULT hr = pDevice->CreateTexture(sImage.m_uiWidth, sImage.m_uiHeight, uiLevels, dwUsage, eStored, ePool,
                                        &pTexture, nullptr);
    if (FAILED(hr))
        return hr;
    // A missing level is the box-filtered half of the one before, whose size is (w, h).
    UINT w = sImage.m_uiWidth, h = sImage.m_uiHeight;
    // At the top of each pass w and h are still the size of level l - 1, which HalfLevel needs to
    // step through the rows. They are halved only afterwards: for 8x4, pass 1 calls it with 8 and
    // 4 and then sets 4 and 2.
    for (UINT l = 0; l < uiLevels; ++l)
    {
        if (l >= sImage.m_vLevels.size())
            sImage.m_vLevels.push_back(HalfLevel(sImage.m_vLevels.back(), w, h));
        if (l > 0)
        {
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
        }
        pTexture->UploadLevel(l, sImage.m_vLevels[l].data());
    }
    *ppTexture = pTexture;
    return D3D_OK;
}

} // namespace

HRESULT D3DXCreateTextureFromFileInMemory(CDevice* pDevice, const void* pData, UINT uiSize, CGfxTexture** ppTexture)
{
    if (!pDevice || !pData || !ppTexture)
        return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    // The span only views the caller's bytes, so they have to stay valid during the call.
    return CreateTextureFromBytes(pDevice, {static_cast<const unsigned char*>(pData), uiSize}, D3DX_DEFAULT, 0,
                                  D3DFMT_UNKNOWN, D3DPOOL_MANAGED, ppTexture);
}

HRESULT D3DXCreateTextureFromFile(CDevice* pDevice, const char* szPath, CGfxTexture** ppTexture)
{
    return D3DXCreateTextureFromFileEx(pDevice, szPath, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                       D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_FILTER_BOX, 0, nullptr, nullptr,
                                       ppTexture);
}

// Checks the device pointer alone; sizes, format and ppTexture go on to the device as they came.
HRESULT D3DXCreateTexture(CDevice* pDevice, UINT uiWidth, UINT uiHeight, UINT uiMipLevels, DWORD dwUsage,
                          D3DFORMAT eFormat, D3DPOOL ePool, CGfxTexture** ppTexture)
{
    if (!pDevice)
        return D3DERR_INVALIDCALL;
    return pDevice->CreateTexture(uiWidth, uiHeight, uiMipLevels, dwUsage, eFormat, ePool, ppTexture, nullptr);
}

HRESULT D3DXCreateRenderToSurface(CDevice* pDevice, UINT uiWidth, UINT uiHeight, D3DFORMAT eFormat, BOOL bDepthStencil,
                                  D3DFORMAT, CGfxRenderToSurface** ppRenderToSurface)
{
    // Only targets without a depth buffer are drawn into.
    if (!pDevice || !ppRenderToSurface || bDepthStencil || uiWidth == 0 || uiHeight == 0)
        return D3DERR_INVALIDCALL;
    *ppRenderToSurface = MakeResource<CGfxRenderToSurface>(pDevice, uiWidth, uiHeight, eFormat);
    return D3D_OK;
}

// A sphere of 8 slices and 4 stacks has 3 * 8 + 2 = 26 vertices and 48 triangles. The vertex count
// is limited because the indices are 16-bit.
HRESULT D3DXCreateSphere(CDevice* pDevice, float fRadius, UINT uiSlices, UINT uiStacks, CGfxMesh** ppMesh,
                         void* ppAdjacency)
{
    if (!pDevice || !ppMesh || ppAdjacency || uiSlices < 2 || uiStacks < 2 || fRadius < 0.0f ||
        (uiStacks - 1) * uiSlices + 2 > 65535)
        return D3DERR_INVALIDCALL;
    // Poles on the z axis, rings of uiSlices vertices in between.
    std::vector<float> vVertices;
    // On a unit sphere the position is also the normal, so the same three values go in twice,
    // first scaled by the radius. The order of the six floats has to match the vertex format given
    // to the mesh.
    auto Vertex = [&](float x, float y, float z) {
        vVertices.insert(vVertices.end(), {x * fRadius, y * fRadius, z * fRadius, x, y, z});
    };
    const float c_fPi = 3.14159265f;
    Vertex(0.0f, 0.0f, 1.0f);
    // Starts at 1 and stops before uiStacks because the poles are single vertices of their own: 4
    // stacks give rings at 45, 90 and 135 degrees.
    for (UINT i = 1; i < uiStacks; ++i)
    {
        const float fTheta = c_fPi * static_cast<float>(i) / static_cast<float>(uiStacks);
        for (UINT j = 0; j < uiSlices; ++j)
        {
            const float fPhi = 2.0f * c_fPi * static_cast<float>(j) / static_cast<float>(uiSlices);
            Vertex(std::sin(fTheta) * std::cos(fPhi), std::sin(fTheta) * std::sin(fPhi), std::cos(fTheta));
        }
    }
    Vertex(0.0f, 0.0f, -1.0f);
    // The top pole has index 0, the rings follow from 1, and the bottom pole comes last: 25 for 8
    // slices and 4 stacks.
    const WORD wBottom = static_cast<WORD>((uiStacks - 1) * uiSlices + 1);
    std::vector<WORD> vIndices;
    // Ring 0 is the one nearest the top pole. The modulo closes the ring: with 8 slices, Ring(0,
    // 8) is vertex 1 again, the same as Ring(0, 0).
    auto Ring = [uiSlices](UINT uiRing, UINT j) { return static_cast<WORD>(1 + uiRing * uiSlices + j % uiSlices); };
    for (UINT j = 0; j < uiSlices; ++j)
        vIndices.insert(vIndices.end(), {0, Ring(0, j + 1), Ring(0, j)});
    // Joins each ring to the next one. With 2 stacks there is one ring and nothing to join, so
    // only the two fans remain.
    for (UINT i = 0; i + 2 < uiStacks; ++i)
        for (UINT j = 0; j < uiSlices; ++j)
        {
            // Each four-sided patch is cut along the diagonal from Ring(i, j + 1) to Ring(i + 1,
            // j), and both halves wind the same way.
            vIndices.insert(vIndices.end(), {Ring(i, j), Ring(i, j + 1), Ring(i + 1, j)});
            vIndices.insert(vIndices.end(), {Ring(i, j + 1), Ring(i + 1, j + 1), Ring(i + 1, j)});
        }
    // Names j before j + 1, the reverse of the top fan, because this fan is seen from the opposite
    // side; that keeps one winding over the whole sphere.
    for (UINT j = 0; j < uiSlices; ++j)
        vIndices.insert(vIndices.end(), {wBottom, Ring(uiStacks - 2, j), Ring(uiStacks - 2, j + 1)});
    *ppMesh = MakeResource<CGfxMesh>(pDevice, vVertices, vIndices, D3DFVF_XYZ | D3DFVF_NORMAL);
    return D3D_OK;
}

HRESULT D3DXSaveSurfaceToFile(const char* szPath, D3DXIMAGE_FILEFORMAT eFormat, CGfxSurface* pSurface,
                              const void* pPalette, const void* pSourceRect)
{
    // The surface needs a device because its pixels are read back through it.
    if (!szPath || !pSurface || eFormat != D3DXIFF_BMP || pPalette || pSourceRect || !pSurface->GetDevice())
        return D3DERR_INVALIDCALL;
    std::vector<std::uint32_t> vPixels;
    if (FAILED(pSurface->GetDevice()->ReadSurface(pSurface, vPixels)))
        return E_FAIL;
    D3DSURFACE_DESC sDesc;
    pSurface->GetDesc(&sDesc);
    // The BMP writer wants R, G, B bytes, so each 0xAARRGGBB pixel is taken apart by shifts and
    // its top byte is dropped: 0xFF102030 becomes 10 20 30 (hex).
    std::vector<unsigned char> vRgb(vPixels.size() * 3);
    for (size_t i = 0; i < vPixels.size(); ++i)
    {
        vRgb[i * 3 + 0] = static_cast<unsigned char>(vPixels[i] >> 16);
        vRgb[i * 3 + 1] = static_cast<unsigned char>(vPixels[i] >> 8);
        vRgb[i * 3 + 2] = static_cast<unsigned char>(vPixels[i]);
    }
    // The writer reads Width * Height * 3 bytes, so vPixels has to hold exactly the described size
    // without row padding. It returns 0 on failure.
    return stbi_write_bmp(szPath, static_cast<int>(sDesc.Width), static_cast<int>(sDesc.Height), 3, vRgb.data())
               ? D3D_OK
               : E_FAIL;
}

HRESULT D3DXAssembleShader(const char* szSource, UINT uiLength, const void*, void*, DWORD, CGfxCodeBuffer** ppShader,
                           CGfxCodeBuffer** ppErrorMessages)
{
    // Both outputs are cleared before the arguments are checked, so a refused call leaves no stale
    // pointer behind.
    if (ppShader)
        *ppShader = nullptr;
    if (ppErrorMessages)
        *ppErrorMessages = nullptr;
    if (!szSource || !ppShader)
        return D3DERR_INVALIDCALL;
    // A caller may count the terminating zero in uiLength; trailing zeros are removed so that they
    // cannot spoil the comparison.
    std::string strText(szSource, uiLength);
    while (!strText.empty() && strText.back() == '\0')
        strText.pop_back();
    int nKind = 0;
    // The texts are compared whole, so a different space or line ending already counts as
    // unsupported.
    if (strText == "ps.1.1\nmov\tr0,\tc0\n")
        nKind = c_nPixelShaderConstantColour;
    else if (strText == "ps_1_4\ntexld r0, t0\nmov r0.rgb, c0\n")
        nKind = c_nPixelShaderTextureAlpha;
    // Zero stands for no match, so neither kind constant may be 0.
    if (!nKind)
    {
        if (ppErrorMessages)
            *ppErrorMessages = CGfxCodeBuffer::ForText(
                "(1): error: unsupported pixel shader assembly (only the constant colour and the texture alpha "
                "shaders are available)");
        return D3DXERR_INVALIDDATA;
    }
    *ppShader = CGfxCodeBuffer::ForKind(nKind);
    return D3D_OK;
}
