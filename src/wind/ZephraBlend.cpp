/*
 * Blends the wind matrices and leaf angles of several sources into one set by weighted averages.
 * Setup fixes the output counts and sizes the arrays, so it must run before Blend and again
 * whenever the source list changes. Blend averages the angles held by the sources' built state,
 * not their finished matrices, and builds new wind matrices from the means.
 * UpdateLeafAngleMatrices then turns the blended rock and rustle angles into matrices, so it
 * belongs after Blend.
 */
#include "wind/ZephraBlend.h"

#include "wind/ZephraMath.h"

#include <algorithm>
#include <cmath>

using namespace zephra;

void CZephraBlend::Setup()
{
    m_nNumWindMatrices = 0;
    m_nNumLeafAngles = 0;
    if (!m_vSources.empty())
    {
        m_nNumWindMatrices = m_vSources.front()->GetNumMatrices();
        m_nNumLeafAngles = m_vSources.front()->GetNumLeafAngles();
        for (const CZephra* pSource : m_vSources)
        {
            m_nNumWindMatrices = std::min(m_nNumWindMatrices, pSource->GetNumMatrices());
            m_nNumLeafAngles = std::min(m_nNumLeafAngles, pSource->GetNumLeafAngles());
        }
        // A negative count would become a huge size in the casts below.
        m_nNumWindMatrices = std::max(m_nNumWindMatrices, 0);
        m_nNumLeafAngles = std::max(m_nNumLeafAngles, 0);
    }
    m_vWindMatrices.assign(16 * static_cast<std::size_t>(m_nNumWindMatrices), 0.0f);
    m_vRockAngles.assign(static_cast<std::size_t>(m_nNumLeafAngles), 0.0f);
    m_vRustleAngles.assign(static_cast<std::size_t>(m_nNumLeafAngles), 0.0f);
    m_vLeafAngleMatrices.assign(16 * static_cast<std::size_t>(m_nNumLeafAngles), 0.0f);
}

void CZephraBlend::Blend()
{
    // Only what every source has built can be read; with the counts the sources were
    // built for this is all of it.
    int nMatrices = m_nNumWindMatrices;
    int nLeaves = m_nNumLeafAngles;
    float fTotalWeight = 0.0f;
    for (const CZephra* pSource : m_vSources)
    {
        nMatrices = std::min(nMatrices, pSource->GetNumBuiltMatrices());
        nLeaves = std::min(nLeaves, pSource->GetNumBuiltLeafAngles());
        fTotalWeight += pSource->GetBlendWeight();
    }

    for (int i = 0; i < nMatrices; ++i)
    {
        // These are weighted sums, divided by the total weight further down: bends of 10 and 30
        // degrees with weights 1 and 3 give (10 + 90) / 4 = 25.
        float fAngle = 0.0f, fAxisX = 0.0f, fAxisY = 0.0f;
        double dVibrationX = 0.0, dVibrationY = 0.0;
        for (const CZephra* pSource : m_vSources)
        {
            const float fWeight = pSource->GetBlendWeight();
            const SZephraMatrixState& sState = pSource->GetMatrixState(i);
            fAngle += fWeight * sState.m_fBendAngle;
            // Directions are averaged as cosine and sine because the angles wrap: equal weights at
            // 350 and 10 degrees must give 0, not 180.
            fAxisX += fWeight * std::cos(sState.m_fBendDirection);
            fAxisY += fWeight * std::sin(sState.m_fBendDirection);
            dVibrationX += fWeight * sState.m_cVibrationX.m_dCurrent;
            dVibrationY += fWeight * sState.m_cVibrationY.m_dCurrent;
        }
        float* pM = m_vWindMatrices.data() + 16 * i;
        // Same order as BuildWindMatrix; swapping the two vibration turns would give a different
        // matrix.
        AxisAngle(pM, fAngle / fTotalWeight, fAxisX / fTotalWeight, fAxisY / fTotalWeight, 0.0f);
        RotateX(pM, static_cast<float>(dVibrationX / fTotalWeight));
        RotateY(pM, static_cast<float>(dVibrationY / fTotalWeight));
    }

    for (int i = 0; i < nLeaves; ++i)
    {
        float fRock = 0.0f, fRustle = 0.0f;
        for (const CZephra* pSource : m_vSources)
        {
            const float fWeight = pSource->GetBlendWeight();
            fRock += fWeight * pSource->GetRockAngles()[i];
            fRustle += fWeight * pSource->GetRustleAngles()[i];
        }
        m_vRockAngles[i] = fRock / fTotalWeight;
        m_vRustleAngles[i] = fRustle / fTotalWeight;
    }
}

void CZephraBlend::UpdateLeafAngleMatrices(const float* pDirection)
{
    BuildLeafAngleMatrices(m_vLeafAngleMatrices.data(), pDirection, m_vRockAngles.data(),
                           m_vRustleAngles.data(), m_nNumLeafAngles);
}

// The index is not checked, and a later Setup may move the array and leave the pointer dangling.
const float* CZephraBlend::GetWindMatrix(int nIndex) const
{
    return m_vWindMatrices.data() + 16 * static_cast<std::size_t>(nIndex);
}

const float* CZephraBlend::GetLeafAngleMatrix(int nIndex) const
{
    return m_vLeafAngleMatrices.data() + 16 * static_cast<std::size_t>(nIndex);
}
