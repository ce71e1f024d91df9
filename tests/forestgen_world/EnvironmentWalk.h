#pragma once
// Walks every file an environment file names and loads each with the reader the demo
// uses for it: the environment parser (no warning, no fatal error), the TGA and DDS
// readers, the tree and mesh model readers, the wind file reader and the WAV reader.

#include <string>
#include <vector>

struct SWalkResult
{
    std::vector<std::string> m_vProblems; // one line per file that is missing or fails its reader
    int m_nFiles = 0;                     // files loaded
    int m_nTrees = 0, m_nMeshes = 0, m_nBlades = 0, m_nSounds = 0, m_nHelicopterParts = 0;
    unsigned m_uObjectCount = 0;
};

// With bTrees false the tree model files and their textures are only checked to be named.
SWalkResult WalkEnvironment(const std::string& strEnvironmentFile, bool bTrees);
