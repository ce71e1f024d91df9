/*
 * Turns a tree file into GPU buffers for branches, fronds and leaves at several detail levels, and
 * draws instances of that tree. Load configures the runtime, computes the tree, checks its limits
 * and builds the buffers. At draw time the runtime only tells which level fits an instance, and
 * the matching buffer is drawn. A draw runs in a fixed order: a Begin method, the setter for
 * textures, material or tables, the Draw calls, then EndPass. The effect, the leaf texture, the
 * white texture and the rocking switch are shared by all trees.
 */
#include "render/Tree.h"

#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "core/RenderFlags.h"
#include "platform/gfx/Effect.h"
#include "render/EffectText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
#pragma pack(push, 1)
// Packed, so the byte offsets in the constructor hold: 12 + 4 + 8 + 8 + 8 = 40. The diffuse field
// holds the light direction from PackLightDirection, not a colour.
struct SBranchVertex
{
    float m_afPosition[3];
    std::uint32_t m_uiDiffuse;
    float m_afTexCoord0[2];
    float m_afTexCoord1[2];
    float m_afTexCoord2[2];
};
// Carries a plain normal where a branch vertex has a packed light direction, so the back copy of a
// frond can simply negate it.
struct SFrondVertex
{
    float m_afPosition[3];
    float m_afNormal[3];
    float m_afTexCoord0[2];
    float m_afTexCoord1[2];
    float m_afTexCoord2[2];
};
// m_afTexCoord1 is no texture position: it holds the corner's index in the cluster table, the
// level's size factor and the cluster number modulo 4.
struct SLeafVertex
{
    float m_afPosition[3];
    float m_afNormal[3];
    float m_afTexCoord0[2];
    float m_afTexCoord1[3];
    float m_afTexCoord2[2];
};
#pragma pack(pop)
// The SetAttribute calls use 40, 48 and 52 as literal strides, so a changed struct stops the build
// here until they are adapted.
static_assert(sizeof(SBranchVertex) == 40 && sizeof(SFrondVertex) == 48 && sizeof(SLeafVertex) == 52);

// 16-bit indices: four vertices per leaf, two copies of every frond vertex.
constexpr unsigned c_nMaxLeavesPerLevel = 65536 / 4;
constexpr unsigned c_nMaxFrondVertices = 65536 / 2;

constexpr std::uint32_t c_uiProjectedShadows = 0x1000;

// Borrowed, not owned: SetProjectedShadow binds it when an instance gets no projected shadow, so
// the texture must stay alive while trees are drawn.
CGfxTexture* s_pWhiteTexture = nullptr;
bool s_bLeafRocking = true;

// The first three values of the light table's first record. The callers take a larger dot product
// with a normal as facing the sun more directly.
const float* LightDirection()
{
    return GetLightTable().m_asRecords[0].m_afValues;
}

bool ProjectedShadowsOn()
{
    return (g_uiRenderFlags & c_uiProjectedShadows) != 0;
}

// Copies element uiIndex of an array with nCount floats per element: index 2 with nCount 3 reads
// floats 6, 7 and 8. A null array gives zeros, so a stream the runtime does not supply still
// leaves a defined vertex.
void Copy(float* pOut, const float* pIn, int nCount, std::size_t uiIndex)
{
    if (pIn)
        std::copy(pIn + uiIndex * nCount, pIn + (uiIndex + 1) * nCount, pOut);
    else
        std::fill(pOut, pOut + nCount, 0.0f);
}

float Weight(const float* pWeights, std::size_t uiIndex)
{
    return pWeights ? pWeights[uiIndex] : 0.0f;
}

// The directory of a tree file with a separator at its end; empty for a bare file name.
std::string TextureDirectory(const std::string& strTreePath)
{
    const std::size_t uiSep = strTreePath.find_last_of("/\\");
    return uiSep == std::string::npos ? std::string() : strTreePath.substr(0, uiSep + 1) + "/";
}

// The bark name without directory and extension.
std::string BarkStem(const std::string& strName)
{
    const std::size_t uiSep = strName.find_last_of("/\\");
    std::string strFile = uiSep == std::string::npos ? strName : strName.substr(uiSep + 1);
    // The directory is already cut off, so a dot in a folder name cannot be taken for the
    // extension. Only the last dot counts: "oak.old.tga" becomes "oak.old".
    const std::size_t uiDot = strFile.find_last_of('.');
    if (uiDot != std::string::npos)
        strFile.erase(uiDot);
    return strFile;
}
} // namespace

// Null until CreateEffect has run, which Load does as its last step. The Begin methods and EndPass
// do nothing while it is null.
CEffect* CTree::m_pEffect = nullptr;

// Branches and fronds have one vertex buffer each for all levels, so their layouts can be set
// here. Leaves have one per level and get theirs in BuildLeafBuffers.
CTree::CTree(int nIndex) : CShadowCaster(KIND_TREE, nIndex), m_pRuntime(std::make_unique<CArbolixRT>())
{
    m_cBranchVertexBuffer.SetAttribute(VERTEX_ATTRIB_POSITION, 3, VERTEX_ATTRIB_TYPE_FLOAT, 40, 0);
    m_cBranchVertexBuffer.SetAttribute(VERTEX_ATTRIB_DIFFUSE, 4, VERTEX_ATTRIB_TYPE_UBYTE, 40, 12);
    m_cBranchVertexBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD0, 2, VERTEX_ATTRIB_TYPE_FLOAT, 40, 16);
    m_cBranchVertexBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD1, 2, VERTEX_ATTRIB_TYPE_FLOAT, 40, 24);
    m_cBranchVertexBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD2, 2, VERTEX_ATTRIB_TYPE_FLOAT, 40, 32);

    m_cFrondVertexBuffer.SetAttribute(VERTEX_ATTRIB_POSITION, 3, VERTEX_ATTRIB_TYPE_FLOAT, 48, 0);
    m_cFrondVertexBuffer.SetAttribute(VERTEX_ATTRIB_NORMAL, 3, VERTEX_ATTRIB_TYPE_FLOAT, 48, 12);
    m_cFrondVertexBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD0, 2, VERTEX_ATTRIB_TYPE_FLOAT, 48, 24);
    m_cFrondVertexBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD1, 2, VERTEX_ATTRIB_TYPE_FLOAT, 48, 32);
    m_cFrondVertexBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD2, 2, VERTEX_ATTRIB_TYPE_FLOAT, 48, 40);
}

