#pragma once
// The forest scene. For now it holds only what start-up gives it (the sun colour); the
// terrain, species, regions and passes join it with the scene itself.

#include <array>

class CForest
{
public:
    void SetSunColor(const std::array<float, 3>& afColor) { m_afSunColor = afColor; }
    const std::array<float, 3>& GetSunColor() const { return m_afSunColor; }

private:
    std::array<float, 3> m_afSunColor{1.0f, 1.0f, 1.0f};
};
