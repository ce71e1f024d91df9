/*
 * Turns a font family name into a texture of glyphs and draws single lines of text with it. Create
 * does the slow work once: it asks fontconfig for a file, has FreeType render the characters
 * c_nFirst to c_nLast, and packs them into a pixel array kept in memory. OnResetDevice copies that
 * array into a device texture and OnLostDevice drops the texture, so a reset needs no new
 * rasterising. DrawText builds two triangles per visible glyph and draws them in one call between
 * saving and restoring device state. Until OnResetDevice has succeeded, DrawText only measures.
 */
#include "platform/framework/Font.h"

#include "platform/gfx/Device.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// The face's file for a family name; fontconfig always answers, so the family it chose is
// returned as well and checked by the caller.
bool FindFace(const char* szFace, std::string& strFile, std::string& strFamily)
{
    if (!FcInit())
        return false;
    // The name is parsed as a fontconfig pattern, so characters such as ':' and '-' in szFace have
    // a meaning there and are not plain text.
    FcPattern* pPattern = FcNameParse(reinterpret_cast<const FcChar8*>(szFace));
    if (!pPattern)
        return false;
    // Weight and slant are asked for so that a bold or italic file of the same family does not win
    // the match.
    FcPatternAddInteger(pPattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pPattern, FC_SLANT, FC_SLANT_ROMAN);
    // Both substitutions must come before FcFontMatch: the first applies the configured aliases,
    // which is how one family name can lead to another, and the second fills in the properties
    // still unset.
    FcConfigSubstitute(nullptr, pPattern, FcMatchPattern);
    FcDefaultSubstitute(pPattern);
    FcResult eResult = FcResultNoMatch;
    FcPattern* pMatch = FcFontMatch(nullptr, pPattern, &eResult);
    FcPatternDestroy(pPattern);
    if (!pMatch)
        return false;
    FcChar8* szFile = nullptr;
    FcChar8* szFamily = nullptr;
    bool bOk = FcPatternGetString(pMatch, FC_FILE, 0, &szFile) == FcResultMatch &&
               FcPatternGetString(pMatch, FC_FAMILY, 0, &szFamily) == FcResultMatch;
    if (bOk)
    {
        // The two strings belong to pMatch, so they are copied before the pattern is destroyed.
        strFile = reinterpret_cast<const char*>(szFile);
        strFamily = reinterpret_cast<const char*>(szFamily);
    }
    FcPatternDestroy(pMatch);
    return bOk;
}

// The member order must follow c_dwFontFvf: position, then diffuse colour, then one pair of
// texture coordinates. A change to one needs the same change to the other.
struct SFontVertex
{
    float x, y, z;
    DWORD dwColor;
    float u, v;
};
constexpr DWORD c_dwFontFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
} // namespace