CTree::~CTree() = default;

CEffect* CTree::GetEffect()
{
    return m_pEffect;
}

// Creates the effect on the first call and returns the same one afterwards. The device must exist
// by then.
CEffect* CTree::CreateEffect()
{
    if (!m_pEffect)
        m_pEffect = CreateArbolixEffect(CKelDx9::Device());
    return m_pEffect;
}

// Built on first use and shared by all species, so it has to be filled once and not per tree.
CTexture& CTree::LeafTexture()
{
    static CTexture s_cLeafTexture;
    return s_cLeafTexture;
}

void CTree::SetWhiteTexture(CGfxTexture* pTexture)
{
    s_pWhiteTexture = pTexture;
}

// Load passes this value to the runtime before Compute, so it must be set before a tree is loaded.
void CTree::SetLeafRocking(bool bRocking)
{
    s_bLeafRocking = bRocking;
}

// ---------------------------------------------------------------------------------------
// Loading

void CTree::Load(const char* pFilename)
{
    // Kept for the error messages and because the bark textures are looked up in the tree file's
    // directory.
    m_strFilename = pFilename;
    CArbolixRT::SetBillboardLod(true);
    CArbolixRT::SetTexCoordFlip(true);
    if (!m_pRuntime->LoadTree(pFilename))
        FatalError("Failed to load '%s'\n%s", pFilename, CArbolixRT::GetLastErrorText());

    m_pRuntime->SetBranchLightingMethod(0);
    m_pRuntime->SetFrondLightingMethod(0);
    m_pRuntime->SetLeafLightingMethod(0);

    // Elements 3 to 5 of the 13 material floats are overwritten with 1 for branches and leaves.
    // Fronds keep the runtime's values.
    float afMaterial[13];
    std::copy(m_pRuntime->GetBranchMaterial(), m_pRuntime->GetBranchMaterial() + 13, afMaterial);
    std::fill(afMaterial + 3, afMaterial + 6, 1.0f);
    m_cBranchMaterial.SetFromArray(afMaterial);
    m_cFrondMaterial.SetFromArray(m_pRuntime->GetFrondMaterial());
    std::copy(m_pRuntime->GetLeafMaterial(), m_pRuntime->GetLeafMaterial() + 13, afMaterial);
    std::fill(afMaterial + 3, afMaterial + 6, 1.0f);
    m_cLeafMaterial.SetFromArray(afMaterial);

    m_pRuntime->SetBranchWindMethod(0);
    m_pRuntime->SetFrondWindMethod(0);
    m_pRuntime->SetLeafWindMethod(0);
    m_pRuntime->SetLocalMatrices(0, 1);
    m_pRuntime->SetLeafRocking(s_bLeafRocking);

    // The settings above are made before the tree is computed, and the box, counts and geometry
    // below are read after it. A failure ends the program.
    if (!m_pRuntime->Compute(nullptr, m_pRuntime->GetSeed(), true))
        FatalError("Failed to compute '%s'\n%s", pFilename, CArbolixRT::GetLastErrorText());

    float afBox[6];
    m_pRuntime->GetBoundingBox(afBox);
    SetBoundingBox(afBox);
    const std::vector<STreeSpec>& vSpecs = CForestConfig::TreeSpecs();
    // An index outside the species table leaves the elevation range and the spacing at their
    // earlier values.
    if (m_nIndex >= 0 && static_cast<std::size_t>(m_nIndex) < vSpecs.size())
    {
        const STreeSpec& rSpec = vSpecs[m_nIndex];
        m_fMinElevation = rSpec.m_fMinElevation;
        m_fMaxElevation = rSpec.m_fMaxElevation;
        m_fSpacing = rSpec.m_fSpacing;
    }

    // Billboard size at the farthest level; both reads give the same values.
    m_pRuntime->SetLodLevel(0.0f);
    for (int nRead = 0; nRead < 2; ++nRead)
    {
        TreeGeometry sGeometry;
        m_pRuntime->GetGeometry(sGeometry, CArbolixRT::BillboardGeometryFlag);
        const float* pCoords = sGeometry.m_sBillboard0.m_pCoords;
        if (sGeometry.m_sBillboard0.m_bIsActive && pCoords)
        {
            // Width is the horizontal distance between corners 0 and 1, whatever way the card is
            // turned; height is the z difference between corners 0 and 2. Corners (-3, 0, 10), (3,
            // 0, 10) and (3, 0, 0) give 6 and 10.
            m_afBillboardSize[0] = std::hypot(pCoords[0] - pCoords[3], pCoords[1] - pCoords[4]);
            m_afBillboardSize[1] = pCoords[2] - pCoords[8];
        }
    }
    // The triangle counts at full detail decide which parts the tree has at all.
    // ComputeCrownSunGain, called below, depends on these flags.
    m_bHasBranches = m_pRuntime->GetBranchTriangleCount(1.0f) > 0;
    m_bHasFronds = m_pRuntime->GetFrondTriangleCount(1.0f) > 0;
    m_bHasLeaves = m_pRuntime->GetLeafTriangleCount(1.0f) > 0;

    // Level fetches at the billboard stage give no geometry: build at full detail.
    m_pRuntime->SetLodLevel(1.0f);
    // Runs before any buffer is built, so a tree that is too large stops with a message instead of
    // getting wrapped 16-bit indices.
    CheckEffectLimits();

    // Only the stem of the bark name is used: a bark texture "art/OakBark.tga" leads to
    // OakBark.dds and OakBarkNormal.dds in the tree file's directory. A null name gives an empty
    // stem.
    TreeTextures sTextures;
    m_pRuntime->GetTextures(sTextures);
    const std::string strStem =
        TextureDirectory(m_strFilename) + BarkStem(sTextures.m_pBranchTextureFilename ? sTextures.m_pBranchTextureFilename : "");
    m_cBranchTexture.Load((strStem + ".dds").c_str());
    m_cBranchNormalMap.Load((strStem + "Normal.dds").c_str());

    BuildBranchBuffers();
    BuildFrondBuffers();
    BuildLeafBuffers();
    ComputeCrownSunGain();

    CreateEffect();
}

