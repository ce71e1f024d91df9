/*
 * Collects curves over time in stacked panels and draws them into one PNG chart with a small pixel
 * rasteriser of its own. Panels are added first, then curves on them, then points; the numbers
 * returned by AddPanel and AddCurve are the indexes the later calls expect. AddPoint stores no
 * samples but folds them into one column per pixel of plot width, so memory does not grow with the
 * length of a run. Save finds the value range of each panel, draws grid, labels and curves on a
 * CImage and writes it out, leaving the collected data unchanged.
 */
#include "Plot.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

// Sizes in pixels. Two panels, for example, give a height of 34 + 2 * 190 + 46 + 52 = 512.
constexpr int c_nPanelHeight = 190;
// Value labels end 10 pixels left of the axis, which leaves 80 pixels, or six characters of 12.
constexpr int c_nMarginLeft = 90;
constexpr int c_nMarginRight = 24;
constexpr int c_nMarginTop = 34;
// Has to hold the time labels of one panel and the title row of the next: the labels take 9 to 22
// pixels below the plot, and the title starts 27 below it.
constexpr int c_nPanelGap = 46;
constexpr int c_nMarginBottom = 52;
// Each font dot becomes a 2 by 2 block, so a character is 14 pixels high and advances by 12. The
// offsets of 7 and 20 pixels used for labels in Save depend on this size.
constexpr int c_nFontScale = 2;

struct SRgb
{
    std::uint8_t r, g, b;
};

constexpr SRgb c_sWhite = {255, 255, 255};
constexpr SRgb c_sAxis = {60, 60, 60};
constexpr SRgb c_sGrid = {225, 225, 225};
constexpr SRgb c_sText = {30, 30, 30};
// Indexed by a curve's position within its panel, so colours start again in each panel and repeat
// after eight curves.
constexpr SRgb c_asPalette[] = {{31, 119, 180}, {214, 39, 40},  {44, 160, 44},   {255, 127, 14},
                                {148, 103, 189}, {140, 86, 75}, {227, 119, 194}, {23, 190, 207}};

// A 5x7 font for the characters the plot writes; each glyph is seven rows of five bits.
struct SGlyph
{
    char m_cChar;
    // Top row first; Text tests 0x10 for the leftmost dot of a row.
    std::uint8_t m_aucRows[7];
};

constexpr SGlyph c_asFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
};

// The table holds capitals only, so lower case is folded first. This also covers the exponent in
// numbers such as 1e-05.
const SGlyph* FindGlyph(char cChar)
{
    if (cChar >= 'a' && cChar <= 'z')
        cChar = static_cast<char>(cChar - 'a' + 'A');
    for (const SGlyph& sGlyph : c_asFont)
        if (sGlyph.m_cChar == cChar)
            return &sGlyph;
    return nullptr; // blanks and anything unknown leave a gap
}

// An RGB image of three bytes per pixel, stored row by row without padding and initially white.
class CImage
{
public:
    CImage(int nWidth, int nHeight)
        : m_nWidth(nWidth), m_nHeight(nHeight), m_vPixels(static_cast<std::size_t>(nWidth) * nHeight * 3, 255)
    {
    }

