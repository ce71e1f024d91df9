/*
 * Builds a small offscreen world in which one tree species can be drawn and its pixels read back.
 * The constructor creates context and device, writes its textures to a temporary folder and gives
 * the shared tree effect fixed parameters; LoadSpecies then writes a model with its bark textures
 * there and loads it like a real asset. A frame needs a camera from SetCamera or FrameSpecies,
 * then Clear, Draw and Read. ProjectedBox uses the matrix of the last camera, so it describes the
 * frame only while that camera stands. Effect, leaf texture and fatal error handler are shared
 * beyond one scene.
 */
#include "render/TreeScene.h"

#include "core/ErrorReport.h"
#include "gfx/DdsWriter.h"
#include "platform/gfx/Effect.h"
#include "treert/TreeFileWriter.h"

#include <stb_image_write.h>

#include <cmath>
#include <fstream>
#include <unistd.h>

// Each texel goes out lowest byte first, so 0xAARRGGBB lies in the file as blue, green, red,
// alpha. A size of 4 gives 64 payload bytes.
void WriteSolidDds(const std::filesystem::path& cPath, unsigned uiSize, std::uint32_t uiArgb)
{
    std::vector<unsigned char> vPayload;
    for (unsigned i = 0; i < uiSize * uiSize; ++i)
        for (int b = 0; b < 4; ++b)
            vPayload.push_back(static_cast<unsigned char>(uiArgb >> (8 * b)));
    const std::vector<unsigned char> v = Dds(uiSize, uiSize, 0, c_dwRgb | c_dwAlpha, 0, 32, c_adwArgb, vPayload);
    std::ofstream(cPath, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                                  static_cast<std::streamsize>(v.size()));
}

// The 16 texels of the 4 x 4 image run row by row, so the first eight are the upper two rows.
void WriteSplitDds(const std::filesystem::path& cPath, std::uint32_t uiTop, std::uint32_t uiBottom)
{
    std::vector<unsigned char> vPayload;
    for (unsigned i = 0; i < 16; ++i)
        for (int b = 0; b < 4; ++b)
            vPayload.push_back(static_cast<unsigned char>((i < 8 ? uiTop : uiBottom) >> (8 * b)));
    const std::vector<unsigned char> v = Dds(4, 4, 0, c_dwRgb | c_dwAlpha, 0, 32, c_adwArgb, vPayload);
    std::ofstream(cPath, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                                  static_cast<std::streamsize>(v.size()));
}

// Reorders 0xAARRGGBB into red, green, blue, alpha and makes every pixel opaque, so that frame
// pixels with alpha 0 stay visible in the picture. vPixels must hold uiWidth * uiHeight entries,
// as the row length is taken from the width alone. Returns false if the file cannot be written.
bool SavePng(const std::string& strPath, unsigned uiWidth, unsigned uiHeight, const std::vector<std::uint32_t>& vPixels)
{
    std::vector<unsigned char> vRgba;
    vRgba.reserve(vPixels.size() * 4);
    for (std::uint32_t u : vPixels)
        vRgba.insert(vRgba.end(), {static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 8),
                                   static_cast<unsigned char>(u), 255});
    return stbi_write_png(strPath.c_str(), static_cast<int>(uiWidth), static_cast<int>(uiHeight), 4, vRgba.data(),
                          static_cast<int>(uiWidth * 4)) != 0;
}

