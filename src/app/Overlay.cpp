/*
 * Draws a 2D layer in pixel coordinates and composes its text. DrawOverlay, DrawHelpPage and
 * DrawStatistics each fetch the device and fix the layout through ComputeLayout before drawing;
 * the first two also switch the device to screen space, while the text goes through the font.
 * StatisticsLines turns numbers into positioned strings without touching the device, and reads the
 * single shared notice that ShowNotice writes. A texture or font that is still null makes its part
 * of the drawing drop out, so creation has to come first.
 */
#include "app/Overlay.h"

#include "app/ImageResources.h"
#include "core/ErrorReport.h"
#include "platform/framework/Font.h"
#include "render/KelDx9.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace
{
// The field order is the memory layout that c_dwTexturedFvf describes: position, then one texture
// coordinate pair. Change both together.
struct STexturedVertex
{
    float x, y, z;
    float u, v;
};
constexpr DWORD c_dwTexturedFvf = D3DFVF_XYZ | D3DFVF_TEX1;

// Laid out to match c_dwColouredFvf: position, then a colour packed as alpha, red, green, blue.
struct SColouredVertex
{
    float x, y, z;
    DWORD dwColor;
};
constexpr DWORD c_dwColouredFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

constexpr int c_nLogo = 103, c_nHelp0 = 104, c_nCompass = 107;
constexpr float c_fConeHalfAngle = 0.34906584f; // 20 degrees

// Decodes one built-in image into a texture that the caller must release. A missing image is
// reported as ENOENT, both on standard output and through FatalError.
CGfxTexture* TextureFromResource(CDevice* pDevice, int nId)
{
    std::span<const unsigned char> sBytes = FindImageResource(nId);
    if (sBytes.empty())
    {
        std::printf("Error loading texture from resource [error %d]\n", ENOENT);
        FatalError("Error loading texture from resource [error %d]", ENOENT);
    }
    CGfxTexture* pTexture = nullptr;
    const void* pData = sBytes.data();
    UINT uiSize = static_cast<UINT>(sBytes.size());
    KEL_CHECK(D3DXCreateTextureFromFileInMemory(pDevice, pData, uiSize, &pTexture));
    return pTexture;
}

// Takes the pointer by reference so that it can be nulled after the release; calling it again on
// the same pointer then does nothing.
void ReleaseTexture(CGfxTexture*& pTexture)
{
    if (pTexture)
        pTexture->Release();
    pTexture = nullptr;
}

// The corners must run in order around the outline, because the fan builds its two triangles from
// corners 0-1-2 and 0-2-3.
void DrawQuad(CDevice* pDevice, CGfxTexture* pTexture, const STexturedVertex (&asQuad)[4])
{
    pDevice->SetTexture(0, pTexture);
    pDevice->SetFVF(c_dwTexturedFvf);
    pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, asQuad, sizeof(STexturedVertex));
}

// Moves shapes that are built around the origin to a pixel position. It replaces the whole view
// matrix, so the offset stays in force for later draws until the view is set again.
void SetViewTranslation(CDevice* pDevice, float fX, float fY)
{
    D3DXMATRIX mView;
    D3DXMatrixTranslation(&mView, fX, fY, 0.0f);
    pDevice->SetTransform(D3DTS_VIEW, &mView);
}
} // namespace

// Splits the number into groups of three digits and pads only the groups after the first: 5007
// gives k = 5 and r = 7, printed as "5,007". Negative counts print as "0".
std::string FormatCount(int n)
{
    if (n < 0)
        n = 0;
    const int m = (n / 1000000) % 1000, k = (n / 1000) % 1000, r = n % 1000;
    char szText[16];
    if (m != 0)
        std::snprintf(szText, sizeof szText, "%d,%03d,%03d", m, k, r);
    else if (k != 0)
        std::snprintf(szText, sizeof szText, "%d,%03d", k, r);
    else
        std::snprintf(szText, sizeof szText, "%d", r);
    return szText;
}

std::string FormatFloat(float f)
{
    char szText[32];
    // Values that need more than four digits before the point switch to exponent form: 123456
    // prints as "1.235e+05".
    std::snprintf(szText, sizeof szText, "%.4g", static_cast<double>(f));
    return szText;
}

// The notice is created on the first call and shared by every caller, so ShowNotice and
// StatisticsLines work on the same object.
SNotice& OnScreenNotice()
{
    static SNotice s_sNotice;
    return s_sNotice;
}

void ShowNotice(const std::string& strText, float fEndTime)
{
    SNotice& sNotice = OnScreenNotice();
    sNotice.m_strText = strText;
    sNotice.m_fEndTime = fEndTime;
    sNotice.m_nLines = 1;
}

