#pragma once
// Shadows painted into lightmaps: render-target textures that hold, in one colour channel
// each, the shadows of trees and meshes as seen from the sun (light 0). Casters paint their
// shadow image once; region lightmaps and the planes of near objects are stamped from those
// images. Pools share lightmap space out in planes (a rectangle and a channel).

#include "math/Matrix.h"
#include "platform/gfx/Types.h"

#include <functional>
#include <memory>
#include <vector>

class CGfxTexture;
class CGfxSurface;
class CGfxRenderToSurface;
class CGfxPixelShader;
class CEffect;

// A square A8R8G8B8 render-target texture, its top surface and the object that renders
// into it (no depth buffer).
struct CLightmap
{
    CLightmap() = default;
    ~CLightmap();
    CLightmap(const CLightmap&) = delete;
    CLightmap& operator=(const CLightmap&) = delete;
    // Gives the texture, surface and render-to-surface object back.
    void Release();

    CGfxTexture* m_pTexture = nullptr;
    CGfxSurface* m_pSurface = nullptr;
    CGfxRenderToSurface* m_pRenderToSurface = nullptr;
    unsigned m_uiSize = 0;
};

// Creates the texture (a full mip chain when mipmapped), takes its top surface and the
// render-to-surface object; every failure ends the program.
void CreateLightmap(CLightmap& cLightmap, unsigned uiSize, bool bMipmapped);

// One channel (0 red, 1 green, 2 blue) of a rectangle of a lightmap, in texture coordinates.
class CLightmapPlane
{
public:
    int m_ePlane = 0;
    CLightmap* m_pLightmap = nullptr;
    D3DXMATRIX m_matProjection;
    float m_fUlo = 0.0f, m_fUhi = 1.0f, m_fVhi = 1.0f, m_fVlo = 0.0f;
};

class CLightmapPool
{
public:
    // Split pools cut textures of uiTextureSize pixels into cells; unsplit pools make one
    // texture of the cell width per rectangle. uiChannels planes (1 to 3) are made per
    // rectangle. Sizes that cannot work (a cell of 0, a cell larger than the texture of a
    // split pool) end the program.
    CLightmapPool(unsigned uiCellWidth, unsigned uiCellHeight, unsigned uiTextureSize, bool bSplit,
                  int nChannels = 3);
    CLightmapPool(const CLightmapPool&) = delete;
    CLightmapPool& operator=(const CLightmapPool&) = delete;

    // The last plane given back, or a new lightmap's planes when none is free.
    CLightmapPlane* AllocatePlane();
    void ReleasePlane(CLightmapPlane* pPlane);
    // Makes lightmaps until the pool holds at least nPlanes planes, so a pool sized at load for
    // the most its scene can ask for never makes one later.
    void Reserve(std::size_t uiPlanes);

    std::size_t LightmapCount() const { return m_vpLightmaps.size(); }
    std::size_t PlaneCount() const { return m_vpPlanes.size(); }
    std::size_t FreeCount() const { return m_vpFree.size(); }

private:
    // A new lightmap, its planes put on the free list.
    void AddLightmap();

    unsigned m_uiCellWidth, m_uiCellHeight, m_uiTextureSize;
    bool m_bSplit;
    int m_nChannels;
    std::vector<std::unique_ptr<CLightmap>> m_vpLightmaps;
    std::vector<std::unique_ptr<CLightmapPlane>> m_vpPlanes;
    std::vector<CLightmapPlane*> m_vpFree;
};

// One caster instance to stamp: its shadow image, its footprint (four corners x, y relative
// to its position, in stamping order) and its position.
struct SShadowStamp
{
    CGfxTexture* m_pImage = nullptr;
    const float* m_pFootprint = nullptr;
    float m_afPosition[3] = {0.0f, 0.0f, 0.0f};
};

// Paints a caster's shadow image, seen from light 0, into a new mipmapped lightmap of
// uiSize pixels. fnDraw draws the caster (it is drawn in black for a mesh). pEffect carries
// the projection (g_mWorldViewProjection). False, with no image kept, when the scene cannot
// begin.
bool RenderCasterLightmap(const float* pBoxMin, const float* pBoxMax, bool bMesh, unsigned uiSize, CEffect* pEffect,
                          const std::function<void()>& fnDraw, CLightmap& cImage);

class CShadows
{
public:
    // Stamps the shadows of vStamps into plane cPlane, seen from above the region
    // (x0, y0)-(x1, y1): white where no shadow falls.
    static void RenderRegionLightmap(float fX0, float fY0, float fX1, float fY1,
                                     const std::vector<SShadowStamp>& vStamps, CLightmapPlane& cPlane);
    // Stamps the shadows of vStamps into the plane of an object (box min and max relative to
    // its position, and the position), seen from the sun, and sets the plane's projection
    // from world positions to its rectangle. False when the scene cannot begin: the plane
    // still holds an earlier owner's shadow, so the caller must not show it.
    static bool RenderShadowsOntoObject(const float* pBoxMin, const float* pBoxMax, const float* pPosition,
                                        const std::vector<SShadowStamp>& vStamps, CLightmapPlane& cPlane);

    // The direction towards the sun: light 0's xyz.
    static void LightDirection(float afDir[3]);
};