    void Set(int x, int y, SRgb sColour)
    {
        // All drawing ends up in this method, so shapes and text may reach past the border and are
        // simply cut off there.
        if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight)
            return;
        std::uint8_t* p = &m_vPixels[(static_cast<std::size_t>(y) * m_nWidth + x) * 3];
        p[0] = sColour.r;
        p[1] = sColour.g;
        p[2] = sColour.b;
    }

    // Both corners are included; nothing is drawn if the second lies before the first.
    void Fill(int x0, int y0, int x1, int y1, SRgb sColour)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                Set(x, y, sColour);
    }

    // Bresenham's line in whole numbers, with both end points drawn. From (0,0) to (4,2) it sets
    // (0,0), (1,1), (2,1), (3,2) and (4,2). dy is kept negative so that one error term serves all
    // directions.
    void Line(int x0, int y0, int x1, int y1, SRgb sColour)
    {
        const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
        const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        int nError = dx + dy;
        for (;;)
        {
            Set(x0, y0, sColour);
            if (x0 == x1 && y0 == y1)
                break;
            // Taken once, because both tests must see the error from before this step; when both
            // pass, the step is diagonal.
            const int n2 = 2 * nError;
            if (n2 >= dy)
            {
                nError += dy;
                x0 += sx;
            }
            if (n2 <= dx)
            {
                nError += dx;
                y0 += sy;
            }
        }
    }

    // Text with its top left corner at (x, y); returns the width drawn.
    int Text(int x, int y, const std::string& strText, SRgb sColour)
    {
        int nX = x;
        for (char cChar : strText)
        {
            if (const SGlyph* pGlyph = FindGlyph(cChar))
                for (int nRow = 0; nRow < 7; ++nRow)
                    for (int nCol = 0; nCol < 5; ++nCol)
                        if (pGlyph->m_aucRows[nRow] & (0x10 >> nCol))
                            Fill(nX + nCol * c_nFontScale, y + nRow * c_nFontScale,
                                 nX + (nCol + 1) * c_nFontScale - 1, y + (nRow + 1) * c_nFontScale - 1, sColour);
            // Characters without a glyph advance as well, so the width agrees with TextWidth,
            // which counts characters alone.
            nX += 6 * c_nFontScale;
        }
        return nX - x;
    }

    static int TextWidth(const std::string& strText) { return static_cast<int>(strText.size()) * 6 * c_nFontScale; }

    bool SavePng(const std::string& strPath) const
    {
        // The last argument is the length of a row in bytes. stb returns 0 on failure.
        return stbi_write_png(strPath.c_str(), m_nWidth, m_nHeight, 3, m_vPixels.data(), m_nWidth * 3) != 0;
    }

private:
    int m_nWidth;
    int m_nHeight;
    std::vector<std::uint8_t> m_vPixels;
};

// A tick spacing of 1, 2 or 5 times a power of ten giving about nTicks intervals.
double NiceStep(double dRange, int nTicks)
{
    // dRange must be positive for the logarithm. The step is rounded up from the rough value: a
    // range of 11 with 5 ticks gives 2.2, a power of 1 and so a step of 5.
    const double dRough = dRange / nTicks;
    const double dPower = std::pow(10.0, std::floor(std::log10(dRough)));
    for (double dFactor : {1.0, 2.0, 5.0})
        if (dFactor * dPower >= dRough)
            return dFactor * dPower;
    // Reached when the rough step lies above five times the power, as with 7, which becomes 10.
    return 10.0 * dPower;
}

std::string Number(double dValue)
{
    // Adding up steps can leave a tiny remainder where zero is meant, and rounding up can give a
    // negative zero; both should read "0".
    if (std::fabs(dValue) < 1e-9)
        dValue = 0.0;
    char acText[32];
    std::snprintf(acText, sizeof acText, "%g", dValue);
    return acText;
}

} // namespace

// The minimum of 200 leaves 86 columns between the margins, so the plot width stays positive.
CPlot::CPlot(int nWidth, float fDuration) : m_nWidth(std::max(nWidth, 200)), m_fDuration(fDuration)
{
}

int CPlot::AddPanel(const std::string& strTitle)
{
    m_vPanels.push_back(SPanel{strTitle, {}});
    return static_cast<int>(m_vPanels.size()) - 1;
}

// nPanel must come from AddPanel, as it is not checked. The number of columns is fixed here by the
// same formula that Save uses, and the two have to stay alike because Save walks the columns by
// plot width.
int CPlot::AddCurve(int nPanel, const std::string& strLabel)
{
    const int nPlotWidth = m_nWidth - c_nMarginLeft - c_nMarginRight;
    m_vCurves.push_back(SCurve{nPanel, strLabel, std::vector<SColumn>(static_cast<std::size_t>(nPlotWidth))});
    const int nCurve = static_cast<int>(m_vCurves.size()) - 1;
    // Panels refer to curves by index, which stays valid when the curve vector grows and moves its
    // elements.
    m_vPanels[static_cast<std::size_t>(nPanel)].m_vCurves.push_back(nCurve);
    return nCurve;
}