CTreeScene::CTreeScene(unsigned uiWidth, unsigned uiHeight) : m_uiWidth(uiWidth), m_uiHeight(uiHeight)
{
    m_pContext = std::make_unique<COffscreenContext>(uiWidth, uiHeight);
    if (!m_pContext->Valid())
    {
        // The early return leaves the scene not valid, without device or folder. Callers must
        // check Valid() before anything else.
        m_strError = m_pContext->Error();
        return;
    }
    m_pDevice = std::make_unique<CDevice>(uiWidth, uiHeight);
    // Device and handler are registered before the first texture is loaded, so a failed load
    // already arrives as an exception.
    CKelDx9::SetDevice(m_pDevice.get());
    SetFatalErrorHandler([](const std::string& strText) { throw SFatalErrorException{strText}; });

    // The process id keeps test programs running at the same time out of each other's folder. Two
    // scenes in one process would share it.
    m_cDir = std::filesystem::temp_directory_path() / ("lumeria_tree_scene_" + std::to_string(getpid()));
    std::filesystem::create_directories(m_cDir);
    WriteSolidDds(m_cDir / "white.dds", 4, 0xffffffff);
    // The leaf map: leaf colour with alpha noise, so that alpha-tested fades thin the leaves;
    // its whole mip chain in the file (each level its own noise of the same spread).
    {
        std::vector<unsigned char> vPayload;
        // A fixed seed gives the same noise, and so the same pixel counts, in every run.
        std::uint32_t uiState = 12345;
        // Runs through 32, 16, 8, 4, 2 and 1, the six levels announced to Dds below; halving 1
        // gives 0 and ends the loop. Together they hold 1365 texels.
        for (unsigned uiSize = 32; uiSize >= 1; uiSize /= 2)
            for (unsigned i = 0; i < uiSize * uiSize; ++i)
            {
                // A linear congruential generator that relies on unsigned wrap-around. Its low
                // bits repeat quickly, so the alpha is taken from the upper half.
                uiState = uiState * 1103515245u + 12345u;
                // Alpha spread evenly over 84..255, the range the alpha-tested fades sweep.
                const std::uint32_t uiAlpha = 84 + (uiState >> 16) % 172;
                const std::uint32_t uiTexel = (c_uiLeafColour & 0x00ffffff) | (uiAlpha << 24);
                for (int b = 0; b < 4; ++b)
                    vPayload.push_back(static_cast<unsigned char>(uiTexel >> (8 * b)));
            }
        const std::vector<unsigned char> v = Dds(32, 32, 6, c_dwRgb | c_dwAlpha, 0, 32, c_adwArgb, vPayload);
        std::ofstream(m_cDir / "CompositeLeafMap.dds", std::ios::binary)
            .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
    }
    m_cWhite.Load((m_cDir / "white.dds").c_str());
    m_cShadowMap.Load((m_cDir / "white.dds").c_str());
    // The leaf texture belongs to the class, not to the scene, and is loaded only if no earlier
    // scene has done so.
    if (!CTree::LeafTexture().GetTexture())
        CTree::LeafTexture().Load((m_cDir / "CompositeLeafMap.dds").c_str());
    CTree::SetWhiteTexture(m_cWhite.GetTexture());

    // The sun: towards +x and up, white, a little ambient.
    float afLight[16] = {0.70710678f, 0.0f, 0.70710678f, 1, 1, 1, 0.2f, 0.2f, 0.2f, 0, 0, 0, 0, 1, 0, 0};
    SetLightRecord(0, afLight);

    CEffect* pEffect = CTree::CreateEffect();
    D3DXMATRIX amIdentity[2];
    D3DXMatrixIdentity(&amIdentity[0]);
    D3DXMatrixIdentity(&amIdentity[1]);
    // Identity matrices for wind and leaf angles leave the geometry as modelled, so frames do not
    // depend on time.
    pEffect->SetMatrixArray("g_amWindMatrices", amIdentity, 2);
    D3DXMATRIX amAngles[4] = {amIdentity[0], amIdentity[0], amIdentity[0], amIdentity[0]};
    pEffect->SetMatrixArray("g_amLeafAngleMatrices", amAngles, 4);
    pEffect->SetMatrix("g_matProjectedShadowMatrix", &amIdentity[0]);
    const D3DXVECTOR4 vLight(afLight[0], afLight[1], afLight[2], 1.0f);
    pEffect->SetVector("g_vLightPosition", &vLight);
    pEffect->SetVector("g_vLightDiffuse", &D3DXVECTOR4(1, 1, 1, 1));
    pEffect->SetVector("g_vLightAmbient", &D3DXVECTOR4(0.2f, 0.2f, 0.2f, 1));
    const float afAmbient[3] = {0.2f, 0.2f, 0.2f};
    pEffect->SetFloatArray("g_vGlobalAmbient", afAmbient, 3);
    for (const char* sz : {"g_fBranchSaturation", "g_fLeafSaturation", "g_fFrondSaturation"})
        pEffect->SetFloat(sz, 1.0f);
    // Both distances lie beyond the far plane of 10000 that SetCamera uses, so no drawn point
    // reaches the fog.
    const float afFog[2] = {100000.0f, 200000.0f};
    pEffect->SetFloatArray("g_vFogParams", afFog, 2);
    const float afHeightFog[3] = {0.0f, 0.0f, 0.0f};
    pEffect->SetFloatArray("g_vHeightFogParams", afHeightFog, 3);
    pEffect->SetTexture("g_texCompositeShadowMap", m_cShadowMap.GetTexture());
    pEffect->SetTexture("g_texCompositeLeafMap", CTree::LeafTexture().GetTexture());
    m_pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // A pixel survives if its alpha is at least the reference, so equality passes. The reference
    // itself is left to the draws.
    m_pDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    m_pDevice->SetRenderState(D3DRS_FOGENABLE, FALSE);
    // Set last, so a scene counts as valid only when all of the setup has run.
    m_bValid = true;
}