void CTree::ComputeCrownSunGain()
{
    // The crown's face is mostly its leaves; a tree without leaves shows its fronds, then
    // its branches. The gain is the mean lit share of their normals facing the sun (both
    // sides of two-sided fronds), times the leaves' diffuse colour.
    // Fronds and branches take the sun through the self-shadow map and the bark's relief
    // (fronds also hold more ambient in shade): they brighten about half as much as their
    // normals say (seen in renders of every species under each sample sun).
    constexpr float c_fShadowedShare = 0.55f;
    const float* L = LightDirection();
    // Normal i starts at float 3 * i, so i = 2 reads floats 6, 7 and 8.
    auto dot = [L](const float* n, std::size_t i) { return L[0] * n[3 * i] + L[1] * n[3 * i + 1] + L[2] * n[3 * i + 2]; };
    TreeGeometry sGeometry;
    // Stays 0 if no part supplies normals. A part that is flagged but returns no normals or no
    // elements falls through to the next one.
    m_fCrownSunGain = 0.0f;
    if (m_bHasLeaves && m_pRuntime->GetGeometry(sGeometry, CArbolixRT::LeafGeometryFlag, -1, -1, 0) &&
        sGeometry.m_sLeaves0.m_pNormals && sGeometry.m_sLeaves0.m_usLeafCount > 0)
    {
        const LeafGeometry& l = sGeometry.m_sLeaves0;
        const float* d = m_cLeafMaterial.m_afDiffuse;
        // Leaves turned from the sun add 0 but still count in the mean: dots of 0.8 and -0.4 give
        // 0.4. With a mean diffuse colour of 0.5 the gain is 0.9 * 0.4 * 0.5 = 0.18.
        double dSum = 0.0;
        for (std::size_t i = 0; i < l.m_usLeafCount; ++i)
            dSum += std::max(0.0f, dot(l.m_pNormals, i));
        // Branches, which take less sun, show among the leaves.
        m_fCrownSunGain = 0.9f * static_cast<float>(dSum / l.m_usLeafCount) * (d[0] + d[1] + d[2]) / 3.0f;
    }
    else if (m_bHasFronds && m_pRuntime->GetGeometry(sGeometry, CArbolixRT::FrondGeometry, -1, 0) &&
             sGeometry.m_sFronds.m_pNormals && sGeometry.m_sFronds.m_usVertexCount > 0)
    {
        const StripGeometry& f = sGeometry.m_sFronds;
        const float* d = m_cFrondMaterial.m_afDiffuse;
        // Half the absolute value is the mean over both sides of a frond: a dot of 0.6 lights one
        // side with 0.6 and the other with 0, which makes 0.3.
        double dSum = 0.0;
        for (std::size_t i = 0; i < f.m_usVertexCount; ++i)
            dSum += 0.5f * std::fabs(dot(f.m_pNormals, i));
        m_fCrownSunGain = c_fShadowedShare * static_cast<float>(dSum / f.m_usVertexCount) * (d[0] + d[1] + d[2]) / 3.0f;
    }
    else if (m_bHasBranches && m_pRuntime->GetGeometry(sGeometry, CArbolixRT::BranchGeometry, 0) &&
             sGeometry.m_sBranches.m_pNormals && sGeometry.m_sBranches.m_usVertexCount > 0)
    {
        const StripGeometry& b = sGeometry.m_sBranches;
        // Branches use no diffuse colour: a mean of 0.4 gives 0.55 * 0.4 = 0.22.
        double dSum = 0.0;
        for (std::size_t i = 0; i < b.m_usVertexCount; ++i)
            dSum += std::max(0.0f, dot(b.m_pNormals, i));
        m_fCrownSunGain = c_fShadowedShare * static_cast<float>(dSum / b.m_usVertexCount);
    }
}

void CTree::CheckEffectLimits() const
{
    // The table is counted in floats, and four of them make one effect vector: 192 entries need 48
    // vectors.
    unsigned int uiEntries = 0;
    m_pRuntime->GetLeafBillboardTable(&uiEntries);
    if (uiEntries / 4 > c_nMaxLeafClusterVectors)
        FatalError("Tree '%s' needs %u leaf cluster vectors; the effect holds %u (too many leaf textures)",
                   m_strFilename.c_str(), uiEntries / 4, c_nMaxLeafClusterVectors);
    // Every level has its own vertex buffer, so the limit holds per level: 16384 leaves make 65536
    // vertices, with 65535 as the highest index.
    for (int i = 0; i < m_pRuntime->GetLeafLodCount(); ++i)
    {
        TreeGeometry sGeometry;
        m_pRuntime->GetGeometry(sGeometry, CArbolixRT::LeafGeometryFlag, -1, -1, i);
        const LeafGeometry& rLeaves = sGeometry.m_sLeaves0;
        if (rLeaves.m_usLeafCount > c_nMaxLeavesPerLevel)
            FatalError("Tree '%s' has %u leaves at level %d; at most %u fit 16-bit indices", m_strFilename.c_str(),
                       rLeaves.m_usLeafCount, i, c_nMaxLeavesPerLevel);
        // Cluster c uses vectors 4c to 4c + 3, and the last one must still exist: cluster 11 needs
        // vector 47, so at least 48 vectors.
        for (unsigned l = 0; l < rLeaves.m_usLeafCount && rLeaves.m_pLeafClusterIndices; ++l)
            if (rLeaves.m_pLeafClusterIndices[l] * 4u + 3u >= c_nMaxLeafClusterVectors)
                FatalError("Tree '%s' uses leaf cluster %u; the effect holds %u vectors (too many leaf textures)",
                           m_strFilename.c_str(), rLeaves.m_pLeafClusterIndices[l], c_nMaxLeafClusterVectors);
    }
    // Checking level 0 is enough for the vertex count, because BuildFrondBuffers takes the
    // vertices for all levels from it. The back copies double them: 32768 become 65536.
    if (m_pRuntime->GetFrondLodCount() > 0)
    {
        TreeGeometry sGeometry;
        if (m_pRuntime->GetGeometry(sGeometry, CArbolixRT::FrondGeometry, -1, 0) &&
            sGeometry.m_sFronds.m_usVertexCount > c_nMaxFrondVertices)
            FatalError("Tree '%s' has %u frond vertices; at most %u fit 16-bit indices with the back side",
                       m_strFilename.c_str(), sGeometry.m_sFronds.m_usVertexCount, c_nMaxFrondVertices);
    }
}