// Builds the text only; DrawStatistics draws it. The notice comes first and does not depend on the
// HUD mode, then mode 0 stops, mode 1 adds four lines and mode 2 or higher adds the rest.
std::vector<SHudLine> StatisticsLines(const SFrameStats& s, const SOverlayView& sView, int nHeight)
{
    std::vector<SHudLine> vLines;
    const SNotice& sNotice = OnScreenNotice();
    // The line sits 25 pixels per notice line above the bottom: y is 743 for a height of 768. At
    // exactly m_fEndTime the notice is already gone.
    if (sView.m_fTime < sNotice.m_fEndTime)
        vLines.push_back({nHeight - 25 * sNotice.m_nLines, sNotice.m_strText});
    if (sView.m_nHudMode == 0)
        return vLines;
    // A frame of 0 ms (a paused clock) must not print infinity.
    const float fMs = s.m_fMillisecondsPerFrame > 0.0f ? s.m_fMillisecondsPerFrame : 0.0f;
    // Milliseconds per frame become frames per second: 16 ms gives 62.5 Hz, and 0 ms gives 0 Hz.
    const float fRate = fMs > 0.0f ? 1000.0f / fMs : 0.0f;
    vLines.push_back({5, "Frame Rate: " + FormatFloat(fRate) + " Hz (" + FormatFloat(fMs) + " ms)"});
    vLines.push_back({20, "Trees Rendered: " + FormatCount(s.m_nTreesRendered)});
    vLines.push_back({35, "Triangles / Sec: " + FormatFloat(s.m_fTrianglesPerSecond * 1e-6f) + " M"});
    vLines.push_back({50, "Scene Triangles: " + FormatCount(s.m_nSceneTriangles)});
    if (sView.m_nHudMode < 2)
        return vLines;
    // Clamp in float before converting: a huge or NaN rate has no integer value.
    const float fTrees = std::isfinite(s.m_fTreesPerSecond) ? std::clamp(s.m_fTreesPerSecond, 0.0f, 2.0e9f) : 0.0f;
    vLines.push_back({65, "Trees / Sec: " + FormatCount(static_cast<int>(fTrees))});
    vLines.push_back({80, "Global Saturation: " + FormatFloat(sView.m_fGlobalSaturation)});
    vLines.push_back({95, "Branch Triangles: " + FormatCount(s.m_nBranchTriangles)});
    vLines.push_back({110, "Frond Triangles: " + FormatCount(s.m_nFrondTriangles)});
    vLines.push_back({125, "Leaf Triangles: " + FormatCount(s.m_nLeafTriangles)});
    vLines.push_back({140, "Billboard Triangles: " + FormatCount(s.m_nBillboardTriangles)});
    vLines.push_back({155, "Grass Triangles: " + FormatCount(s.m_nGrassTriangles)});
    vLines.push_back({170, "Mesh Triangles: " + FormatCount(s.m_nMeshTriangles) + " (" +
                               std::to_string(s.m_nMeshesDrawn) + " meshes)"});
    vLines.push_back({185, "Occlusion Culling: Off"});
    // The strength is a fraction shown as a percentage, so 0.1 prints as "10%".
    vLines.push_back({200, "Base Wind Strength: " + FormatFloat(sView.m_fBaseWindStrength * 100.0f) + "%"});
    return vLines;
}

// Shifts the world coordinate by half a side, since the terrain is centred on the origin, then
// scales it to a square one sixth of the screen wide, 5 pixels from the top and right edges. With
// nWidth 1024 and fSide 65000, the origin lands near (933.7, 90.3). fSide must not be zero.
void MapPoint(float fX, float fY, float fSide, int nWidth, float& fMapX, float& fMapY)
{
    const float fW = static_cast<float>(nWidth);
    const float m = fW / 6.0f;
    fMapX = fW - 5.0f - m * (fX + fSide * 0.5f) / fSide;
    fMapY = 5.0f + m * (fY + fSide * 0.5f) / fSide;
}

COverlay::COverlay() = default;

// The overlay holds a reference to every texture here, including the map given to SetMap.
COverlay::~COverlay()
{
    ReleaseTexture(m_pLogo);
    ReleaseTexture(m_pCompass);
    for (CGfxTexture*& pHelp : m_apHelp)
        ReleaseTexture(pHelp);
    ReleaseTexture(m_pMap);
}

void COverlay::CreateTextures(CDevice* pDevice)
{
    m_pLogo = TextureFromResource(pDevice, c_nLogo);
    m_pCompass = TextureFromResource(pDevice, c_nCompass);
    for (int i = 0; i < 3; ++i)
        m_apHelp[i] = TextureFromResource(pDevice, c_nHelp0 + i);
}

