#pragma once
// Mesh models built from parametric surfaces (rocks, a fallen log, the helicopter's body,
// main rotor and tail rotor) and the textures they name. Every surface is a grid written
// as strips of even length, wound counter-clockwise seen from outside.

#include "Image.h"

#include "render/MeshModelFile.h"

#include <cstdint>
#include <string>

namespace forestgen::world
{

// A rock of irregular outline, lying on the ground (z 0 at its foot); nLod 0 is the finest.
SMeshFileData RockModel(std::uint32_t uSeed, int nLod, const std::string& strTexture);
SMeshFileData LogModel(int nLod, const std::string& strTexture);
SMeshFileData HelicopterBody(const std::string& strTexture, const std::string& strNormalMap);
SMeshFileData HelicopterRotor(const std::string& strTexture);
SMeshFileData HelicopterTailRotor(const std::string& strTexture);

SImage LogBarkTexture(int nSize, std::uint32_t uSeed);
// Paint of the helicopter: the body in the left half, the boom and fin next, the skids at
// the right edge, the cockpit glass at the front of the body's area.
SImage HelicopterPaint(int nSize);
SImage HelicopterNormalMap(int nSize);
SImage RotorTexture(int nSize);

} // namespace forestgen::world
