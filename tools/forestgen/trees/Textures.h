#pragma once
// Procedural textures of the tree half: bark colour and normal maps, leaf cards, frond
// textures, the self-shadow map and the plain white texture.

#include "trees/Design.h"
#include "trees/Image.h"

namespace forestgen
{

struct SBarkMaps
{
    CImage cColor;  // RGB, opaque; tiles in both directions
    CImage cNormal; // tangent-space normal, 0.5 + 0.5 n: r along the tangent, g binormal, b normal
};

SBarkMaps PaintBark(const SBarkStyle& s, std::uint32_t uiSeed, int nSize = 256);
// A leaf card: the stem at the bottom centre, leaves reaching up; alpha edges.
CImage PaintLeaf(const SLeafStyle& s, std::uint32_t uiSeed, int nW, int nH);
// A frond: base at the bottom, tip at the top.
CImage PaintFrond(const SFrondStyle& s, std::uint32_t uiSeed, int nW, int nH);
// Soft dappled light and shade (r = g = b), tiling.
CImage PaintSelfShadow(std::uint32_t uiSeed, int nSize = 256);

} // namespace forestgen