CTreeScene::~CTreeScene()
{
    // The handler is global, so it is removed with the scene; a later fatal error no longer
    // throws.
    SetFatalErrorHandler(nullptr);
    std::error_code ec;
    // The folder name is empty when no context could be made, and then there is nothing to remove.
    // The error code overload keeps a failed removal from throwing out of the destructor.
    if (!m_cDir.empty())
        std::filesystem::remove_all(m_cDir, ec);
}

std::unique_ptr<CTree> CTreeScene::LoadSpecies(const STreeModel& rModel, const std::string& strName, int nIndex,
                                               bool bDoubleSidedFronds)
{
    const std::filesystem::path cDir = m_cDir / strName;
    std::filesystem::create_directories(cDir);
    const std::vector<unsigned char> vBytes = WriteTreeModel(rModel);
    std::ofstream(cDir / "tree.vrd", std::ios::binary)
        .write(reinterpret_cast<const char*>(vBytes.data()), static_cast<std::streamsize>(vBytes.size()));
    // Cuts the extension: bark.tga leads to bark.dds and barkNormal.dds. A name without a dot is
    // kept whole, since substr accepts the not-found value as its length.
    std::string strBark = rModel.m_cTreeInfo.m_strBarkTexture;
    strBark = strBark.substr(0, strBark.find_last_of('.'));
    WriteSolidDds(cDir / (strBark + ".dds"), 4, c_uiBarkColour);
    // Red and green at the middle value and full blue, the usual encoding of a flat normal.
    WriteSolidDds(cDir / (strBark + "Normal.dds"), 4, 0xff8080ff);
    auto pTree = std::make_unique<CTree>(nIndex);
    // Set before Load, so that loading already sees the choice. If Load ends in a fatal error, the
    // exception releases the tree.
    pTree->m_bDoubleSidedFronds = bDoubleSidedFronds;
    pTree->Load((cDir / "tree.vrd").c_str());
    return pTree;
}

// Eye and target must differ, and the view must not run straight up or down, because the up vector
// is fixed to z. The camera goes to both the effect, which places the vertices, and the runtime;
// setting only one would let them disagree.
void CTreeScene::SetCamera(const float* pEye, const float* pAt, float fFovDegrees)
{
    const D3DXVECTOR3 vEye(pEye[0], pEye[1], pEye[2]), vAt(pAt[0], pAt[1], pAt[2]), vUp(0, 0, 1);
    D3DXMATRIX mView, mProjection;
    D3DXMatrixLookAtRH(&mView, &vEye, &vAt, &vUp);
    D3DXMatrixPerspectiveFovRH(&mProjection, fFovDegrees * 3.14159265f / 180.0f,
                               static_cast<float>(m_uiWidth) / static_cast<float>(m_uiHeight), 1.0f, 10000.0f);
    D3DXMatrixMultiply(&m_mViewProjection, &mView, &mProjection);
    CTree::GetEffect()->SetMatrix("g_mWorldViewProjection", &m_mViewProjection);
    // Not normalised: its length is the distance from eye to target.
    const float afDir[3] = {pAt[0] - pEye[0], pAt[1] - pEye[1], pAt[2] - pEye[2]};
    CArbolixRT::SetCamera(pEye, afDir);
}