// Times outside the duration land in the first or last column. With a duration of 10 and 886
// columns, time 2.5 gives 0.25 * 885 + 0.5 = 221.75, hence column 221.
void CPlot::AddPoint(int nCurve, float fTime, float fValue)
{
    // One infinite value would otherwise spoil the scale of the whole panel.
    if (!std::isfinite(fValue))
        return;
    std::vector<SColumn>& vColumns = m_vCurves[static_cast<std::size_t>(nCurve)].m_vColumns;
    const float fSpan = m_fDuration > 0.0f ? m_fDuration : 1.0f;
    const int nColumns = static_cast<int>(vColumns.size());
    const int nColumn = std::clamp(static_cast<int>(fTime / fSpan * static_cast<float>(nColumns - 1) + 0.5f), 0,
                                   nColumns - 1);
    SColumn& sColumn = vColumns[static_cast<std::size_t>(nColumn)];
    if (!sColumn.m_bUsed)
        sColumn = SColumn{fValue, fValue, fValue, fValue, true};
    sColumn.m_fMin = std::min(sColumn.m_fMin, fValue);
    sColumn.m_fMax = std::max(sColumn.m_fMax, fValue);
    // First and last follow the order of the calls, so points should be added in order of time for
    // neighbouring columns to join properly.
    sColumn.m_fLast = fValue;
}