std::unique_ptr<CFont> CFont::Create(const char* szFace, int nHeight, std::string& strError)
{
    std::string strFile, strFamily;
    if (!FindFace(szFace, strFile, strFamily))
    {
        strError = std::string("no font matches '") + szFace + "'";
        return nullptr;
    }
    // fontconfig falls back to any face; accept the asked family or its usual stand-in.
    if (strFamily != szFace && strFamily.find("Liberation Sans") == std::string::npos)
    {
        strError = std::string("font '") + szFace + "' resolves to '" + strFamily + "'";
        return nullptr;
    }
    FT_Library pLibrary = nullptr;
    // FreeType calls return zero on success, so a nonzero result takes the failure branch here and
    // in the calls below.
    if (FT_Init_FreeType(&pLibrary))
    {
        strError = "FreeType does not start";
        return nullptr;
    }
    // The older TrueType interpreter applies the face's hints in both directions: stems land
    // on whole pixels, which keeps small overlay text sharp.
    FT_UInt uiInterpreter = TT_INTERPRETER_VERSION_35;
    FT_Property_Set(pLibrary, "truetype", "interpreter-version", &uiInterpreter);
    FT_Face pFace = nullptr;
    if (FT_New_Face(pLibrary, strFile.c_str(), 0, &pFace))
    {
        FT_Done_FreeType(pLibrary);
        strError = "cannot open font file '" + strFile + "'";
        return nullptr;
    }
    auto pFont = std::make_unique<CFont>();
    pFont->m_strFamily = strFamily;
    pFont->m_nHeight = nHeight;
    // The cell (ascender to descender) is nHeight pixels, as a font height in cell units.
    const double fCellUnits = double(pFace->ascender - pFace->descender) / pFace->units_per_EM;
    const int nPixels = std::max(4, int(std::lround(nHeight / fCellUnits)));
    FT_Set_Pixel_Sizes(pFace, 0, static_cast<FT_UInt>(nPixels));
    pFont->m_nAscent = int(std::lround(double(pFace->ascender) * nPixels / pFace->units_per_EM));

    pFont->m_puiAtlas = std::make_unique<std::uint32_t[]>(c_nAtlasSize * c_nAtlasSize);
    // The atlas starts as transparent white. The colour part stays white in every texel and only
    // alpha varies, so the text colour comes from the vertices alone.
    std::fill_n(pFont->m_puiAtlas.get(), c_nAtlasSize * c_nAtlasSize, 0x00ffffffu);
    // Glyphs are packed left to right in rows, with one empty texel at the border and between
    // neighbours. nRow holds the tallest glyph of the current row and decides how far down the
    // next row starts.
    int nPenX = 1, nPenY = 1, nRow = 0;
    for (int c = c_nFirst; c <= c_nLast; ++c)
    {
        SGlyph& sGlyph = pFont->m_asGlyphs[c - c_nFirst];
        // A character that fails to load keeps its zeroed SGlyph: it draws nothing and takes no
        // width.
        if (FT_Load_Char(pFace, static_cast<FT_ULong>(c), FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL))
            continue;
        const FT_Bitmap& sBitmap = pFace->glyph->bitmap;
        const int w = static_cast<int>(sBitmap.width), h = static_cast<int>(sBitmap.rows);
        if (nPenX + w + 1 > c_nAtlasSize)
        {
            nPenX = 1;
            nPenY += nRow + 1;
            nRow = 0;
        }
        if (nPenY + h + 1 > c_nAtlasSize)
            break; // cannot happen at overlay sizes; the rest of the glyphs stay empty
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // Rows in the bitmap are pitch bytes apart, which can be more than its width. Each
                // byte is a coverage value that becomes the alpha: 128 gives the texel 0x80ffffff.
                const std::uint32_t a = sBitmap.buffer[y * sBitmap.pitch + x];
                pFont->m_puiAtlas[(nPenY + y) * c_nAtlasSize + nPenX + x] = a << 24 | 0x00ffffffu;
            }
        // The advance is in 26.6 fixed point, so the shift by 6 yields whole pixels: 448 becomes
        // 7.
        sGlyph = {nPenX, nPenY, w, h, pFace->glyph->bitmap_left, pFace->glyph->bitmap_top,
                  static_cast<int>(pFace->glyph->advance.x >> 6)};
        nPenX += w + 1;
        nRow = std::max(nRow, h);
    }
    FT_Done_Face(pFace);
    FT_Done_FreeType(pLibrary);
    return pFont;
}

CFont::~CFont()
{
    OnLostDevice();
}

// Drops the previous texture first, so repeated calls do not pile up references. m_pDevice is set
// only after the texture exists; a failed call therefore leaves the font in its measuring-only
// state.
HRESULT CFont::OnResetDevice(CDevice* pDevice)
{
    OnLostDevice();
    if (!pDevice)
        return D3DERR_INVALIDCALL;
    HRESULT hr = pDevice->CreateTexture(c_nAtlasSize, c_nAtlasSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                        &m_pTexture, nullptr);
    if (FAILED(hr))
        return hr;
    m_pTexture->UploadLevel(0, m_puiAtlas.get());
    m_pDevice = pDevice;
    return D3D_OK;
}