void CTreeScene::FrameSpecies(const CTree& rTree, float fDistance)
{
    const float* pMin = rTree.GetBoxMin();
    const float* pMax = rTree.GetBoxMax();
    const float fSize = std::max({pMax[0] - pMin[0], pMax[1] - pMin[1], pMax[2] - pMin[2]});
    const float afAt[3] = {0.5f * (pMin[0] + pMax[0]), 0.5f * (pMin[1] + pMax[1]), 0.5f * (pMin[2] + pMax[2])};
    // Looks along +y from a distance measured in longest sides: sides of 200, 180 and 300 with a
    // factor of 2 put the eye 600 units from the centre.
    const float afEye[3] = {afAt[0], afAt[1] - fDistance * fSize, afAt[2]};
    SetCamera(afEye, afAt);
}

void CTreeScene::Clear()
{
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c_uiSceneClear, 1.0f, 0);
}

// The forest's pass order and states: branches and fronds culled clockwise, leaves not culled.
void CTreeScene::Draw(CTree& rTree, const STreeDrawInstance& sInstance, unsigned uiParts, SFrameStats& sStats)
{
    // Each part is drawn only if it is asked for and the species has it, so a mask may name parts
    // that are missing.
    if (uiParts & PART_BRANCHES && rTree.m_bHasBranches)
    {
        rTree.BeginBranches(false, false);
        rTree.SetBranchTextures(false);
        rTree.DrawBranches(sInstance, 100, sStats);
        CTree::EndPass();
    }
    if (uiParts & PART_FRONDS && rTree.m_bHasFronds)
    {
        rTree.BeginFronds(false, false);
        // The cull mode follows BeginFronds, within the open pass, so that the pass start cannot
        // override it.
        m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        rTree.SetFrondMaterial(false);
        rTree.DrawFronds(sInstance, 100, sStats);
        CTree::EndPass();
    }
    if (uiParts & PART_LEAVES && rTree.m_bHasLeaves)
    {
        rTree.BeginLeaves(false, false);
        m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        rTree.SetLeafTables();
        rTree.DrawLeaves(sInstance, sStats);
        CTree::EndPass();
    }
}

// Returns a copy, one value per pixel and row by row, so pixel (x, y) is at y * width + x and
// later draws do not change it.
std::vector<std::uint32_t> CTreeScene::Read()
{
    std::vector<std::uint32_t> v;
    m_pDevice->ReadBackBuffer(v);
    return v;
}

std::array<float, 4> CTreeScene::ProjectedBox(const CTree& rTree, const float* pOffset) const
{
    // Starts inside out, so the first corner sets all four sides.
    std::array<float, 4> a = {1e9f, 1e9f, -1e9f, -1e9f};
    const float* pMin = rTree.GetBoxMin();
    const float* pMax = rTree.GetBoxMax();
    for (int i = 0; i < 8; ++i)
    {
        // Bits 0, 1 and 2 of i choose the upper bound in x, y and z: i = 5 is the corner with the
        // largest x, smallest y and largest z.
        const D3DXVECTOR3 v((i & 1 ? pMax : pMin)[0] + pOffset[0], (i & 2 ? pMax : pMin)[1] + pOffset[1],
                            (i & 4 ? pMax : pMin)[2] + pOffset[2]);
        D3DXVECTOR4 p;
        D3DXVec3Transform(&p, &v, &m_mViewProjection);
        // Dividing by w gives -1 to 1 across the screen, here mapped to pixels: at a width of 160,
        // 0.5 becomes 120. The y axis is flipped because rows count from the top, so 0.5 becomes
        // 40. Corners must lie in front of the eye, or the division mirrors them.
        const float x = (p.x / p.w * 0.5f + 0.5f) * static_cast<float>(m_uiWidth);
        const float y = (0.5f - p.y / p.w * 0.5f) * static_cast<float>(m_uiHeight);
        a[0] = std::min(a[0], x);
        a[1] = std::min(a[1], y);
        a[2] = std::max(a[2], x);
        a[3] = std::max(a[3], y);
    }
    return a;
}