bool CPlot::Save(const std::string& strPath) const
{
    const int nPanels = static_cast<int>(m_vPanels.size());
    const int nPlotWidth = m_nWidth - c_nMarginLeft - c_nMarginRight;
    const int nHeight = c_nMarginTop + nPanels * c_nPanelHeight + std::max(nPanels - 1, 0) * c_nPanelGap + c_nMarginBottom;
    CImage cImage(m_nWidth, nHeight);
    cImage.Fill(0, 0, m_nWidth - 1, nHeight - 1, c_sWhite);

    // The same fallback as in AddPoint, so that the time axis matches the columns.
    const double dSpan = m_fDuration > 0.0f ? m_fDuration : 1.0;
    const double dTimeStep = NiceStep(dSpan, 12);

    for (int nPanel = 0; nPanel < nPanels; ++nPanel)
    {
        const SPanel& sPanel = m_vPanels[static_cast<std::size_t>(nPanel)];
        const int nTop = c_nMarginTop + nPanel * (c_nPanelHeight + c_nPanelGap);
        const int nBottom = nTop + c_nPanelHeight - 1;
        const int nLeft = c_nMarginLeft;
        const int nRight = c_nMarginLeft + nPlotWidth - 1;

        // Value range of the panel, padded a little; a flat panel gets a unit range.
        double dLow = INFINITY, dHigh = -INFINITY;
        for (int nCurve : sPanel.m_vCurves)
            for (const SColumn& sColumn : m_vCurves[static_cast<std::size_t>(nCurve)].m_vColumns)
                if (sColumn.m_bUsed)
                {
                    dLow = std::min<double>(dLow, sColumn.m_fMin);
                    dHigh = std::max<double>(dHigh, sColumn.m_fMax);
                }
        // True when no column was used, since the limits are then still infinite and the wrong way
        // round. The widening below turns this into -1 to 1, which also keeps ToY from dividing by
        // zero.
        if (!(dLow <= dHigh))
            dLow = dHigh = 0.0;
        if (dHigh - dLow < 1e-6)
        {
            dLow -= 1.0;
            dHigh += 1.0;
        }
        const double dPad = (dHigh - dLow) * 0.05;
        dLow -= dPad;
        dHigh += dPad;
        const auto ToY = [&](double dValue) {
            // Rows count downwards, so dLow maps to nBottom and dHigh to the top row of the panel.
            return nBottom - static_cast<int>(std::lround((dValue - dLow) / (dHigh - dLow) * (c_nPanelHeight - 1)));
        };
        const auto ToX = [&](int nColumn) { return nLeft + nColumn; };

        // Grid, ticks and their labels.
        const double dValueStep = NiceStep(dHigh - dLow, 5);
        // Starts at the first multiple of the step inside the range. Data from 0 to 10 is padded
        // to -0.5 to 10.5 and gets ticks at 0, 5 and 10.
        for (double dValue = std::ceil(dLow / dValueStep) * dValueStep; dValue <= dHigh; dValue += dValueStep)
        {
            const int y = ToY(dValue);
            cImage.Line(nLeft, y, nRight, y, c_sGrid);
            cImage.Line(nLeft - 5, y, nLeft - 1, y, c_sAxis);
            const std::string strLabel = Number(dValue);
            cImage.Text(nLeft - 10 - CImage::TextWidth(strLabel), y - 7, strLabel, c_sText);
        }
        // The small allowance keeps the tick at the very end when the summed steps come out
        // slightly above the span.
        for (double dTime = 0.0; dTime <= dSpan + 1e-9; dTime += dTimeStep)
        {
            const int x = nLeft + static_cast<int>(std::lround(dTime / dSpan * (nPlotWidth - 1)));
            cImage.Line(x, nTop, x, nBottom, c_sGrid);
            cImage.Line(x, nBottom + 1, x, nBottom + 5, c_sAxis);
            const std::string strLabel = Number(dTime);
            cImage.Text(x - CImage::TextWidth(strLabel) / 2, nBottom + 9, strLabel, c_sText);
        }
        // The frame comes after the grid so that grid lines do not cover it.
        cImage.Line(nLeft, nTop, nLeft, nBottom, c_sAxis);
        cImage.Line(nLeft, nBottom, nRight, nBottom, c_sAxis);
        cImage.Line(nLeft, nTop, nRight, nTop, c_sAxis);
        cImage.Line(nRight, nTop, nRight, nBottom, c_sAxis);
        cImage.Text(nLeft, nTop - 20, sPanel.m_strTitle, c_sText);

        // Curves: a band from lowest to highest per column, joined to the next column.
        int nLegendX = nRight;
        // The legend is placed from the right edge towards the left, so going through the curves
        // backwards makes it read in their order. The test with n-- suits an unsigned counter,
        // which cannot go below zero.
        for (std::size_t n = sPanel.m_vCurves.size(); n-- > 0;)
        {
            const SCurve& sCurve = m_vCurves[static_cast<std::size_t>(sPanel.m_vCurves[n])];
            const SRgb sColour = c_asPalette[n % std::size(c_asPalette)];
            nLegendX -= CImage::TextWidth(sCurve.m_strLabel);
            cImage.Text(nLegendX, nTop - 20, sCurve.m_strLabel, sColour);
            nLegendX -= 2 * 6 * c_nFontScale;
        }
        for (std::size_t n = 0; n < sPanel.m_vCurves.size(); ++n)
        {
            const SCurve& sCurve = m_vCurves[static_cast<std::size_t>(sPanel.m_vCurves[n])];
            const SRgb sColour = c_asPalette[n % std::size(c_asPalette)];
            const SColumn* pPrevious = nullptr;
            int nPrevious = 0;
            for (int nColumn = 0; nColumn < nPlotWidth; ++nColumn)
            {
                const SColumn& sColumn = sCurve.m_vColumns[static_cast<std::size_t>(nColumn)];
                // Empty columns are skipped without forgetting the previous used one, so a gap
                // between sparse points is bridged by a straight line.
                if (!sColumn.m_bUsed)
                    continue;
                if (pPrevious)
                    cImage.Line(ToX(nPrevious), ToY(pPrevious->m_fLast), ToX(nColumn), ToY(sColumn.m_fFirst), sColour);
                // Drawing from lowest to highest keeps a short spike visible even when many
                // samples share the column.
                cImage.Line(ToX(nColumn), ToY(sColumn.m_fMin), ToX(nColumn), ToY(sColumn.m_fMax), sColour);
                pPrevious = &sColumn;
                nPrevious = nColumn;
            }
        }
    }
    const std::string strAxis = "TIME (S)";
    // Placed 22 pixels above the lower edge, which clears the time labels of the last panel; those
    // end about 30 above it.
    cImage.Text(c_nMarginLeft + nPlotWidth / 2 - CImage::TextWidth(strAxis) / 2, nHeight - 22, strAxis, c_sText);
    return cImage.SavePng(strPath);
}
