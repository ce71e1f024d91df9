#pragma once
// Leaves placed so far, hashed on a grid whose cell is the largest spacing threshold, so that
// the growth can ask quickly whether a new leaf lies too close to one already placed.

#include "treert/TreeMath.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Leaves placed so far, hashed on a grid whose cell is the largest spacing threshold.
class CLeafGrid
{
public:
    explicit CLeafGrid(float fLargestThreshold) : m_fCell(2.0f * fLargestThreshold) { }
    void Clear();
    void Add(const CVec3& p);
    // True when a stored point lies within +-fThreshold of p on all three axes.
    bool Near(const CVec3& p, float fThreshold) const;

private:
    // Open-addressed table of the occupied cells, each the head of a list of its points.
    struct SSlot
    {
        std::int64_t m_llKey = 0;
        std::int32_t m_nHead = -1;
    };
    // floor(f / cell) saturated to the int range (NaN gives 0).
    std::int64_t Cell(float f) const
    {
        const double d = std::floor(f / m_fCell);
        if (!(d == d))
            return 0;
        if (d >= 2147483647.0)
            return 2147483647;
        if (d <= -2147483648.0)
            return -2147483647 - 1;
        return static_cast<int>(d);
    }
    static std::int64_t Key(std::int64_t x, std::int64_t y, std::int64_t z)
    {
        return ((x & 0x1fffff) | (y & 0x1fffff) << 21 | (z & 0x1fffff) << 42) * 0x9E3779B97F4A7C15ll;
    }
    std::size_t SlotOf(std::int64_t llKey) const
    {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(llKey) >> 40) & (m_vSlots.size() - 1);
    }
    std::int32_t Find(std::int64_t llKey) const
    {
        for (std::size_t s = SlotOf(llKey);; s = (s + 1) & (m_vSlots.size() - 1))
        {
            const SSlot& c = m_vSlots[s];
            if (c.m_nHead < 0 || c.m_llKey == llKey)
                return c.m_nHead;
        }
    }
    void Insert(std::int32_t nPoint);
    void Rehash(std::size_t nSlots);
    static bool Close(const CVec3& p, const CVec3& q, float t)
    {
        return std::fabs(q.x - p.x) < t && std::fabs(q.y - p.y) < t && std::fabs(q.z - p.z) < t;
    }
    static constexpr std::size_t c_nScanLimit = 48;
    float m_fCell;
    std::vector<CVec3> m_vPoints;
    std::vector<std::int32_t> m_vNext; // next point of the same cell, -1 at the end
    std::vector<SSlot> m_vSlots;
    std::size_t m_nCells = 0;
};
