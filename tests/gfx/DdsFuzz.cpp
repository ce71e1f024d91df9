// Any bytes into the DDS reader: it must never read outside them or allocate beyond them.
#include "platform/gfx/Dds.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t uiSize)
{
    SDdsImage sImage;
    std::string strError;
    ReadDds(pData, uiSize, sImage, strError);
    return 0;
}
