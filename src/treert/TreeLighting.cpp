// Static lighting: packed colours, light directions and attenuation, vertex colours of
// branches and fronds, and leaf colours.
#include "treert/LeafGeometry.h"
#include "treert/TreeGrowth.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
std::array<float, 4> Unpack(std::uint32_t ui)
{
    return { static_cast<float>(ui & 0xFF) / 255.0f, static_cast<float>((ui >> 8) & 0xFF) / 255.0f,
             static_cast<float>((ui >> 16) & 0xFF) / 255.0f, static_cast<float>((ui >> 24) & 0xFF) / 255.0f };
}
}

// The alpha parameter defaults to opaque, so callers passing three channels get 0xFF in the top
// byte.
std::uint32_t PackColor(float fR, float fG, float fB, float fA)
{
    auto channel = [](float f) {
        f = std::clamp(f, 0.0f, 1.0f);
        // std::clamp hands NaN through unchanged because both of its comparisons fail, so it is
        // turned into 0 here, before the integer cast that would be undefined for it.
        if (!(f == f))
            f = 0.0f;
        // Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0 stays at 255.
        return static_cast<std::uint32_t>(f * 255.0f + 0.5f);
    };
    return channel(fR) | channel(fG) << 8 | channel(fB) << 16 | channel(fA) << 24;
}

CVec3 LightDirection(const SLight& l, const CVec3& p, float& fAttenuation)
{
    const auto& a = l.m_afAttributes;
    CVec3 cLight(a[0], a[1], a[2]);
    fAttenuation = 1.0f;
    // With a[12] at zero the first three attributes are themselves the direction, so p is ignored
    // and attenuation stays 1.
    if (a[12] == 0.0f)
        return cLight.Normalized();
    float d = cLight.FastDistance(p);
    float fDenominator = a[13] + a[14] * d + a[15] * d * d;
    // With factors 1, 0, 0.25 and d = 2 the denominator is 2, giving 0.5. A zero or negative
    // denominator falls back to no attenuation.
    fAttenuation = fDenominator > 0.0f ? 1.0f / fDenominator : 1.0f;
    return (cLight - p).Normalized();
}

std::uint32_t ComputeVertexColor(const CVec3& p, const CVec3& n, const CLightingInfo::Material& mat)
{
    float afColor[3] = { 0.0f, 0.0f, 0.0f };
    for (const SLight& l : RuntimeGlobals().m_asLights)
    {
        if (!l.m_bEnabled)
            continue;
        const auto& a = l.m_afAttributes;
        float fAttenuation;
        CVec3 cDirection = LightDirection(l, p, fAttenuation);
        float fDiffuse = std::max(0.0f, cDirection.Dot(n));
        // Attenuation scales the diffuse and ambient products but not mat[9 + c], which is added
        // once per enabled light.
        for (int c = 0; c < 3; ++c)
            afColor[c] += fAttenuation * (fDiffuse * a[3 + c] * mat[c] + a[6 + c] * mat[3 + c]) + mat[9 + c];
    }
    return PackColor(afColor[0], afColor[1], afColor[2]);
}

// Colours are rewritten in place and the old colour is an input, so a second call would light the
// already lit result. Bits 1 and 2 of the flags work independently.
void LightLeaves(std::vector<std::vector<CLodLeaf>>& vLists, const CLightingInfo& li, const CVec3& cCentre)
{
    const int nFlags = li.m_nLightFlags;
    const float s = li.m_fLeafLightScale;
    const auto& mat = li.m_afLeafMaterial;
    for (auto& vList : vLists)
        for (CLodLeaf& l : vList)
        {
            std::array<float, 4> afLeaf = Unpack(l.m_uiColor);
            float afSum[3] = { 0.0f, 0.0f, 0.0f };
            CVec3 cBrightest;
            float fBrightest = -3.4e38f;
            for (const SLight& light : RuntimeGlobals().m_asLights)
            {
                if (!light.m_bEnabled)
                    continue;
                const auto& a = light.m_afAttributes;
                float fAttenuation;
                CVec3 cDirection = LightDirection(light, l.m_cPosition, fAttenuation);
                float h = cDirection.Dot(l.m_cNormal);
                // The light is picked by angle alone, before attenuation; on a tie the earlier one
                // stays.
                if (h > fBrightest)
                    fBrightest = h, cBrightest = cDirection;
                // Raises the diffuse floor to s: with s = 0.25, h = 0.5 gives 0.625 and a leaf
                // facing away still gets 0.25.
                float v = (1.0f - s) * std::max(h, 0.0f) + s;
                if (nFlags & 1)
                    for (int c = 0; c < 3; ++c)
                        afSum[c] += fAttenuation * (afLeaf[c] * a[3 + c] * v + a[6 + c] * mat[3 + c]) + mat[9 + c];
            }
            // The sum is clamped to 0..1 first, then dimmed by the leaf's colour scale.
            float fScale = static_cast<float>(l.m_ucColorScale) / 255.0f;
            auto saturate = [](float f) { return f == f ? std::clamp(f, 0.0f, 1.0f) : 0.0f; };
            if (nFlags & 1)
                l.m_uiColor = PackColor(saturate(afSum[0]) * fScale, saturate(afSum[1]) * fScale, saturate(afSum[2]) * fScale);
            // The starting value survives when no light is enabled, and cBrightest then holds no
            // direction to use.
            if ((nFlags & 2) && fBrightest > -3.4e38f)
            {
                float fAngle = (l.m_cPosition - cCentre).Normalized().AngleBetween(cBrightest);
                // Runs from 1 on the side of the crown facing the light down to s on the far side;
                // s = 0.2 gives 0.6 at a right angle.
                float f = s + (std::cos(fAngle) + 1.0f) * (1.0f - s) * 0.5f;
                // Unpacked again so the dimming applies on top of the colour bit 1 may just have
                // stored.
                std::array<float, 4> c = Unpack(l.m_uiColor);
                l.m_uiColor = PackColor(c[0] * f, c[1] * f, c[2] * f, c[3]);
            }
        }
}
