#pragma once
// The statistics of the last frame: three rates sampled by the frame move, then the
// per-frame counters the render passes fill and Render zeroes.

struct SFrameStats
{
    float m_fMillisecondsPerFrame = 33.3f;
    float m_fTrianglesPerSecond = 0.0f;
    float m_fTreesPerSecond = 0.0f;
    int m_nDrawCalls = 0;
    int m_nTerrainPatches = 0;
    int m_nVisibleRegions = 0;
    int m_nTreesRendered = 0;
    int m_nSceneTriangles = 0;
    int m_nLeafTriangles = 0;
    int m_nBranchTriangles = 0;
    int m_nFrondTriangles = 0;
    int m_nBillboardTriangles = 0;
    int m_nTerrainTriangles = 0;
    int m_nGrassTriangles = 0;
    int m_nMeshesDrawn = 0;
    int m_nMeshTriangles = 0;

    // Zeroes every counter from draw calls on; the rates persist.
    void ResetCounters()
    {
        float fMs = m_fMillisecondsPerFrame, fTris = m_fTrianglesPerSecond, fTrees = m_fTreesPerSecond;
        *this = SFrameStats();
        m_fMillisecondsPerFrame = fMs;
        m_fTrianglesPerSecond = fTris;
        m_fTreesPerSecond = fTrees;
    }
};
