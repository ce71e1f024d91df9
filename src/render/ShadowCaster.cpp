/*
 * Derives a caster's centre, radius and ground footprint from its box and the sun's direction; the
 * stamping code later stretches the painted shadow image over that footprint.
 */
#include "render/ShadowCaster.h"

#include "core/ForestConfig.h"

#include <algorithm>
#include <cmath>

namespace
{
// A sun this close to the horizon (or below it) casts shadows at most 100 box heights long
// instead of dividing by zero.
constexpr float c_fMinSunHeight = 0.01f;
} // namespace

void CShadowCaster::SetBoundingBox(const float* pBox)
{
    SetBoundingBox(pBox, CForestConfig::LightDir());
}

void CShadowCaster::SetBoundingBox(const float* pBox, const std::array<float, 3>& afSunDir)
{
    for (int i = 0; i < 3; ++i)
    {
        m_afBoxMin[i] = pBox[i];
        m_afBoxMax[i] = pBox[i + 3];
        m_afCenter[i] = 0.5f * (pBox[i] + pBox[i + 3]);
    }
    const float dx = m_afBoxMax[0] - m_afCenter[0], dy = m_afBoxMax[1] - m_afCenter[1],
                dz = m_afBoxMax[2] - m_afCenter[2];
    m_fRadius = std::sqrt(dx * dx + dy * dy + dz * dz);

    const float fSunX = afSunDir[0];
    const float fSunZ = std::max(afSunDir[2], c_fMinSunHeight);
    // A box 8 high under a sun with x 0.6 and z 0.8 reaches 8 * 0.6 / 0.8 = 6 along x.
    const float fLength = (m_afBoxMax[2] - m_afBoxMin[2]) * std::fabs(fSunX) / fSunZ;
    const float x0 = m_afBoxMin[0], y0 = m_afBoxMin[1], x1 = m_afBoxMax[0], y1 = m_afBoxMax[1];
    if (fSunX >= 0.0f)
    {
        // The shadow falls away from the sun, and its far edge comes first because stamping puts
        // the image's top row on corners 0 and 1.
        const float af[8] = {x0 - fLength, y0, x0 - fLength, y1, x1, y1, x1, y0};
        std::copy(af, af + 8, m_afFootprint);
    }
    else
    {
        const float af[8] = {x1 + fLength, y0, x1 + fLength, y1, x0, y1, x0, y0};
        std::copy(af, af + 8, m_afFootprint);
    }
}