// Gives the sun's direction in the vertex's own tangent frame, packed as a colour: tangent share
// in red, binormal in green, normal in blue, alpha 255. Each dot product from -1 to 1 maps to 0 to
// 255, so a sun straight along the normal gives 0xff7f7fff. The clamp keeps a vector slightly
// longer than 1 from spilling into the next channel.
std::uint32_t CTree::PackLightDirection(const float* pTangent, const float* pBinormal, const float* pNormal)
{
    // The direction is read while the vertices are built, so the branch buffer holds the sun of
    // that moment. A different sun needs the buffer built again.
    const float* L = LightDirection();
    auto channel = [L](const float* v) {
        const float fDot = L[0] * v[0] + L[1] * v[1] + L[2] * v[2];
        return static_cast<std::uint32_t>(std::clamp((fDot + 1.0f) * 0.5f * 255.0f, 0.0f, 255.0f));
    };
    return 0xff000000u | (channel(pTangent) << 16) | (channel(pBinormal) << 8) | channel(pNormal);
}

// All branch levels share the vertices of level 0 and differ only in their index strips. The
// indices of a coarser level therefore have to refer to that same vertex array.
void CTree::BuildBranchBuffers()
{
    const int nLevels = m_pRuntime->GetBranchLodCount();
    // The index list stays empty here, and the size test in DrawBranches then skips the branches.
    if (nLevels == 0)
        return;
    TreeGeometry sGeometry;
    if (!m_pRuntime->GetGeometry(sGeometry, CArbolixRT::BranchGeometry, 0))
        return;
    const StripGeometry& b = sGeometry.m_sBranches;
    std::vector<SBranchVertex> vVertices(b.m_usVertexCount);
    for (std::size_t i = 0; i < vVertices.size(); ++i)
    {
        SBranchVertex& v = vVertices[i];
        Copy(v.m_afPosition, b.m_pCoords, 3, i);
        float afTangent[3], afBinormal[3], afNormal[3];
        Copy(afTangent, b.m_pTangents, 3, i);
        Copy(afBinormal, b.m_pBinormals, 3, i);
        Copy(afNormal, b.m_pNormals, 3, i);
        v.m_uiDiffuse = PackLightDirection(afTangent, afBinormal, afNormal);
        Copy(v.m_afTexCoord0, b.m_pTexCoords0, 2, i);
        Copy(v.m_afTexCoord1, b.m_pTexCoords1, 2, i);
        // The second value is the wind weight, or 0 if the runtime gives no weights; the first is
        // 0 for every vertex.
        v.m_afTexCoord2[0] = 0.0f;
        v.m_afTexCoord2[1] = Weight(b.m_pWindWeights, i);
    }
    m_cBranchVertexBuffer.SetData(vVertices.data(), static_cast<unsigned>(vVertices.size() * sizeof(SBranchVertex)),
                                  true);
    for (int j = 0; j < nLevels; ++j)
    {
        // Added even for a level without strips, so a position in the vector is the level number.
        m_vpBranchIndexBuffers.push_back(std::make_unique<CIndexBuffer>());
        TreeGeometry sLevel;
        if (m_pRuntime->GetGeometry(sLevel, CArbolixRT::BranchGeometry, j) && sLevel.m_sBranches.m_usStripCount > 0)
            m_vpBranchIndexBuffers.back()->SetData(sLevel.m_sBranches.m_pStrips[0], sLevel.m_sBranches.m_pStripLengths[0]);
    }
}

// Vertices 0 to n - 1 are the front sides and n to 2n - 1 the backs. As with branches, the levels
// share these vertices and have an index strip each.
void CTree::BuildFrondBuffers()
{
    const int nLevels = m_pRuntime->GetFrondLodCount();
    if (nLevels == 0)
        return;
    TreeGeometry sGeometry;
    if (!m_pRuntime->GetGeometry(sGeometry, CArbolixRT::FrondGeometry, -1, 0))
        return;
    const StripGeometry& f = sGeometry.m_sFronds;
    const std::size_t n = f.m_usVertexCount;
    if (n > 0)
    {
        std::vector<SFrondVertex> vVertices(2 * n);
        for (std::size_t i = 0; i < n; ++i)
        {
            SFrondVertex& v = vVertices[i];
            Copy(v.m_afPosition, f.m_pCoords, 3, i);
            Copy(v.m_afNormal, f.m_pNormals, 3, i);
            Copy(v.m_afTexCoord0, f.m_pTexCoords0, 2, i);
            Copy(v.m_afTexCoord1, f.m_pTexCoords1, 2, i);
            v.m_afTexCoord2[0] = 0.0f;
            v.m_afTexCoord2[1] = Weight(f.m_pWindWeights, i);
            // Vertex n + i is the back of vertex i: with n = 100, the back of 7 is 107. Without
            // m_bDoubleSidedFronds the copy keeps the front's normal.
            SFrondVertex& w = vVertices[n + i];
            w = v;
            if (m_bDoubleSidedFronds)
                for (float& c : w.m_afNormal)
                    c = -c;
        }
        m_cFrondVertexBuffer.SetData(vVertices.data(), static_cast<unsigned>(vVertices.size() * sizeof(SFrondVertex)),
                                     true);
    }
    for (int j = 0; j < nLevels; ++j)
    {
        m_vpFrondIndexBuffers.push_back(std::make_unique<CIndexBuffer>());
        TreeGeometry sLevel;
        if (!m_pRuntime->GetGeometry(sLevel, CArbolixRT::FrondGeometry, -1, j) || sLevel.m_sFronds.m_usStripCount == 0)
            continue;
        // Front side, a degenerate join, then the back copy in reverse order: one strip.
        const std::uint16_t* s = sLevel.m_sFronds.m_pStrips[0];
        const std::size_t k = sLevel.m_sFronds.m_pStripLengths[0];
        // An empty strip has no last index, so s[k - 1] below must not be reached. The level keeps
        // an empty buffer, which DrawFronds skips by its count.
        if (k == 0)
            continue;
        std::vector<std::uint16_t> vIndices(s, s + k);
        // For the strip 0 1 2 3 with n = 4 the result is 0 1 2 3, 3 3 7, 7 6 5 4. A strip flips
        // its winding with every triangle, and the join's three indices keep the parity such that
        // each back triangle winds opposite to its front. A join of two or four indices would turn
        // the backs the wrong way.
        const auto usLast = s[k - 1];
        const auto usBack = static_cast<std::uint16_t>(usLast + n);
        vIndices.insert(vIndices.end(), {usLast, usLast, usBack});
        for (std::size_t i = k; i-- > 0;)
            vIndices.push_back(static_cast<std::uint16_t>(s[i] + n));
        m_vpFrondIndexBuffers.back()->SetData(vIndices.data(), static_cast<unsigned>(vIndices.size()));
    }
}

