#pragma once
// The screen font: a face found through fontconfig, rasterised with FreeType into one glyph
// texture, drawn as textured quads at pixel positions in an ARGB colour. Lines of text are
// drawn in screen pixels, x to the right and y down, the top of the cell at y.

#include "platform/gfx/Types.h"

#include <memory>
#include <string>
#include <string_view>

class CDevice;
class CGfxTexture;

class CFont
{
public:
    // Finds the face (for example "Arial", which resolves to a metric-compatible face) and
    // rasterises it for a cell nHeight pixels tall. Null with the reason in strError when
    // no usable face exists.
    static std::unique_ptr<CFont> Create(const char* szFace, int nHeight, std::string& strError);
    CFont() = default; // empty; use Create
    ~CFont();
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // Device objects: the glyph texture. Called once the device exists and again after a reset.
    HRESULT OnResetDevice(CDevice* pDevice);
    void OnLostDevice();

    // Draws one line; returns the width in pixels. Restores every device state it changes.
    int DrawText(int nX, int nY, D3DCOLOR cColor, std::string_view strText);
    // Width in pixels the line would take.
    int MeasureText(std::string_view strText) const;
    int CellHeight() const { return m_nHeight; }
    const std::string& FamilyName() const { return m_strFamily; }

private:
    struct SGlyph
    {
        int nX = 0, nY = 0, nWidth = 0, nHeight = 0; // atlas rectangle
        int nLeft = 0, nTop = 0;                     // bitmap offset from the pen at the baseline
        int nAdvance = 0;
    };
    static constexpr int c_nFirst = 32;
    static constexpr int c_nLast = 126;
    static constexpr int c_nAtlasSize = 256;
    std::string m_strFamily;
    int m_nHeight = 0;
    int m_nAscent = 0;
    SGlyph m_asGlyphs[c_nLast - c_nFirst + 1];
    std::unique_ptr<std::uint32_t[]> m_puiAtlas; // A8R8G8B8, white with coverage as alpha
    CDevice* m_pDevice = nullptr;
    CGfxTexture* m_pTexture = nullptr;
};
