#pragma once
// The mesh model file ("KELA" then whitespace-separated decimal text): the records it holds,
// a reader that checks every count and index against the bytes that remain, and a writer
// whose output the reader reads back to the same values. No graphics here, so tools can
// write models without a device.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SMeshFileVertex
{
    float m_afPosition[3] = {0, 0, 0};
    float m_afNormal[3] = {0, 0, 1};
    float m_afBinormal[3] = {0, 1, 0};
    float m_afTangent[3] = {1, 0, 0};
    // (t0, t1, t2) as stored; the texture coordinate pair is (t1, -t2).
    std::vector<std::array<float, 3>> m_vTexCoords;
};

struct SMeshFileTexture
{
    int m_nCoordSet = 0; // -1: sphere-mapped
    int m_nType = 0;     // 1: normal map
    std::string m_strName;
};

struct SMeshFileMaterial
{
    float m_afAmbient[3] = {1, 1, 1};
    float m_afDiffuse[3] = {1, 1, 1};
    float m_afSpecular[3] = {0, 0, 0};
    float m_afEmissive[3] = {0, 0, 0};
    float m_fPower = 0.0f;
    float m_fAlpha = 1.0f;
};

struct SMeshFileGroup
{
    SMeshFileMaterial m_sMaterial;
    std::vector<SMeshFileTexture> m_vTextures;
    // Strips, each ended by -1.
    std::vector<int> m_vIndices;
};

struct SMeshFileData
{
    float m_fUnused = 0.0f;
    float m_afBoxMin[3] = {0, 0, 0};
    float m_afBoxMax[3] = {0, 0, 0};
    std::vector<SMeshFileVertex> m_vVertices;
    std::vector<SMeshFileGroup> m_vGroups;
};

// Limits the reader enforces: 16-bit indices address at most this many vertices.
constexpr std::size_t c_nMaxMeshVertices = 65536;
constexpr std::size_t c_nMaxMeshTextureName = 255;

enum class EMeshReadResult
{
    Loaded,
    NotOpened, // the file could not be opened
    NoMagic,   // shorter than four bytes or another magic
    Malformed  // the text does not follow the format; the error text says where
};

struct SMeshReadOutcome
{
    EMeshReadResult m_eResult = EMeshReadResult::Malformed;
    std::string m_strError; // empty when loaded
};

// Reads a model from memory. Never reads outside [pBytes, pBytes + uiSize); every count is
// capped by what the remaining bytes can hold before anything is allocated.
SMeshReadOutcome ReadMeshModel(const unsigned char* pBytes, std::size_t uiSize, SMeshFileData& rData);
SMeshReadOutcome ReadMeshModelFile(const std::string& strPath, SMeshFileData& rData);

// The file text for a model; floats are written so that they read back exactly.
std::string WriteMeshModel(const SMeshFileData& rData);
bool WriteMeshModelFile(const std::string& strPath, const SMeshFileData& rData);

// Model kind from the first group's textures: 1 standard, 2 bump-mapped (a normal map
// texture), 4 sphere-mapped (coordinate set -1); the first texture that changes kind 1 decides.
// A first group with fewer than two textures has no second map to draw with: kind 1.
int MeshModelKind(const SMeshFileData& rData);

// One strip from a group's strips (each ended by -1), joined by degenerate triangles so that
// every strip keeps its own winding (its first triangle lands on an even position).
std::vector<std::uint16_t> JoinMeshStrips(const std::vector<int>& vIndices);
