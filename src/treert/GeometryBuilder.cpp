// The geometry builder: vertex arrays, level strip sets, strip joining, transform, bounds
// and CPU wind of branch and frond geometry.
#include "treert/GeometryBuilder.h"

#include "treert/TreeGrowth.h"

#include <algorithm>
#include <string>

// Call this before the first vertex is added. The flags set here choose which arrays AddVertex and
// AppendVertices grow, so a later change would leave arrays with different vertex counts.
void CGeometryBuilder::Configure(bool bStaticLighting, int nWindMethod)
{
    m_bStaticLighting = bStaticLighting;
    m_nWindMethod = nWindMethod;
    // Method 1 is the one WindUpdate bends on the CPU, and it keeps rest positions as well. Method
    // 2 stores neither weights nor matrix indices.
    m_bWindData = nWindMethod != 2;
}

void CGeometryBuilder::AddVertex(const SVertex& v)
{
    // Tested before the first push, so a throw leaves all arrays at matching lengths. The highest
    // index ever handed out is 65534.
    if (VertexCount() >= c_nMaxVertices)
        throw std::runtime_error(std::string(m_szKind) + " vertices exceed " + std::to_string(c_nMaxVertices));
    auto push3 = [](std::vector<float>& a, const CVec3& c) {
        a.push_back(c.x);
        a.push_back(c.y);
        a.push_back(c.z);
    };
    push3(m_vCoords, v.m_cPosition);
    if (m_nWindMethod == 1)
        push3(m_vRestCoords, v.m_cPosition);
    if (m_bStaticLighting)
        m_vColors.push_back(v.m_uiColor);
    else
    {
        push3(m_vNormals, v.m_cNormal);
        push3(m_vBinormals, v.m_cBinormal);
        push3(m_vTangents, v.m_cTangent);
    }
    m_vTexCoords.push_back(v.m_fS);
    m_vTexCoords.push_back(v.m_fT);
    if (m_bWindData)
    {
        m_vWindWeights.push_back(v.m_fWindWeight);
        m_vWindIndices.push_back(v.m_ucWindIndex);
    }
}

void CGeometryBuilder::CheckRoom(int nMore) const
{
    // With 65525 vertices present, 10 more just fit (65535), while 11 throw.
    if (VertexCount() + nMore > c_nMaxVertices)
        throw std::runtime_error(std::string(m_szKind) + " vertices exceed " + std::to_string(c_nMaxVertices));
}

// The returned pointers lead straight into the vectors, so fill them before the next AddVertex or
// AppendVertices, either of which may move the buffers.
CGeometryBuilder::SVertexSpan CGeometryBuilder::AppendVertices(int nCount)
{
    CheckRoom(nCount);
    const std::size_t n = static_cast<std::size_t>(nCount);
    auto grow = [](auto& a, std::size_t nMore) {
        std::size_t nOld = a.size();
        // The new entries are zero until the caller writes them. The old size is taken first
        // because it is where the new run starts.
        a.resize(nOld + nMore);
        return a.data() + nOld;
    };
    SVertexSpan r;
    r.m_pCoords = grow(m_vCoords, 3 * n);
    if (m_nWindMethod == 1)
        r.m_pRestCoords = grow(m_vRestCoords, 3 * n);
    if (m_bStaticLighting)
        r.m_pColors = grow(m_vColors, n);
    else
    {
        r.m_pNormals = grow(m_vNormals, 3 * n);
        r.m_pBinormals = grow(m_vBinormals, 3 * n);
        r.m_pTangents = grow(m_vTangents, 3 * n);
    }
    r.m_pTexCoords = grow(m_vTexCoords, 2 * n);
    if (m_bWindData)
    {
        r.m_pWindWeights = grow(m_vWindWeights, n);
        r.m_pWindIndices = grow(m_vWindIndices, n);
    }
    return r;
}

void CGeometryBuilder::SetLodCount(int nCount)
{
    // A negative count gives no levels; levels that survive the resize keep their strips.
    m_vLods.resize(static_cast<std::size_t>(std::max(nCount, 0)));
}