// If the font is made but its device step fails, the result is false while m_pFont stays set, so
// RestoreFont can still try that step again.
bool COverlay::CreateFont(CDevice* pDevice)
{
    std::string strError;
    m_pFont = CFont::Create("Arial", 10, strError);
    if (!m_pFont)
    {
        std::fprintf(stderr, "font: %s\n", strError.c_str());
        return false;
    }
    return SUCCEEDED(m_pFont->OnResetDevice(pDevice));
}

void COverlay::RestoreFont(CDevice* pDevice)
{
    if (m_pFont)
        m_pFont->OnResetDevice(pDevice);
}

// Takes over the caller's reference without adding one, and releases the map held before. Null
// removes the map, and DrawOverlay then leaves that part out.
void COverlay::SetMap(CGfxTexture* pMap)
{
    ReleaseTexture(m_pMap);
    m_pMap = pMap;
}

// Only the first call counts; later sizes are ignored, so all drawing methods share one set of
// dimensions whichever of them runs first.
void COverlay::ComputeLayout(unsigned uiWidth, unsigned uiHeight)
{
    if (m_bLayout)
        return;
    m_bLayout = true;
    m_fW = static_cast<float>(uiWidth);
    m_fH = static_cast<float>(uiHeight);
}

// Changes device state without saving it, so 3D drawing that follows has to set the states it
// needs itself.
void SetScreenSpaceStates(float fWidth, float fHeight)
{
    CDevice* pDevice = CKelDx9::Device();
    D3DXMATRIX mProjection, mIdentity;
    // Passing the height as bottom and 0 as top is what makes y grow downwards. The depth range of
    // -1 to 1 keeps shapes at z = 0 inside the view.
    D3DXMatrixOrthoOffCenterRH(&mProjection, 0.0f, fWidth, fHeight, 0.0f, -1.0f, 1.0f);
    D3DXMatrixIdentity(&mIdentity);
    pDevice->SetTransform(D3DTS_PROJECTION, &mProjection);
    pDevice->SetTransform(D3DTS_VIEW, &mIdentity);
    pDevice->SetTransform(D3DTS_WORLD, &mIdentity);
    pDevice->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    pDevice->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    pDevice->SetVertexShader(nullptr);
    pDevice->SetPixelShader(nullptr);
}

void COverlay::SetOverlayStates()
{
    SetScreenSpaceStates(m_fW, m_fH);
}

