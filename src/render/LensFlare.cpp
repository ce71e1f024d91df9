/*
 * Draws the sun's lens flare as flat quads in pixel coordinates: a chain of coloured elements on
 * the line through the sun and the screen centre, then a glow at the sun itself. The constructor
 * ties the element table to the texture objects, which Load fills later together with the size and
 * brightness limits. Sun position and brightness are set before Render, which draws nothing when
 * WouldDraw says no. Render sets its own matrices and states and puts only part of them back.
 */
#include "render/LensFlare.h"

#include "core/DataPath.h"

#include <algorithm>
#include <cmath>

namespace
{
struct SElementRow
{
    // The position runs along the line from the sun: -1 is the sun, 0 the screen centre, 1 the
    // point mirrored through the centre. The half size is in pixels.
    int m_nTexture; // index into the file names below
    float m_fPosition;
    float m_fHalfSize;
    float m_afColor[4];
};

// The table refers to these by index, not by the number in the name: index 4 is flare6.dds.
const char* const c_aszFlareFiles[5] = {"flare1.dds", "flare2.dds", "flare3.dds", "flare4.dds", "flare6.dds"};

// In drawing order.
const SElementRow c_asElementRows[CLensFlare::c_nNumElements] = {
    {1, -0.55f, 20.0f, {1.0f, 1.0f, 0.0f, 1.0f}}, {0, -0.5f, 32.0f, {1.0f, 1.0f, 1.0f, 1.0f}},
    {1, -0.45f, 20.0f, {0.0f, 1.0f, 0.0f, 0.8f}}, {0, 0.05f, 32.0f, {0.3f, 0.5f, 1.0f, 0.9f}},
    {4, 0.25f, 100.0f, {0.3f, 0.5f, 1.0f, 0.6f}}, {3, 0.95f, 32.0f, {1.0f, 0.6f, 0.9f, 0.4f}},
    {1, 0.9f, 20.0f, {1.0f, 0.0f, 0.0f, 0.5f}},   {2, 1.0f, 250.0f, {1.0f, 0.6f, 0.3f, 0.4f}},
};

DWORD ToByte(float f)
{
    // Clamping keeps a channel from spilling into its neighbour when packed. The fraction is cut
    // off, so 0.5 becomes 127.
    return static_cast<DWORD>(std::clamp(f, 0.0f, 1.0f) * 255.0f);
}

DWORD PackColor(float r, float g, float b, float a)
{
    // Direct3D's order is alpha, red, green, blue from the top byte down: red 1, green 0.5, blue
    // 0, alpha 1 gives 0xFFFF7F00.
    return (ToByte(a) << 24) | (ToByte(r) << 16) | (ToByte(g) << 8) | ToByte(b);
}

// A quad of half size s around (cx, cy), corners clockwise on screen from the top left.
void Quad(SFlareVertex (&asQuad)[4], float cx, float cy, float s, DWORD dwColor)
{
    // Going round the edge lets a fan of two triangles, 0-1-2 and 0-2-3, cover the quad. The
    // texture's top left lands at the smaller x and y.
    const float afCorners[4][4] = {{-s, -s, 0, 0}, {s, -s, 1, 0}, {s, s, 1, 1}, {-s, s, 0, 1}};
    for (int i = 0; i < 4; ++i)
        asQuad[i] = {{cx + afCorners[i][0], cy + afCorners[i][1], 0.0f}, dwColor, {afCorners[i][2], afCorners[i][3]}};
}
}

CLensFlare::CLensFlare()
{
    // The elements keep pointers to the textures and to the table's colours, so the loop has to
    // use a reference: a copied row would leave a dangling colour pointer.
    for (const SElementRow& r : c_asElementRows)
        m_vElements.push_back({&m_acTextures[r.m_nTexture], r.m_fPosition, r.m_fHalfSize, r.m_afColor});
}

void CLensFlare::Load(const std::string& strFlareDirectory, float fGlowSize, const std::array<float, 3>& afGlowColor,
                      float fMaxBrightness, float fMaxGlowBrightness)
{
    if (m_bEnabled)
        for (int i = 0; i < 5; ++i)
            m_acTextures[i].Load(JoinPath(strFlareDirectory, c_aszFlareFiles[i]).c_str());
    // SetBrightness multiplies by these limits when it is called, so new limits show only after
    // its next call.
    m_fGlowSize = fGlowSize;
    m_afGlowColor = afGlowColor;
    m_fMaxBrightness = fMaxBrightness;
    m_fMaxGlowBrightness = fMaxGlowBrightness;
    if (!m_cGlowTexture.Load(JoinPath(strFlareDirectory, "GlowFlare.dds").c_str()))
        m_bGlowEnabled = false;
}

void CLensFlare::SetSunPosition(float x, float y)
{
    if (!m_bEnabled)
        return;
    m_fSunX = x;
    m_fSunY = y;
}

