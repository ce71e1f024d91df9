// The species side of the scene: what the forest asks of a tree renderer.
#include "forest/Forest.h"

#include "render/ShadowCaster.h"

#include <cstring>

void CForest::SetSpeciesLod(CShadowCaster* /*pSpecies*/, float /*fLod*/) {}

void CForest::WriteBillboardVertices(const CTreeInstance& /*cTree*/, int /*nBillboard*/, unsigned char* pDest)
{
    std::memset(pDest, 0, c_nBillboardBytesPerTree / 2);
}
