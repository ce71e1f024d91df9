#pragma once
// Mapping of the continuous level of detail (1 nearest, 0 farthest) to discrete levels
// and alpha-test values, so that neighbouring levels cross-fade.

struct SLodSettings
{
    float m_fHalfWidth = 0.07f; // half-width of a transition zone
    float m_fExponent = 0.7f;   // shape of the fade
    float m_fOverlap = 0.0f;    // overlap of outgoing and incoming fades
    float m_fAlpha = 84.0f;     // alpha-test value that draws a level fully
};

struct STransition
{
    int m_nIndex1 = -1;
    float m_fAlpha1 = 255.0f;
    int m_nIndex2 = -1;
    float m_fAlpha2 = 255.0f;
};

// truncate((1 - lod) x count), one less when that equals count (-1 for no levels).
int DiscreteIndex(float fLod, int nCount);
// The one or two levels drawn at lod among nCount, with their alpha-test values.
STransition ComputeTransition(float fLod, int nCount, const SLodSettings& s);