// The four corners of a leaf card all carry the leaf's centre. What tells them apart is the table
// index in m_afTexCoord1[0] and the texture coordinates, so the card gets its extent from the
// cluster table that SetLeafTables uploads.
void CTree::BuildLeafBuffers()
{
    const int nLevels = m_pRuntime->GetLeafLodCount();
    const float* pSizes = m_pRuntime->GetLeafLodSizeAdjustments();
    for (int i = 0; i < nLevels; ++i)
    {
        // Both buffers are added before an empty level is skipped, so the two vectors stay in step
        // and are indexed by level.
        m_vpLeafVertexBuffers.push_back(std::make_unique<CVertexBuffer>());
        m_vpLeafIndexBuffers.push_back(std::make_unique<CIndexBuffer>());
        CVertexBuffer& rBuffer = *m_vpLeafVertexBuffers.back();
        rBuffer.SetAttribute(VERTEX_ATTRIB_POSITION, 3, VERTEX_ATTRIB_TYPE_FLOAT, 52, 0);
        rBuffer.SetAttribute(VERTEX_ATTRIB_NORMAL, 3, VERTEX_ATTRIB_TYPE_FLOAT, 52, 12);
        rBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD0, 2, VERTEX_ATTRIB_TYPE_FLOAT, 52, 24);
        rBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD1, 3, VERTEX_ATTRIB_TYPE_FLOAT, 52, 32);
        rBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD2, 2, VERTEX_ATTRIB_TYPE_FLOAT, 52, 44);

        TreeGeometry sGeometry;
        m_pRuntime->GetGeometry(sGeometry, CArbolixRT::LeafGeometryFlag, -1, -1, i);
        const LeafGeometry& rLeaves = sGeometry.m_sLeaves0;
        if (!rLeaves.m_bIsActive || rLeaves.m_usLeafCount == 0)
            continue;
        // Without size adjustments from the runtime, each level keeps its leaves at factor 1.
        const float fSize = pSizes ? pSizes[i] : 1.0f;
        std::vector<SLeafVertex> vVertices(4u * rLeaves.m_usLeafCount);
        std::vector<std::uint16_t> vIndices;
        vIndices.reserve(6u * rLeaves.m_usLeafCount);
        for (std::size_t l = 0; l < rLeaves.m_usLeafCount; ++l)
        {
            const unsigned b = rLeaves.m_pLeafClusterIndices ? rLeaves.m_pLeafClusterIndices[l] : 0;
            const float* pTexCoords = rLeaves.m_pLeafMapTexCoords ? rLeaves.m_pLeafMapTexCoords[l] : nullptr;
            for (unsigned k = 0; k < 4; ++k)
            {
                SLeafVertex& v = vVertices[4 * l + k];
                Copy(v.m_afPosition, rLeaves.m_pCenterCoords, 3, l);
                // Leaves without normals get one pointing up z, since a zero normal would have no
                // direction to light.
                if (rLeaves.m_pNormals)
                    Copy(v.m_afNormal, rLeaves.m_pNormals, 3, l);
                else
                    v.m_afNormal[0] = v.m_afNormal[1] = 0.0f, v.m_afNormal[2] = 1.0f;
                Copy(v.m_afTexCoord0, pTexCoords, 2, k);
                // Cluster 3, corner 2 gives entry 14. CheckEffectLimits has made sure that the
                // entry exists in the effect's array.
                v.m_afTexCoord1[0] = static_cast<float>(b * 4 + k);
                v.m_afTexCoord1[1] = fSize;
                // The remainder stays within 0 to 3: cluster 6 gives 2.
                v.m_afTexCoord1[2] = static_cast<float>(b % 4);
                v.m_afTexCoord2[0] = 0.0f;
                v.m_afTexCoord2[1] = Weight(rLeaves.m_pWindWeights, l);
            }
            // Leaf 5 starts at vertex 20 and gives triangles 20, 21, 22 and 20, 22, 23. The casts
            // lose nothing, because the leaf count was limited to 16384 before.
            const auto q = static_cast<std::uint16_t>(4 * l);
            vIndices.insert(vIndices.end(), {q, static_cast<std::uint16_t>(q + 1), static_cast<std::uint16_t>(q + 2), q,
                                             static_cast<std::uint16_t>(q + 2), static_cast<std::uint16_t>(q + 3)});
        }
        rBuffer.SetData(vVertices.data(), static_cast<unsigned>(vVertices.size() * sizeof(SLeafVertex)), true);
        m_vpLeafIndexBuffers.back()->SetData(vIndices.data(), static_cast<unsigned>(vIndices.size()));
    }
}

void CTree::DeleteTransientData()
{
    m_pRuntime->DeleteTransientData();
}

// ---------------------------------------------------------------------------------------
// Techniques and parameters

void CTree::BeginBranches(bool bLightmap, bool bInstanced)
{
    // EndPass makes the same test, so Begin and End stay paired when there is no effect.
    if (!m_pEffect)
        return;
    // Instancing goes before the lightmap, and the projected shadow flag counts only when neither
    // is asked for.
    if (bInstanced)
        KEL_CHECK(m_pEffect->SetTechnique("TBranch_Instanced"));
    else if (bLightmap)
        KEL_CHECK(m_pEffect->SetTechnique("TBranch_Lightmap"));
    else if (ProjectedShadowsOn())
        KEL_CHECK(m_pEffect->SetTechnique("TBranch"));
    else
        KEL_CHECK(m_pEffect->SetTechnique("TBranch_NoProj"));
    // Only pass 0 is drawn. EndPass has to be called before another Begin method, since an effect
    // can have just one pass open.
    UINT uiNumPasses = 0;
    KEL_CHECK(m_pEffect->Begin(&uiNumPasses, 0));
    KEL_CHECK(m_pEffect->BeginPass(0));
}