// Needed whenever the strips of a level are replaced, since m_vPointers holds bare addresses of
// their buffers.
void CGeometryBuilder::RefreshPointers(int nLod)
{
    SLod& l = m_vLods[nLod];
    l.m_vPointers.clear();
    for (const auto& v : l.m_vStrips)
        l.m_vPointers.push_back(v.data());
}

void CGeometryBuilder::AddStrip(int nLod, std::vector<std::uint16_t> vStrip)
{
    SLod& l = m_vLods[nLod];
    // Read before the move below empties vStrip. The length is stored in 16 bits, so a strip may
    // hold at most 65535 indices.
    int nLength = static_cast<int>(vStrip.size());
    l.m_vLengths.push_back(static_cast<std::uint16_t>(nLength));
    // A strip of n indices draws n - 2 triangles; strips of fewer than three indices count as
    // zero, not as a negative number.
    l.m_nTriangles += std::max(0, nLength - 2);
    l.m_vStrips.push_back(std::move(vStrip));
    // Moving the outer list keeps every strip's buffer where it is.
    l.m_vPointers.push_back(l.m_vStrips.back().data());
}

void CGeometryBuilder::ClearStrips(int nLod)
{
    SLod& l = m_vLods[nLod];
    l.m_vStrips.clear();
    l.m_vLengths.clear();
    l.m_vPointers.clear();
    l.m_nTriangles = 0;
}

int CGeometryBuilder::TriangleCount(int nLod) const
{
    return nLod >= 0 && nLod < LodCount() ? m_vLods[nLod].m_nTriangles : 0;
}

// Links strips by repeating indices, which yields triangles without area that draw nothing.
// m_nTriangles is left alone, so TriangleCount still reports the real triangles.
void CGeometryBuilder::JoinStrips()
{
    for (int k = 0; k < LodCount(); ++k)
    {
        SLod& l = m_vLods[k];
        std::vector<std::vector<std::uint16_t>> vJoined;
        std::vector<std::uint16_t> vCurrent;
        std::size_t nTotal = 0;
        // Three is the most indices one join can add, so this bounds the joined length.
        for (const auto& vStrip : l.m_vStrips)
            nTotal += vStrip.size() + 3;
        vCurrent.reserve(std::min(nTotal, static_cast<std::size_t>(c_nMaxVertices)));
        for (const auto& vStrip : l.m_vStrips)
        {
            if (vStrip.empty())
                continue;
            if (!vCurrent.empty())
            {
                // A strip length is 16 bits: past that a new strip starts.
                if (vCurrent.size() + 2 + vCurrent.size() % 2 + vStrip.size() > static_cast<std::size_t>(c_nMaxVertices))
                {
                    vJoined.push_back(std::move(vCurrent));
                    vCurrent.clear();
                }
                else
                {
                    std::uint16_t uiLast = vCurrent.back();
                    // Strips a b c and d e f become a b c c c d d e f, with the second strip
                    // starting at position 6. With a b c d first, two extra indices are enough: a
                    // b c d d e e f g.
                    vCurrent.push_back(uiLast);
                    // After an odd length one more repeat keeps the next strip's triangles
                    // on even positions, so their winding (front side) is unchanged.
                    if (vCurrent.size() % 2 == 0)
                        vCurrent.push_back(uiLast);
                    vCurrent.push_back(vStrip.front());
                }
            }
            vCurrent.insert(vCurrent.end(), vStrip.begin(), vStrip.end());
        }
        // A level without any indices keeps its strips as they are.
        if (vCurrent.empty() && vJoined.empty())
            continue;
        if (!vCurrent.empty())
            vJoined.push_back(std::move(vCurrent));
        l.m_vStrips = std::move(vJoined);
        l.m_vLengths.clear();
        for (const auto& v : l.m_vStrips)
            l.m_vLengths.push_back(static_cast<std::uint16_t>(v.size()));
        // The old pointers refer to buffers that the assignment above has freed.
        RefreshPointers(k);
    }
}