void CFont::OnLostDevice()
{
    if (m_pTexture)
        m_pTexture->Release();
    m_pTexture = nullptr;
    m_pDevice = nullptr;
}

// Sums the advances of the characters in range. Other bytes add nothing, and DrawText skips the
// same ones, so both give the same width.
int CFont::MeasureText(std::string_view strText) const
{
    int nWidth = 0;
    for (char ch : strText)
    {
        // The cast keeps bytes above 127 from turning negative where char is signed. Each byte of
        // a multi-byte UTF-8 character falls outside the range and is skipped.
        const int c = static_cast<unsigned char>(ch);
        if (c >= c_nFirst && c <= c_nLast)
            nWidth += m_asGlyphs[c - c_nFirst].nAdvance;
    }
    return nWidth;
}

int CFont::DrawText(int nX, int nY, D3DCOLOR cColor, std::string_view strText)
{
    if (!m_pDevice || !m_pTexture || strText.empty())
        return MeasureText(strText);
    std::vector<SFontVertex> vVertices;
    vVertices.reserve(strText.size() * 6);
    const float fInvAtlas = 1.0f / c_nAtlasSize;
    int nPen = nX;
    const int nBaseline = nY + m_nAscent;
    for (char ch : strText)
    {
        const int c = static_cast<unsigned char>(ch);
        if (c < c_nFirst || c > c_nLast)
            continue;
        const SGlyph& g = m_asGlyphs[c - c_nFirst];
        // A glyph without pixels, such as the space, gets no quad but still moves the pen below.
        if (g.nWidth > 0 && g.nHeight > 0)
        {
            // Pixel centres lie on integer coordinates: the quad's edges sit half a pixel off
            // so that each texel covers exactly one pixel.
            const float x0 = float(nPen + g.nLeft) - 0.5f, y0 = float(nBaseline - g.nTop) - 0.5f;
            const float x1 = x0 + float(g.nWidth), y1 = y0 + float(g.nHeight);
            const float u0 = g.nX * fInvAtlas, v0 = g.nY * fInvAtlas;
            const float u1 = (g.nX + g.nWidth) * fInvAtlas, v1 = (g.nY + g.nHeight) * fInvAtlas;
            const SFontVertex a{x0, y0, 0, cColor, u0, v0}, b{x1, y0, 0, cColor, u1, v0};
            const SFontVertex d{x1, y1, 0, cColor, u1, v1}, e{x0, y1, 0, cColor, u0, v1};
            vVertices.insert(vVertices.end(), {a, b, d, a, d, e});
        }
        nPen += g.nAdvance;
    }
    // Text made only of spaces or skipped characters ends here, before any device state is
    // touched.
    if (vVertices.empty())
        return nPen - nX;

    CDevice* pDev = m_pDevice;
    // Save what is changed.
    D3DXMATRIX mWorld, mView, mProjection;
    pDev->GetTransform(D3DTS_WORLD, &mWorld);
    pDev->GetTransform(D3DTS_VIEW, &mView);
    pDev->GetTransform(D3DTS_PROJECTION, &mProjection);
    // The three state lists are paired by index with the saved values and with the text values set
    // below. An entry added to a list needs its value at the same place in the matching array.
    static constexpr D3DRENDERSTATETYPE c_aeStates[] = {
        D3DRS_LIGHTING,  D3DRS_FOGENABLE,        D3DRS_ZENABLE,  D3DRS_ZWRITEENABLE, D3DRS_ALPHATESTENABLE,
        D3DRS_CULLMODE,  D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND,    D3DRS_COLORVERTEX,
        D3DRS_FILLMODE};
    DWORD adwStates[std::size(c_aeStates)];
    for (size_t i = 0; i < std::size(c_aeStates); ++i)
        pDev->GetRenderState(c_aeStates[i], &adwStates[i]);
    static constexpr D3DTEXTURESTAGESTATETYPE c_aeStage[] = {D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                                             D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2};
    DWORD adwStage[std::size(c_aeStage)];
    for (size_t i = 0; i < std::size(c_aeStage); ++i)
        pDev->GetTextureStageState(0, c_aeStage[i], &adwStage[i]);
    static constexpr D3DSAMPLERSTATETYPE c_aeSampler[] = {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER,
                                                          D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV};
    DWORD adwSampler[std::size(c_aeSampler)];
    for (size_t i = 0; i < std::size(c_aeSampler); ++i)
        pDev->GetSamplerState(0, c_aeSampler[i], &adwSampler[i]);
    CGfxTexture* pOldTexture = pDev->GetTexture(0);
    // The extra reference keeps the caller's texture alive while the glyph texture is bound; it is
    // given back after the texture has been bound again.
    if (pOldTexture)
        pOldTexture->AddRef();
    CGfxPixelShader* pOldShader = pDev->GetPixelShader();
    const DWORD dwOldFvf = pDev->GetFVF();

    D3DXMATRIX mIdentity, mOrtho;
    D3DXMatrixIdentity(&mIdentity);
    const float fW = float(pDev->BackBufferWidth()), fH = float(pDev->BackBufferHeight());
    // Bottom is fH and top is 0, so y grows downwards and one unit is one pixel. The vertices' z
    // of 0 lies between the planes at -1 and 1.
    D3DXMatrixOrthoOffCenterLH(&mOrtho, 0.0f, fW, fH, 0.0f, -1.0f, 1.0f);
    pDev->SetTransform(D3DTS_WORLD, &mIdentity);
    pDev->SetTransform(D3DTS_VIEW, &mIdentity);
    pDev->SetTransform(D3DTS_PROJECTION, &mOrtho);
    const DWORD adwText[std::size(c_aeStates)] = {FALSE,         FALSE, FALSE,           FALSE,
                                                  FALSE,         D3DCULL_NONE, TRUE, D3DBLEND_SRCALPHA,
                                                  D3DBLEND_INVSRCALPHA, TRUE, D3DFILL_SOLID};
    for (size_t i = 0; i < std::size(c_aeStates); ++i)
        pDev->SetRenderState(c_aeStates[i], adwText[i]);
    // Texture times diffuse, for colour and alpha alike: white texels pass the text colour
    // through, and coverage scales the colour's own alpha for the blend.
    const DWORD adwTextStage[std::size(c_aeStage)] = {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
                                                      D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE};
    for (size_t i = 0; i < std::size(c_aeStage); ++i)
        pDev->SetTextureStageState(0, c_aeStage[i], adwTextStage[i]);
    const DWORD adwTextSampler[std::size(c_aeSampler)] = {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE,
                                                          D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP};
    for (size_t i = 0; i < std::size(c_aeSampler); ++i)
        pDev->SetSamplerState(0, c_aeSampler[i], adwTextSampler[i]);
    pDev->SetTexture(0, m_pTexture);
    pDev->SetPixelShader(nullptr);
    pDev->SetVertexShader(nullptr);
    pDev->SetFVF(c_dwFontFvf);
    pDev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(vVertices.size() / 3), vVertices.data(),
                          sizeof(SFontVertex));

    // Restore.
    pDev->SetFVF(dwOldFvf);
    pDev->SetPixelShader(pOldShader);
    pDev->SetTexture(0, pOldTexture);
    if (pOldTexture)
        pOldTexture->Release();
    for (size_t i = 0; i < std::size(c_aeSampler); ++i)
        pDev->SetSamplerState(0, c_aeSampler[i], adwSampler[i]);
    for (size_t i = 0; i < std::size(c_aeStage); ++i)
        pDev->SetTextureStageState(0, c_aeStage[i], adwStage[i]);
    for (size_t i = 0; i < std::size(c_aeStates); ++i)
        pDev->SetRenderState(c_aeStates[i], adwStates[i]);
    pDev->SetTransform(D3DTS_WORLD, &mWorld);
    pDev->SetTransform(D3DTS_VIEW, &mView);
    pDev->SetTransform(D3DTS_PROJECTION, &mProjection);
    return nPen - nX;
}