void CTree::BeginFronds(bool bLightmap, bool bInstanced)
{
    if (!m_pEffect)
        return;
    // Fronds have no separate technique for switched-off projected shadows; in that case
    // SetProjectedShadow gives them the white texture.
    if (bInstanced)
        KEL_CHECK(m_pEffect->SetTechnique("TFrond_Instanced"));
    else if (bLightmap)
        KEL_CHECK(m_pEffect->SetTechnique("TFrond_Lightmap"));
    else
        KEL_CHECK(m_pEffect->SetTechnique("TFrond"));
    UINT uiNumPasses = 0;
    KEL_CHECK(m_pEffect->Begin(&uiNumPasses, 0));
    KEL_CHECK(m_pEffect->BeginPass(0));
}

void CTree::BeginLeaves(bool bLightmap, bool bInstanced)
{
    if (!m_pEffect)
        return;
    // The choice runs in the same order as for branches.
    if (bInstanced)
        KEL_CHECK(m_pEffect->SetTechnique("TLeaf_Instanced"));
    else if (bLightmap)
        KEL_CHECK(m_pEffect->SetTechnique("TLeaf_Lightmap"));
    else if (ProjectedShadowsOn())
        KEL_CHECK(m_pEffect->SetTechnique("TLeaf"));
    else
        KEL_CHECK(m_pEffect->SetTechnique("TLeaf_NoProj"));
    UINT uiNumPasses = 0;
    KEL_CHECK(m_pEffect->Begin(&uiNumPasses, 0));
    KEL_CHECK(m_pEffect->BeginPass(0));
}

void CTree::EndPass()
{
    if (!m_pEffect)
        return;
    KEL_CHECK(m_pEffect->EndPass( ));
    KEL_CHECK(m_pEffect->End( ));
}

// Call it after BeginBranches and before the first DrawBranches. It needs the effect to exist.
// Pass true if the caller has already bound the vertex buffer.
void CTree::SetBranchTextures(bool bBuffersBound)
{
    KEL_CHECK(m_pEffect->SetTexture("g_texBark", m_cBranchTexture.GetTexture( )));
    KEL_CHECK(m_pEffect->SetTexture("g_texBranchNormalMap", m_cBranchNormalMap.GetTexture( )));
    const std::vector<STreeSpec>& vSpecs = CForestConfig::TreeSpecs();
    // A tree outside the species table is culled; one in the table follows its own setting, so
    // thin or open bark can show both sides.
    const bool bCull = m_nIndex < 0 || static_cast<std::size_t>(m_nIndex) >= vSpecs.size() ||
                       vSpecs[m_nIndex].m_bBackfaceCulling;
    CKelDx9::Device()->SetRenderState(D3DRS_CULLMODE, bCull ? D3DCULL_CW : D3DCULL_NONE);
    if (!bBuffersBound)
        m_cBranchVertexBuffer.Bind();
}

void CTree::SetFrondMaterial(bool bBuffersBound)
{
    // Two vectors in one array: ambient at 0 to 3 and diffuse at 4 to 7, each with 1 as its fourth
    // value.
    const float afMaterial[8] = {m_cFrondMaterial.m_afAmbient[0], m_cFrondMaterial.m_afAmbient[1],
                                 m_cFrondMaterial.m_afAmbient[2], 1.0f,
                                 m_cFrondMaterial.m_afDiffuse[0], m_cFrondMaterial.m_afDiffuse[1],
                                 m_cFrondMaterial.m_afDiffuse[2], 1.0f};
    KEL_CHECK(m_pEffect->SetVector("g_vMaterialAmbient", &D3DXVECTOR4(afMaterial + 0)));
    KEL_CHECK(m_pEffect->SetVector("g_vMaterialDiffuse", &D3DXVECTOR4(afMaterial + 4)));
    if (!bBuffersBound)
        m_cFrondVertexBuffer.Bind();
}

// The runtime's table turns the leaf cards towards its current camera, so SetCamera must come
// before this call, and the table has to be uploaded again after the camera moves.
void CTree::SetLeafTables()
{
    m_pRuntime->GetGeometry(m_sDrawGeometry, CArbolixRT::LeafGeometryFlag, -1, -1, 0);
    unsigned int uiEntryCount = 0;
    const float* pTable = m_pRuntime->GetLeafBillboardTable(&uiEntryCount);
    // The count is in floats, hence the division by 4. Without a full vector nothing is uploaded
    // and the effect keeps its earlier table.
    if (pTable && uiEntryCount >= 4)
        KEL_CHECK(m_pEffect->SetVectorArray("g_avLeafClusters", reinterpret_cast<const D3DXVECTOR4*>(pTable), uiEntryCount / 4));
    const float afMaterial[8] = {m_cLeafMaterial.m_afAmbient[0], m_cLeafMaterial.m_afAmbient[1],
                                 m_cLeafMaterial.m_afAmbient[2], 1.0f,
                                 m_cLeafMaterial.m_afDiffuse[0], m_cLeafMaterial.m_afDiffuse[1],
                                 m_cLeafMaterial.m_afDiffuse[2], 1.0f};
    KEL_CHECK(m_pEffect->SetVector("g_vMaterialAmbient", &D3DXVECTOR4(afMaterial + 0)));
    KEL_CHECK(m_pEffect->SetVector("g_vMaterialDiffuse", &D3DXVECTOR4(afMaterial + 4)));
    KEL_CHECK(m_pEffect->SetFloat("g_fLeafLightingAdjustment", 0.1f));
    // Inside an open pass, changed parameters reach the device only with CommitChanges.
    // SetBranchTextures and SetFrondMaterial leave this to the Draw methods, which commit before
    // each draw.
    KEL_CHECK(m_pEffect->CommitChanges( ));
}

void CTree::SetProjectedShadow(const STreeDrawInstance& sInstance)
{
    // A missing map, a missing matrix or the switched-off flag all lead to the white texture, so
    // the map of the instance drawn before does not stay bound. The caller commits the change.
    if (!sInstance.m_pShadowMap || !sInstance.m_pShadowMatrix || !ProjectedShadowsOn())
    {
        KEL_CHECK(m_pEffect->SetTexture("g_texProjectedShadowMap", s_pWhiteTexture));
        return;
    }
    KEL_CHECK(m_pEffect->SetTexture("g_texProjectedShadowMap", sInstance.m_pShadowMap));
    KEL_CHECK(m_pEffect->SetMatrix("g_matProjectedShadowMatrix", sInstance.m_pShadowMatrix));
}

