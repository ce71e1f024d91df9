#pragma once
// A small plotter for windsim: stacked panels of curves against time, drawn into an RGB
// image buffer and saved as PNG. Each curve keeps the lowest and highest value per pixel
// column, so a long run costs no more memory than a short one and fast shaking stays
// visible as a band.

#include <cstdint>
#include <string>
#include <vector>

class CPlot
{
public:
    // Time runs from 0 to fDuration seconds across the width of every panel.
    CPlot(int nWidth, float fDuration);

    // A panel with its title; returns its index. Curves get the colours of a fixed palette
    // in the order they are added, with their labels as a legend.
    int AddPanel(const std::string& strTitle);
    int AddCurve(int nPanel, const std::string& strLabel);
    void AddPoint(int nCurve, float fTime, float fValue);

    // Draws everything and writes the PNG; false if the file could not be written.
    bool Save(const std::string& strPath) const;

private:
    struct SColumn
    {
        float m_fMin, m_fMax, m_fFirst, m_fLast;
        bool m_bUsed;
    };
    struct SCurve
    {
        int m_nPanel;
        std::string m_strLabel;
        std::vector<SColumn> m_vColumns;
    };
    struct SPanel
    {
        std::string m_strTitle;
        std::vector<int> m_vCurves;
    };

    int m_nWidth;
    float m_fDuration;
    std::vector<SPanel> m_vPanels;
    std::vector<SCurve> m_vCurves;
};