void CLensFlare::SetBrightness(float fBrightness, float fGlow)
{
    if (!m_bEnabled)
        return;
    m_fFlareBrightness = std::clamp(fBrightness * m_fMaxBrightness, 0.0f, 1.0f);
    m_fGlowBrightness = std::clamp(fGlow * m_fMaxGlowBrightness, 0.0f, 1.0f);
}

std::array<float, 2> CLensFlare::ElementCentre(float fPosition, float fSunX, float fSunY, float fWidth, float fHeight)
{
    // On a screen 800 wide with the sun at x = 600, position -0.5 gives 600 - 200 * 0.5 = 500, and
    // position 1 gives 600 - 200 * 2 = 200, as far left of the centre as the sun is right of it.
    const float fScale = fPosition + 1.0f;
    return {fSunX - (fSunX - fWidth * 0.5f) * fScale, fSunY - (fSunY - fHeight * 0.5f) * fScale};
}

DWORD CLensFlare::ElementColor(const float* pColor, float fIntensity)
{
    return PackColor(pColor[0], pColor[1], pColor[2], fIntensity * pColor[3]);
}

bool CLensFlare::WouldDraw() const
{
    return m_bEnabled && m_bOnScreen && (m_fFlareBrightness != 0.0f || m_fGlowBrightness != 0.0f);
}

void CLensFlare::Render(float fScreenWidth, float fScreenHeight) const
{
    if (!WouldDraw())
        return;
    CDevice* pDevice = CKelDx9::Device();
    D3DXMATRIX mProjection, mIdentity;
    // Bottom is the height and top is 0, so one unit is one pixel and y grows downwards. The
    // elements are drawn under the world matrix already on the device, which has to be the
    // identity for them to land in place.
    D3DXMatrixOrthoOffCenterRH(&mProjection, 0.0f, fScreenWidth, fScreenHeight, 0.0f, -1.0f, 1.0f);
    D3DXMatrixIdentity(&mIdentity);
    pDevice->SetTransform(D3DTS_PROJECTION, &mProjection);
    pDevice->SetTransform(D3DTS_VIEW, &mIdentity);

    pDevice->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    pDevice->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    pDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    // Without shaders the fixed-function pipeline runs, which is what applies the matrices and
    // vertex colours set here.
    pDevice->SetVertexShader(nullptr);
    pDevice->SetPixelShader(nullptr);

    const DWORD dwFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    pDevice->SetFVF(dwFvf);
    SFlareVertex asQuad[4];

    // Elements add light.
    const float fIntensity = m_fSunVisibility * m_fFlareBrightness;
    // Source alpha scales what is added, so an element with zero intensity leaves the picture
    // unchanged.
    pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    for (const SFlareElement& s : m_vElements)
    {
        s.m_pTexture->Bind(0);
        std::array<float, 2> afCentre = ElementCentre(s.m_fPosition, m_fSunX, m_fSunY, fScreenWidth, fScreenHeight);
        Quad(asQuad, afCentre[0], afCentre[1], s.m_fHalfSize, ElementColor(s.m_pColor, fIntensity));
        pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, asQuad, sizeof(SFlareVertex));
    }
    // The glow is blended over the picture by its alpha instead of being added.
    pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

    // The glow, turned so that its long axis follows the sun's place on the screen.
    if (m_bGlowEnabled && m_fGlowBrightness != 0.0f)
    {
        m_cGlowTexture.Bind(0);
        // Built around the origin so that the rotation turns it about its own centre; the
        // translation then moves it to the sun.
        Quad(asQuad, 0.0f, 0.0f, m_fGlowSize,
             PackColor(m_afGlowColor[0], m_afGlowColor[1], m_afGlowColor[2], m_fSunVisibility * m_fGlowBrightness));
        D3DXMATRIX mRotation, mTranslation, mWorld;
        // The factor 0.4 weakens the sideways lean. On a screen 800 wide, a sun at (400, 300)
        // gives -180 degrees and one at (600, 300) about -165, a lean of 15 degrees where the full
        // offset would give about 34.
        D3DXMatrixRotationZ(&mRotation, std::atan2(-m_fSunY, (m_fSunX - fScreenWidth * 0.5f) * 0.4f) - 1.5707964f);
        D3DXMatrixTranslation(&mTranslation, m_fSunX, m_fSunY, 0.0f);
        D3DXMatrixMultiply(&mWorld, &mRotation, &mTranslation);
        pDevice->SetTransform(D3DTS_WORLD, &mWorld);
        pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, asQuad, sizeof(SFlareVertex));
        // Without this reset, later quads would be turned and moved with the glow.
        pDevice->SetTransform(D3DTS_WORLD, &mIdentity);
    }

    // Projection, view and culling stay as set above, so what is drawn next has to set its own.
    pDevice->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    pDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
    pDevice->SetRenderState(D3DRS_FOGENABLE, TRUE);
    pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}