// The device takes a reference from 0 to 255. The clamp turns 300 into 255 and -5 into 0, which as
// a DWORD would otherwise be a huge number.
void CTree::SetAlphaReference(int nValue)
{
    CKelDx9::Device()->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(std::clamp(nValue, 0, 255)));
}

// ---------------------------------------------------------------------------------------
// Drawing

void CTree::DrawBranches(const STreeDrawInstance& sInstance, int nLevelLimit, SFrameStats& sStats)
{
    // GetGeometry without a level argument answers for the level set here, so this must come first
    // for every instance.
    m_pRuntime->SetLodLevel(sInstance.m_fLod);
    // A reference to the shared draw geometry: its fields belong to this instance only after
    // GetGeometry, which is therefore the first term of the test. With nLevelLimit 2, levels 0 and
    // 1 are drawn and coarser ones are left out.
    const StripGeometry& b = m_sDrawGeometry.m_sBranches;
    if (m_pRuntime->GetGeometry(m_sDrawGeometry, CArbolixRT::BranchGeometry) && b.m_nLodIndex >= 0 &&
        b.m_nLodIndex < nLevelLimit && b.m_fAlphaTestValue > 0.0f && b.m_usStripCount > 0 &&
        static_cast<std::size_t>(b.m_nLodIndex) < m_vpBranchIndexBuffers.size())
    {
        const float afPos[4] = {sInstance.m_afPosition[0], sInstance.m_afPosition[1], sInstance.m_afPosition[2], 0.0f};
        KEL_CHECK(m_pEffect->SetFloatArray("g_vTreeOffset", afPos, 4));
        KEL_CHECK(m_pEffect->SetFloat("g_fTerrainShade", sInstance.m_fTerrainShading));
        SetProjectedShadow(sInstance);
        KEL_CHECK(m_pEffect->CommitChanges( ));
        SetAlphaReference(static_cast<int>(b.m_fAlphaTestValue));
        const CIndexBuffer& rIndices = *m_vpBranchIndexBuffers[b.m_nLodIndex];
        rIndices.Bind();
        // Strips are drawn with argument 1, the triangle lists of the leaves with 0. The returned
        // number goes into the triangle statistics.
        sStats.m_nBranchTriangles += rIndices.Draw(1);
        ++sStats.m_nDrawCalls;
    }
    // Counts the instance even if its branches were not drawn. DrawFronds and DrawLeaves do not
    // count it again.
    ++sStats.m_nTreesRendered;
}

void CTree::DrawFronds(const STreeDrawInstance& sInstance, int nLevelLimit, SFrameStats& sStats)
{
    m_pRuntime->SetLodLevel(sInstance.m_fLod);
    const StripGeometry& f = m_sDrawGeometry.m_sFronds;
    // The same conditions as in DrawBranches, turned round for an early return.
    if (!m_pRuntime->GetGeometry(m_sDrawGeometry, CArbolixRT::FrondGeometry) || f.m_nLodIndex < 0 ||
        f.m_nLodIndex >= nLevelLimit || f.m_fAlphaTestValue <= 0.0f || f.m_usStripCount == 0 ||
        static_cast<std::size_t>(f.m_nLodIndex) >= m_vpFrondIndexBuffers.size())
        return;
    // Fronds are tested against nine tenths of the runtime's value: 84 becomes 75.6 and is cut to
    // 75.
    SetAlphaReference(static_cast<int>(f.m_fAlphaTestValue * 0.9f));
    const float afPos[4] = {sInstance.m_afPosition[0], sInstance.m_afPosition[1], sInstance.m_afPosition[2], 0.0f};
    KEL_CHECK(m_pEffect->SetFloatArray("g_vTreeOffset", afPos, 4));
    KEL_CHECK(m_pEffect->SetFloat("g_fTerrainShade", sInstance.m_fTerrainShading));
    SetProjectedShadow(sInstance);
    KEL_CHECK(m_pEffect->CommitChanges( ));
    const CIndexBuffer& rIndices = *m_vpFrondIndexBuffers[f.m_nLodIndex];
    // A level without a strip has an empty index buffer, and an empty draw would still raise the
    // draw count.
    if (rIndices.GetCount() > 0)
    {
        rIndices.Bind();
        sStats.m_nFrondTriangles += rIndices.Draw(1);
        ++sStats.m_nDrawCalls;
    }
}

void CTree::DrawLeaves(const STreeDrawInstance& sInstance, SFrameStats& sStats)
{
    // Position, shade and shadow are the same for both leaf levels, so they are set and committed
    // once before the loop.
    const float afPos[4] = {sInstance.m_afPosition[0], sInstance.m_afPosition[1], sInstance.m_afPosition[2], 0.0f};
    KEL_CHECK(m_pEffect->SetFloatArray("g_vTreeOffset", afPos, 4));
    KEL_CHECK(m_pEffect->SetFloat("g_fTerrainShade", sInstance.m_fTerrainShading));
    SetProjectedShadow(sInstance);
    KEL_CHECK(m_pEffect->CommitChanges( ));
    m_pRuntime->SetLodLevel(sInstance.m_fLod);
    if (!m_pRuntime->GetGeometry(m_sDrawGeometry, CArbolixRT::LeafGeometryFlag))
        return;
    // Two leaf levels can be active for one instance at the same time. Each has its own alpha
    // reference and buffers, and an inactive one is passed over.
    for (const LeafGeometry* pLeaves : {&m_sDrawGeometry.m_sLeaves0, &m_sDrawGeometry.m_sLeaves1})
    {
        if (!pLeaves->m_bIsActive)
            continue;
        SetAlphaReference(static_cast<int>(pLeaves->m_fAlphaTestValue));
        const int nLevel = pLeaves->m_nDiscreteLodLevel;
        if (nLevel < 0 || pLeaves->m_usLeafCount == 0 || static_cast<std::size_t>(nLevel) >= m_vpLeafIndexBuffers.size())
            continue;
        // Unlike branches and fronds, each leaf level has its own vertex buffer, so it is bound
        // here and not in the setter.
        m_vpLeafVertexBuffers[nLevel]->Bind();
        const CIndexBuffer& rIndices = *m_vpLeafIndexBuffers[nLevel];
        rIndices.Bind();
        sStats.m_nLeafTriangles += rIndices.Draw(0);
        ++sStats.m_nDrawCalls;
    }
}

