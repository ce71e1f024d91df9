/*
 * Tells whether a candidate point lies too near one stored before. Points collect in a flat list
 * that is scanned as it stands while short; beyond the scan limit they are also hashed by cell,
 * with the points of one cell chained by index through m_vNext. Near then walks just the cells its
 * box can touch, and Clear empties the lot for reuse.
 */
#include "treert/LeafGrid.h"

#include <algorithm>

void CLeafGrid::Clear()
{
    m_vPoints.clear();
    m_vNext.clear();
    // A list that stayed under the scan limit used no cells, so the slot table needs no refill.
    if (m_nCells != 0)
    {
        std::fill(m_vSlots.begin(), m_vSlots.end(), SSlot {});
        m_nCells = 0;
    }
}

void CLeafGrid::Add(const CVec3& p)
{
    // A zero, negative or NaN cell size turns the grid off: nothing is stored and Near reports
    // false.
    if (!(m_fCell > 0.0f))
        return;
    m_vPoints.push_back(p);
    // Few points are scanned directly; the grid is built once there are many.
    if (m_vPoints.size() == c_nScanLimit + 1)
        for (std::size_t i = 0; i < m_vPoints.size(); ++i)
            Insert(static_cast<std::int32_t>(i));
    else if (m_vPoints.size() > c_nScanLimit)
        Insert(static_cast<std::int32_t>(m_vPoints.size() - 1));
}

bool CLeafGrid::Near(const CVec3& p, float fThreshold) const
{
    if (!(m_fCell > 0.0f) || !(fThreshold > 0.0f))
        return false;
    if (m_vPoints.size() <= c_nScanLimit)
        return std::any_of(m_vPoints.begin(), m_vPoints.end(), [&](const CVec3& q) { return Close(p, q, fThreshold); });
    // Cells are twice the largest threshold: the box around p spans at most two per axis.
    const std::int64_t x0 = Cell(p.x - fThreshold), x1 = Cell(p.x + fThreshold);
    const std::int64_t y0 = Cell(p.y - fThreshold), y1 = Cell(p.y + fThreshold);
    const std::int64_t z0 = Cell(p.z - fThreshold), z1 = Cell(p.z + fThreshold);
    for (std::int64_t i = x0; i <= x1 && i <= x0 + 2; ++i)
        for (std::int64_t j = y0; j <= y1 && j <= y0 + 2; ++j)
            for (std::int64_t k = z0; k <= z1 && k <= z0 + 2; ++k)
                for (std::int32_t q = Find(Key(i, j, k)); q >= 0; q = m_vNext[q])
                    if (Close(p, m_vPoints[q], fThreshold))
                        return true;
    return false;
}

void CLeafGrid::Insert(std::int32_t nPoint)
{
    // The table stays at most half full, so probing meets an empty slot and ends. Sizes are powers
    // of two because SlotOf masks: at 256 slots, 128 occupied cells make the next insert grow it
    // to 512.
    if (2 * (m_nCells + 1) > m_vSlots.size())
        Rehash(std::max<std::size_t>(256, 2 * m_vSlots.size()));
    const CVec3& p = m_vPoints[nPoint];
    const std::int64_t llKey = Key(Cell(p.x), Cell(p.y), Cell(p.z));
    m_vNext.resize(m_vPoints.size(), -1);
    for (std::size_t s = SlotOf(llKey);; s = (s + 1) & (m_vSlots.size() - 1))
    {
        SSlot& c = m_vSlots[s];
        if (c.m_nHead < 0)
        {
            c = { llKey, nPoint };
            m_vNext[nPoint] = -1;
            ++m_nCells;
            return;
        }
        if (c.m_llKey == llKey)
        {
            m_vNext[nPoint] = c.m_nHead;
            c.m_nHead = nPoint;
            return;
        }
    }
}

void CLeafGrid::Rehash(std::size_t nSlots)
{
    // The swap comes first because SlotOf masks with the new table's size.
    std::vector<SSlot> vOld(nSlots);
    vOld.swap(m_vSlots);
    m_nCells = 0;
    for (const SSlot& c : vOld)
        if (c.m_nHead >= 0)
        {
            std::size_t s = SlotOf(c.m_llKey);
            while (m_vSlots[s].m_nHead >= 0)
                s = (s + 1) & (m_vSlots.size() - 1);
            m_vSlots[s] = c;
            ++m_nCells;
        }
}
