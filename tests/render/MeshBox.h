/*
 * Builds a closed box in memory as mesh file data, with its bounds and a single textured group.
 * Each pass over an axis and a side adds four vertices and one strip, 24 vertices and 30 index
 * entries in all.
 */
#pragma once
// A box mesh model made with the mesh model writer, for the helicopter's tests.

#include "render/MeshModelFile.h"

#include <algorithm>

// A box mesh of the given half sizes around the origin (its six faces as strips).
inline SMeshFileData Box(float fX, float fY, float fZ, const char* szTexture)
{
    SMeshFileData s;
    const float afMin[3] = {-fX, -fY, -fZ}, afMax[3] = {fX, fY, fZ};
    std::copy(afMin, afMin + 3, s.m_afBoxMin);
    std::copy(afMax, afMax + 3, s.m_afBoxMax);
    SMeshFileGroup g;
    g.m_vTextures = {{0, 0, szTexture}};
    for (int nAxis = 0; nAxis < 3; ++nAxis)
        for (int nSide = -1; nSide <= 1; nSide += 2)
        {
            const int u = (nAxis + 1) % 3, v = (nAxis + 2) % 3;
            // Taken before the corners are added, so the strip's indices count from this face's
            // first vertex.
            const int nBase = static_cast<int>(s.m_vVertices.size());
            for (int c = 0; c < 4; ++c)
            {
                SMeshFileVertex sVertex;
                float af[3];
                af[nAxis] = nSide * afMax[nAxis];
                // Bit 0 of c picks the side along u and bit 1 along v: c = 2 is low u, high v.
                af[u] = (c & 1 ? 1 : -1) * afMax[u];
                af[v] = (c & 2 ? 1 : -1) * afMax[v];
                std::copy(af, af + 3, sVertex.m_afPosition);
                std::fill(sVertex.m_afNormal, sVertex.m_afNormal + 3, 0.0f);
                // Faces share no vertices, because each needs its own normal.
                sVertex.m_afNormal[nAxis] = static_cast<float>(nSide);
                sVertex.m_vTexCoords.push_back({0.0f, static_cast<float>(c & 1), -static_cast<float>(c >> 1)});
                s.m_vVertices.push_back(sVertex);
            }
            const int a0 = nBase, a1 = nBase + 1, a2 = nBase + 2, a3 = nBase + 3;
            // Swapping the pairs on the negative side keeps the winding facing outward there too.
            // The -1 ends the strip.
            if (nSide > 0)
                g.m_vIndices.insert(g.m_vIndices.end(), {a0, a1, a2, a3, -1});
            else
                g.m_vIndices.insert(g.m_vIndices.end(), {a1, a0, a3, a2, -1});
        }
    s.m_vGroups.push_back(g);
    return s;
}
