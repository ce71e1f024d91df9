#pragma once
// The utility functions the renderers call next to the device: textures from image files,
// render-target textures and render-to-surface, the sphere mesh, saving a surface as a BMP
// file and the two pixel shader assembly texts.

#include "platform/gfx/Device.h"

// Loads DDS (uncompressed 32- and 24-bit, DXT1, DXT3, DXT5, with their mip chains), PNG,
// JPEG, TGA and BMP. Width, height and mip count D3DX_DEFAULT take them from the file; an
// image without mip levels gets a full chain. Filters, colour key and the two info pointers
// are accepted and not used (pSrcInfo and pPalette must be null).
HRESULT D3DXCreateTextureFromFileEx(CDevice* pDevice, const char* szPath, UINT uiWidth, UINT uiHeight,
                                    UINT uiMipLevels, DWORD dwUsage, D3DFORMAT eFormat, D3DPOOL ePool,
                                    DWORD dwFilter, DWORD dwMipFilter, D3DCOLOR cColorKey, void* pSrcInfo,
                                    void* pPalette, CGfxTexture** ppTexture);
HRESULT D3DXCreateTextureFromFile(CDevice* pDevice, const char* szPath, CGfxTexture** ppTexture);
// The same from an image file's bytes in memory, with the defaults of the file version.
HRESULT D3DXCreateTextureFromFileInMemory(CDevice* pDevice, const void* pData, UINT uiSize, CGfxTexture** ppTexture);
// uiMipLevels 0 = full chain.
HRESULT D3DXCreateTexture(CDevice* pDevice, UINT uiWidth, UINT uiHeight, UINT uiMipLevels, DWORD dwUsage,
                          D3DFORMAT eFormat, D3DPOOL ePool, CGfxTexture** ppTexture);
HRESULT D3DXCreateRenderToSurface(CDevice* pDevice, UINT uiWidth, UINT uiHeight, D3DFORMAT eFormat,
                                  BOOL bDepthStencil, D3DFORMAT eDepthStencilFormat,
                                  CGfxRenderToSurface** ppRenderToSurface);
// A sphere around the origin with positions and normals (D3DFVF_XYZ | D3DFVF_NORMAL).
HRESULT D3DXCreateSphere(CDevice* pDevice, float fRadius, UINT uiSlices, UINT uiStacks, CGfxMesh** ppMesh,
                         void* ppAdjacency);
// Writes the whole surface as an uncompressed 24-bit BMP (palette and rectangle must be null).
HRESULT D3DXSaveSurfaceToFile(const char* szPath, D3DXIMAGE_FILEFORMAT eFormat, CGfxSurface* pSurface,
                              const void* pPalette, const void* pSourceRect);
// Accepts exactly the two assembly texts the renderers use (c_nPixelShaderConstantColour and
// c_nPixelShaderTextureAlpha, Resources.h); any other text fails with an error buffer that
// holds the assembler's message.
HRESULT D3DXAssembleShader(const char* szSource, UINT uiLength, const void* pDefines, void* pInclude, DWORD dwFlags,
                           CGfxCodeBuffer** ppShader, CGfxCodeBuffer** ppErrorMessages);