void CTree::WriteBillboardVertices(const STreeDrawInstance& sInstance, int nBillboard, SBillboardVertex* pOut) const
{
    // Writes four vertices that share one position and differ only in their indices. The offsets
    // 32 = 4 * 8 and 8 leave room for eight species per billboard. Species 3, corner 2, billboard
    // 1 gives texture index 12 + 2 + 32 = 46, corner index 14 and alpha index 3 + 8 = 11.
    const int s = m_nIndex;
    for (int k = 0; k < 4; ++k)
    {
        SBillboardVertex& v = pOut[k];
        std::copy(sInstance.m_afPosition, sInstance.m_afPosition + 3, v.m_afPosition);
        v.m_uiColor = sInstance.m_uiBillboardColor;
        v.m_fTexCoordIndex = static_cast<float>(4 * s + k + 32 * nBillboard);
        v.m_fCornerIndex = static_cast<float>(4 * s + k);
        v.m_fAlphaIndex = static_cast<float>(s + 8 * nBillboard);
    }
}

// ---------------------------------------------------------------------------------------
// The species seen from the sun

void CTree::RenderIntoLightmap()
{
    D3DXMATRIX amWindMatrices[c_nNumMatricesPerTree];
    D3DXMatrixIdentity(&amWindMatrices[0]);
    KEL_CHECK(CTree::GetEffect( )->SetMatrixArray("g_amWindMatrices", amWindMatrices, c_nNumMatricesPerTree));

    const float* L = LightDirection();
    float afSavedPosition[3], afSavedDirection[3];
    // The camera belongs to the whole runtime and not to this tree, so the frame's camera is saved
    // here and put back at the end.
    CArbolixRT::GetCamera(afSavedPosition, afSavedDirection);
    const float afOrigin[3] = {0.0f, 0.0f, 0.0f};
    CArbolixRT::SetCamera(afOrigin, L);

    // The species is drawn at the origin, since its lightmap does not belong to one instance.
    const D3DXVECTOR4 vecOrigin(0.0f, 0.0f, 0.0f, 0.0f);
    BeginBranches(true, false);
    SetBranchTextures(false);
    // Full-detail geometry is fetched on the first call and kept apart from m_sDrawGeometry, which
    // the Draw methods overwrite for each instance.
    if (!m_bGeometryFetched)
    {
        m_pRuntime->SetLodLevel(1.0f);
        m_pRuntime->GetGeometry(m_sGeometry, CArbolixRT::AllGeometry);
        m_bGeometryFetched = true;
    }
    const StripGeometry& b = m_sGeometry.m_sBranches;
    if (b.m_nLodIndex >= 0 && static_cast<std::size_t>(b.m_nLodIndex) < m_vpBranchIndexBuffers.size())
    {
        m_vpBranchIndexBuffers[b.m_nLodIndex]->Bind();
        KEL_CHECK(m_pEffect->SetVector("g_vTreeOffset", &vecOrigin));
        KEL_CHECK(m_pEffect->CommitChanges( ));
        m_vpBranchIndexBuffers[b.m_nLodIndex]->Draw(1);
    }
    EndPass();

    CGfxTexture* tex = LeafTexture().GetTexture();
    KEL_CHECK(m_pEffect->SetTexture("g_texCompositeLeafMap", tex));
    KEL_CHECK(m_pEffect->CommitChanges( ));

    BeginFronds(true, false);
    SetFrondMaterial(false);
    KEL_CHECK(m_pEffect->SetTexture("g_texCompositeLeafMap", tex));
    const StripGeometry& f = m_sGeometry.m_sFronds;
    if (f.m_nLodIndex >= 0 && f.m_fAlphaTestValue > 0.0f && f.m_usStripCount > 0 &&
        static_cast<std::size_t>(f.m_nLodIndex) < m_vpFrondIndexBuffers.size())
    {
        KEL_CHECK(m_pEffect->SetVector("g_vTreeOffset", &vecOrigin));
        KEL_CHECK(m_pEffect->CommitChanges( ));
        // A fixed reference takes the place of the level's own value, here and for the leaves
        // below.
        SetAlphaReference(62);
        m_vpFrondIndexBuffers[f.m_nLodIndex]->Bind();
        m_vpFrondIndexBuffers[f.m_nLodIndex]->Draw(1);
    }
    EndPass();

    // The runtime's corner table already turns the cards to the sun (its camera is the sun
    // here), so the leaf-angle matrices only stretch z a little; turning them to the light a
    // second time doubled its heading and stood the cards edge-on for a sun along y.
    D3DXMATRIX mLeafAngle;
    D3DXMatrixScaling(&mLeafAngle, 1.0f, 1.0f, 1.1f);
    D3DXMATRIX amLeafAngles[c_nNumLeafAngleMatrices] = {mLeafAngle, mLeafAngle, mLeafAngle, mLeafAngle};
    // Set before BeginLeaves, whose BeginPass applies it together with the other parameters.
    KEL_CHECK(m_pEffect->SetMatrixArray("g_amLeafAngleMatrices", amLeafAngles, c_nNumLeafAngleMatrices));

    BeginLeaves(true, false);
    SetLeafTables();
    KEL_CHECK(m_pEffect->SetTexture("g_texCompositeLeafMap", tex));
    KEL_CHECK(m_pEffect->SetVector("g_vTreeOffset", &vecOrigin));
    KEL_CHECK(m_pEffect->CommitChanges( ));
    const LeafGeometry& l = m_sGeometry.m_sLeaves0;
    if (l.m_bIsActive)
    {
        SetAlphaReference(62);
        // The level also indexes the leaf vertex buffers, which have the same length as the index
        // buffers, so one range test covers both.
        if (l.m_nDiscreteLodLevel >= 0 && l.m_usLeafCount > 0 &&
            static_cast<std::size_t>(l.m_nDiscreteLodLevel) < m_vpLeafIndexBuffers.size())
        {
            m_vpLeafVertexBuffers[l.m_nDiscreteLodLevel]->Bind();
            m_vpLeafIndexBuffers[l.m_nDiscreteLodLevel]->Bind();
            m_vpLeafIndexBuffers[l.m_nDiscreteLodLevel]->Draw(0);
        }
    }
    EndPass();

    // Without this, the next leaf table would turn the cards to the sun instead of the viewer.
    CArbolixRT::SetCamera(afSavedPosition, afSavedDirection);
}