// Rest positions move along with the current ones; otherwise the next WindUpdate would put the
// vertices back in the untransformed place.
void CGeometryBuilder::Transform(const CTransform& m)
{
    auto points = [&m](std::vector<float>& a) {
        for (std::size_t i = 0; i + 2 < a.size(); i += 3)
        {
            CVec3 v = m.TransformPoint({ a[i], a[i + 1], a[i + 2] });
            a[i] = v.x, a[i + 1] = v.y, a[i + 2] = v.z;
        }
    };
    auto directions = [&m](std::vector<float>& a) {
        for (std::size_t i = 0; i + 2 < a.size(); i += 3)
        {
            // Normalizing removes any scale in the matrix, so the vectors keep unit length.
            CVec3 v = m.TransformDirection({ a[i], a[i + 1], a[i + 2] }).Normalized();
            a[i] = v.x, a[i + 1] = v.y, a[i + 2] = v.z;
        }
    };
    points(m_vCoords);
    points(m_vRestCoords);
    directions(m_vNormals);
    directions(m_vBinormals);
    directions(m_vTangents);
}

void CGeometryBuilder::Extend(CRegion& r) const
{
    // CRegion::Extend for every vertex, with the corners kept in registers.
    CVec3 cMin = r.m_cMin, cMax = r.m_cMax;
    for (std::size_t i = 0; i + 2 < m_vCoords.size(); i += 3)
    {
        const float x = m_vCoords[i], y = m_vCoords[i + 1], z = m_vCoords[i + 2];
        cMin = { std::min(cMin.x, x), std::min(cMin.y, y), std::min(cMin.z, z) };
        cMax = { std::max(cMax.x, x), std::max(cMax.y, y), std::max(cMax.z, z) };
    }
    r.m_cMin = cMin;
    r.m_cMax = cMax;
}

void CGeometryBuilder::MarkWindStale()
{
    for (SLod& l : m_vLods)
        l.m_bWindUpToDate = false;
}

// Does its work once per level until MarkWindStale is called, which has to follow any change of
// the wind matrices.
void CGeometryBuilder::WindUpdate(int nLod)
{
    if (m_nWindMethod != 1 || nLod < 0 || nLod >= LodCount() || m_vLods[nLod].m_bWindUpToDate)
        return;
    const auto& vMatrices = RuntimeGlobals().m_vWindMatrices;
    // Walks the strips, so only vertices this level uses are bent. A vertex met several times gets
    // the same result, because the source is its rest position and not its current one.
    for (const auto& vStrip : m_vLods[nLod].m_vStrips)
        for (std::uint16_t uiIndex : vStrip)
        {
            std::size_t i = 3u * uiIndex;
            if (i + 2 >= m_vRestCoords.size())
                continue;
            CVec3 r(m_vRestCoords[i], m_vRestCoords[i + 1], m_vRestCoords[i + 2]);
            std::uint8_t ucMatrix = m_vWindIndices[uiIndex];
            // A matrix index outside the table leaves b at the rest position, so the vertex does
            // not move.
            CVec3 b = r;
            if (ucMatrix < vMatrices.size())
            {
                const Matrix16& m = vMatrices[ucMatrix];
                // Row vector times matrix, with the translation in elements 12 to 14.
                b = { r.x * m[0] + r.y * m[4] + r.z * m[8] + m[12], r.x * m[1] + r.y * m[5] + r.z * m[9] + m[13],
                      r.x * m[2] + r.y * m[6] + r.z * m[10] + m[14] };
            }
            // The weight blends from rest to fully moved: a vertex shifted by 4 units with weight
            // 0.25 moves by 1.
            CVec3 c = r + (b - r) * m_vWindWeights[uiIndex];
            m_vCoords[i] = c.x, m_vCoords[i + 1] = c.y, m_vCoords[i + 2] = c.z;
        }
    m_vLods[nLod].m_bWindUpToDate = true;
}
