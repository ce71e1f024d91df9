#pragma once
// The shadow caster every tree species and mesh species derives from: its box, centre and
// radius, the ground footprint its shadow can reach, its placement rules and its shadow image
// (painted once from the sun).

#include <array>
#include <limits>

class CGfxTexture;
class CGfxSurface;
class CGfxRenderToSurface;

class CShadowCaster
{
public:
    enum EKind
    {
        KIND_TREE = 0,
        KIND_MESH = 1
    };

    CShadowCaster(int nKind, int nIndex) : m_nIndex(nIndex), m_nKind(nKind) {}
    virtual ~CShadowCaster() {}
    CShadowCaster(const CShadowCaster&) = delete;
    CShadowCaster& operator=(const CShadowCaster&) = delete;

    // Paints the caster as seen from the sun into the current render target.
    virtual void RenderIntoLightmap() = 0;

    // Box as min x, y, z, max x, y, z. Stores the box, its centre and radius and the shadow
    // footprint for the environment's sun direction.
    void SetBoundingBox(const float* pBox);
    // The same for a given direction towards the sun (its y is ignored: the sun lies in x-z).
    void SetBoundingBox(const float* pBox, const std::array<float, 3>& afSunDir);

    int GetIndex() const { return m_nIndex; }
    int GetKind() const { return m_nKind; }
    const float* GetCenter() const { return m_afCenter; }
    const float* GetBoxMin() const { return m_afBoxMin; }
    const float* GetBoxMax() const { return m_afBoxMax; }
    // Min x, y, z, max x, y, z.
    std::array<float, 6> GetBoundingBox() const
    {
        return {m_afBoxMin[0], m_afBoxMin[1], m_afBoxMin[2], m_afBoxMax[0], m_afBoxMax[1], m_afBoxMax[2]};
    }
    // Four corners (x, y) relative to an instance's position, in stamping order.
    const float* GetShadowFootprint() const { return m_afFootprint; }
    float GetRadius() const { return m_fRadius; }

    // Placement rules from the species record.
    float m_fMinElevation = 0.0f;
    float m_fMaxElevation = 3000.0f;
    float m_fSpacing = 0.0f;
    float m_fMaxSlope = 1.57f; // radians

    // The shadow image: texture, its top surface and the object that renders into it; null
    // until painted (and left null when painting fails).
    CGfxTexture* m_pShadowTexture = nullptr;
    CGfxSurface* m_pShadowSurface = nullptr;
    CGfxRenderToSurface* m_pShadowRenderToSurface = nullptr;

protected:
    int m_nIndex;
    float m_afCenter[3] = {0.0f, 0.0f, 0.0f};
    float m_afBoxMin[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::max()};
    float m_afBoxMax[3] = {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::max()};
    float m_afFootprint[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    float m_fRadius = 1.0f;
    int m_nKind;
};
