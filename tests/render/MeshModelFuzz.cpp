// Any bytes as a mesh model: the reader refuses or returns a model whose indices all address
// its vertices, and never reads outside the bytes.
#include "render/MeshModelFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t uiSize)
{
    SMeshFileData sData;
    if (ReadMeshModel(pData, uiSize, sData).m_eResult != EMeshReadResult::Loaded)
        return 0;
    for (const SMeshFileGroup& rGroup : sData.m_vGroups)
    {
        for (int n : rGroup.m_vIndices)
            if (n < -1 || n >= static_cast<int>(sData.m_vVertices.size()))
                std::abort();
        for (std::uint16_t us : JoinMeshStrips(rGroup.m_vIndices))
            if (us >= sData.m_vVertices.size())
                std::abort();
    }
    // What was read writes and reads back.
    const std::string strText = WriteMeshModel(sData);
    SMeshFileData sAgain;
    if (ReadMeshModel(reinterpret_cast<const unsigned char*>(strText.data()), strText.size(), sAgain).m_eResult !=
        EMeshReadResult::Loaded)
        std::abort();
    return 0;
}