void COverlay::DrawOverlay(const SOverlayView& sView)
{
    CDevice* pDevice = CKelDx9::Device();
    ComputeLayout(pDevice->BackBufferWidth(), pDevice->BackBufferHeight());
    // Scales the visibility distance to map pixels and halves it: 50000 of 65000 feet on a 1024
    // pixel wide screen gives about 65.6. Once nonzero it is kept, so later visibility changes do
    // not alter the cone.
    if (m_fConeLength == 0.0f && sView.m_fTerrainSide > 0.0f)
        m_fConeLength = sView.m_fVisibility / sView.m_fTerrainSide * (m_fW / 6.0f) * 0.5f;
    SetOverlayStates();
    // Clamping keeps filtering at the image borders from picking up texels of the opposite edge.
    pDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    pDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    pDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    pDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);

    const float W = m_fW, H = m_fH;
    // The sizes are fractions of the screen: at 1024 x 768 the logo is 350 x 87.5 pixels with a
    // gap of 25 to the right and bottom edges.
    const float lw = 0.341796875f * W, lh = 0.11393229f * H, g = 0.0244140625f * W;
    if (m_pLogo)
    {
        const STexturedVertex asLogo[4] = {{W - lw - g, H - lh - g, 0, 0, 0},
                                           {W - g, H - lh - g, 0, 1, 0},
                                           {W - g, H - g, 0, 1, 1},
                                           {W - lw - g, H - g, 0, 0, 1}};
        DrawQuad(pDevice, m_pLogo, asLogo);
    }

    // The quarter turn matches the screen axes, where y runs down: heading 0 becomes 90 degrees
    // and points down, heading 90 becomes 180 degrees and points left. The marker and the view
    // cone share this angle.
    const float A = static_cast<float>((sView.m_fCameraHeading + 90.0) * M_PI / 180.0);
    if (m_pCompass)
    {
        // At 1024 x 768 the marker circles the point (955, 700) at a radius of 35 pixels. The
        // radius uses W on both axes so that the path stays round.
        const float cx = 0.9326171875f * W + 0.0341796875f * W * std::cos(A);
        const float cy = 0.9114583f * H + 0.0341796875f * W * std::sin(A);
        const float q = W / 256.0f;
        SetViewTranslation(pDevice, cx, cy);
        const STexturedVertex asMarker[4] = {{q, q, 0, 1, 1}, {-q, q, 0, 0, 1}, {-q, -q, 0, 0, 0}, {q, -q, 0, 1, 0}};
        DrawQuad(pDevice, m_pCompass, asMarker);
    }

    if (sView.m_bMap && m_pMap)
    {
        const float m = W / 6.0f;
        D3DXMATRIX mIdentity;
        D3DXMatrixIdentity(&mIdentity);
        // The marker may have left its translation in the view matrix; the map corners are
        // absolute pixels and need the identity.
        pDevice->SetTransform(D3DTS_VIEW, &mIdentity);
        // The texture is laid out to follow MapPoint: u grows to the left like world x, and v = 0
        // lies on the bottom edge, where world y is largest.
        const STexturedVertex asMap[4] = {
            {W - 5, 5 + m, 0, 0, 0}, {W - 5 - m, 5 + m, 0, 1, 0}, {W - 5 - m, 5, 0, 1, 1}, {W - 5, 5, 0, 0, 1}};
        DrawQuad(pDevice, m_pMap, asMap);

        // The lines carry a colour and no texture coordinates, so the map texture is unbound
        // first.
        pDevice->SetTexture(0, nullptr);
        pDevice->SetFVF(c_dwColouredFvf);
        float fX = 0, fY = 0;
        MapPoint(sView.m_afCamera[0], sView.m_afCamera[1], sView.m_fTerrainSide, static_cast<int>(W), fX, fY);
        SetViewTranslation(pDevice, fX, fY);
        const float l = m_fConeLength;
        // Two lines meet at the camera position, 20 degrees to either side of the heading; the far
        // end stays open.
        const SColouredVertex asCone[3] = {
            {l * std::cos(A + c_fConeHalfAngle), l * std::sin(A + c_fConeHalfAngle), 0, 0x8800FFFF},
            {0, 0, 0, 0x8800FFFF},
            {l * std::cos(A - c_fConeHalfAngle), l * std::sin(A - c_fConeHalfAngle), 0, 0x8800FFFF}};
        pDevice->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, asCone, sizeof(SColouredVertex));

        MapPoint(sView.m_afHelicopter[0], sView.m_afHelicopter[1], sView.m_fTerrainSide, static_cast<int>(W), fX,
                 fY);
        SetViewTranslation(pDevice, fX, fY);
        // The first corner is repeated because a strip of four lines needs five points to close
        // the 4 pixel square.
        const SColouredVertex asHeli[5] = {{-2, -2, 0, 0x88FF0000},
                                           {2, -2, 0, 0x88FF0000},
                                           {2, 2, 0, 0x88FF0000},
                                           {-2, 2, 0, 0x88FF0000},
                                           {-2, -2, 0, 0x88FF0000}};
        pDevice->DrawPrimitiveUP(D3DPT_LINESTRIP, 4, asHeli, sizeof(SColouredVertex));
    }
}

// A page number outside 0 to 2, such as the -1 for no page, draws nothing and leaves the device
// states alone.
void COverlay::DrawHelpPage(const SOverlayView& sView)
{
    if (sView.m_nHelpPage < 0 || sView.m_nHelpPage > 2 || !m_apHelp[sView.m_nHelpPage])
        return;
    CDevice* pDevice = CKelDx9::Device();
    ComputeLayout(pDevice->BackBufferWidth(), pDevice->BackBufferHeight());
    SetOverlayStates();
    // The page spans the full width at half that height, centred vertically: at 1024 x 768 it runs
    // from y = 128 to 640.
    const float W = m_fW, fTop = m_fH / 2 - W / 4, fBottom = m_fH / 2 + W / 4;
    const STexturedVertex asPage[4] = {{0, fTop, 0, 0, 0}, {W, fTop, 0, 1, 0}, {W, fBottom, 0, 1, 1}, {0, fBottom, 0, 0, 1}};
    DrawQuad(pDevice, m_apHelp[sView.m_nHelpPage], asPage);
}

void COverlay::DrawStatistics(const SFrameStats& sStats, const SOverlayView& sView)
{
    if (!m_pFont)
        return;
    CDevice* pDevice = CKelDx9::Device();
    // The layout must be fixed before the loop, because StatisticsLines places the notice from
    // m_fH.
    ComputeLayout(pDevice->BackBufferWidth(), pDevice->BackBufferHeight());
    for (const SHudLine& sLine : StatisticsLines(sStats, sView, static_cast<int>(m_fH)))
        m_pFont->DrawText(5, sLine.m_nY, 0xFFFFFFFF, sLine.m_strText);
}
