/*
 * Implements the vector, matrix, curve and random number code behind the tree runtime. A curve
 * text is split into words, its points build a control polygon, and that polygon is sampled into a
 * table; evaluation then reads the table and adds noise from the random generator. The generator
 * state and the curve cache are shared by the whole process and have no lock of their own. The
 * generator must be seeded before a curve with a table is evaluated, and adding, dropping or
 * reordering a draw shifts the values that later callers get.
 */
#include "treert/TreeMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace
{
// Pi / 180, so 180 degrees becomes about 3.1415926 radians.
constexpr float c_fDegToRad = 0.017453292f;
}

int SafeTrunc(double dValue)
{
    // NaN is the one value that differs from itself, and the range tests below would let it
    // through to the cast.
    if (!(dValue == dValue))
        return 0;
    // Casting a double outside the int range is undefined, so both limits are settled before the
    // cast; 3e9 gives 2147483647.
    if (dValue >= 2147483647.0)
        return 2147483647;
    if (dValue <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(dValue);
}

// ---------------------------------------------------------------------------------------
// Vectors and region

float CVec3::AngleBetween(const CVec3& v) const
{
    float fDot = Dot(v);
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
    // return NaN.
    return std::acos(std::clamp(fDot, -1.0f, 1.0f));
}

// The clamp keeps every loop over m_nDimension inside the five-element array.
CVec::CVec(int nDimension) : m_nDimension(std::clamp(nDimension, 1, 5))
{
}

CVec::CVec(float fX, float fY) : m_nDimension(2)
{
    m_afData[0] = fX;
    m_afData[1] = fY;
}

float CVec::Length() const
{
    float fSum = 0.0f;
    for (int i = 0; i < m_nDimension; ++i)
        fSum += m_afData[i] * m_afData[i];
    return std::sqrt(fSum);
}

void CVec::Normalize()
{
    float fLength = Length();
    // A zero vector is left as it is; dividing by its length would fill it with NaN.
    if (fLength == 0.0f)
        return;
    for (int i = 0; i < m_nDimension; ++i)
        m_afData[i] /= fLength;
}

CVec CVec::operator+(const CVec& v) const
{
    // Mixed dimensions give the smaller one: a 2-component plus a 3-component vector yields 2
    // components.
    CVec r(std::min(m_nDimension, v.m_nDimension));
    for (int i = 0; i < r.m_nDimension; ++i)
        r.m_afData[i] = m_afData[i] + v.m_afData[i];
    return r;
}

CVec CVec::operator-(const CVec& v) const
{
    CVec r(std::min(m_nDimension, v.m_nDimension));
    for (int i = 0; i < r.m_nDimension; ++i)
        r.m_afData[i] = m_afData[i] - v.m_afData[i];
    return r;
}

CVec CVec::operator*(float f) const
{
    CVec r(m_nDimension);
    for (int i = 0; i < m_nDimension; ++i)
        r.m_afData[i] = m_afData[i] * f;
    return r;
}

void CRegion::Extend(const CVec3& v)
{
    // A new region has its minimum above its maximum, so the first point given becomes both
    // corners.
    m_cMin = { std::min(m_cMin.x, v.x), std::min(m_cMin.y, v.y), std::min(m_cMin.z, v.z) };
    m_cMax = { std::max(m_cMax.x, v.x), std::max(m_cMax.y, v.y), std::max(m_cMax.z, v.z) };
}

void CRegion::Extend(const CRegion& r)
{
    Extend(r.m_cMin);
    Extend(r.m_cMax);
}

// ---------------------------------------------------------------------------------------
// Transforms

CTransform::CTransform()
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m_afData[i][j] = i == j ? 1.0f : 0.0f;
}

// With row vectors, v * (A * B) applies A first and B second. The sum goes into a separate matrix,
// so callers can assign the product back to one of the operands.
CTransform CTransform::operator*(const CTransform& m) const
{
    CTransform r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            float fSum = 0.0f;
            for (int k = 0; k < 4; ++k)
                fSum += m_afData[i][k] * m.m_afData[k][j];
            r.m_afData[i][j] = fSum;
        }
    return r;
}

void CTransform::Translate(float fX, float fY, float fZ)
{
    // The translation is multiplied on the right and so acts after what is already stored, while
    // Rotate multiplies on the left and acts before it. Translate(1, 0, 0) followed by Rotate(90,
    // 'z') sends the point (1, 0, 0) first to (0, 1, 0) and then to (1, 1, 0).
    CTransform t;
    t.m_afData[3] = { fX, fY, fZ, 1.0f };
    *this = *this * t;
}

void CTransform::Rotate(float fAngle, char chAxis)
{
    float fRadians = fAngle * c_fDegToRad;
    float c = std::cos(fRadians), s = std::sin(fRadians);
    CTransform r;
    switch (chAxis)
    {
    case 'x':
    case 'X':
        r.m_afData[1] = { 0.0f, c, s, 0.0f };
        r.m_afData[2] = { 0.0f, -s, c, 0.0f };
        break;
    case 'y':
    case 'Y':
        r.m_afData[0] = { c, 0.0f, -s, 0.0f };
        r.m_afData[2] = { s, 0.0f, c, 0.0f };
        break;
    case 'z':
    case 'Z':
        r.m_afData[0] = { c, s, 0.0f, 0.0f };
        r.m_afData[1] = { -s, c, 0.0f, 0.0f };
        break;
    default:
        std::cerr << "default reached in CTransform::Rotate( ) : " << chAxis << std::endl;
        // Returning here skips the multiplication, so an unknown axis leaves the matrix unchanged.
        return;
    }
    *this = r * *this;
}

// The fourth column is not used and there is no divide by w. Translate and Rotate keep that column
// at (0, 0, 0, 1), so for matrices built with them the result is exact.
CVec3 CTransform::TransformPoint(const CVec3& v) const
{
    const auto& m = m_afData;
    return { v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0] + m[3][0],
             v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1] + m[3][1],
             v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2] + m[3][2] };
}

// Row 3 is left out, so a translation has no effect on a direction.
CVec3 CTransform::TransformDirection(const CVec3& v) const
{
    const auto& m = m_afData;
    return { v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0],
             v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
             v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2] };
}

CRotTransform::CRotTransform()
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m_afData[i][j] = i == j ? 1.0f : 0.0f;
}

void CRotTransform::RotateX(float fAngle)
{
    float fRadians = fAngle * c_fDegToRad;
    float c = std::cos(fRadians), s = std::sin(fRadians);
    CRotTransform r;
    r.m_afData = { { { 1.0f, 0.0f, 0.0f }, { 0.0f, c, s }, { 0.0f, -s, c } } };
    *this = r * *this;
}

void CRotTransform::RotateY(float fAngle)
{
    float fRadians = fAngle * c_fDegToRad;
    float c = std::cos(fRadians), s = std::sin(fRadians);
    CRotTransform r;
    r.m_afData = { { { c, 0.0f, -s }, { 0.0f, 1.0f, 0.0f }, { s, 0.0f, c } } };
    *this = r * *this;
}

void CRotTransform::RotateZ(float fAngle)
{
    float fRadians = fAngle * c_fDegToRad;
    float c = std::cos(fRadians), s = std::sin(fRadians);
    CRotTransform r;
    r.m_afData = { { { c, s, 0.0f }, { -s, c, 0.0f }, { 0.0f, 0.0f, 1.0f } } };
    *this = r * *this;
}

// The matrix is the Y rotation by fA times the Z rotation by fB, written out. The call therefore
// equals RotateZ(fB) followed by RotateY(fA).
void CRotTransform::RotateTwoAngles(float fA, float fB)
{
    float ca = std::cos(fA * c_fDegToRad), sa = std::sin(fA * c_fDegToRad);
    float cb = std::cos(fB * c_fDegToRad), sb = std::sin(fB * c_fDegToRad);
    CRotTransform r;
    r.m_afData = { { { ca * cb, ca * sb, -sa }, { -sb, cb, 0.0f }, { sa * cb, sa * sb, ca } } };
    *this = r * *this;
}

// The axis must have unit length, or the matrix also scales. With the axis (1, 0, 0) the rows
// become (1, 0, 0), (0, c, s) and (0, -s, c), the same matrix that RotateX builds.
void CRotTransform::SetAxisRotation(float fAngle, const CVec3& a)
{
    float fRadians = fAngle * c_fDegToRad;
    float c = std::cos(fRadians), s = std::sin(fRadians), t = 1.0f - c;
    m_afData = { { { t * a.x * a.x + c, t * a.x * a.y + s * a.z, t * a.x * a.z - s * a.y },
                   { t * a.x * a.y - s * a.z, t * a.y * a.y + c, t * a.y * a.z + s * a.x },
                   { t * a.x * a.z + s * a.y, t * a.y * a.z - s * a.x, t * a.z * a.z + c } } };
}

void CRotTransform::RotateAxis(float fAngle, const CVec3& cAxis)
{
    CRotTransform r;
    r.SetAxisRotation(fAngle, cAxis);
    *this = r * *this;
}

CVec3 operator*(const CVec3& v, const CRotTransform& m)
{
    const auto& a = m.m_afData;
    return { v.x * a[0][0] + v.y * a[1][0] + v.z * a[2][0], v.x * a[0][1] + v.y * a[1][1] + v.z * a[2][1],
             v.x * a[0][2] + v.y * a[1][2] + v.z * a[2][2] };
}

// ---------------------------------------------------------------------------------------
// Curves

namespace
{
// Reads whitespace-separated words one at a time.
class CWordReader
{
public:
    // Keeps a reference to the text, which has to outlive the reader.
    explicit CWordReader(const std::string& strText) : m_strText(strText) { }
    bool Next(std::string& strWord)
    {
        // isspace is undefined for negative values, hence the cast of a possibly signed char.
        while (m_nPos < m_strText.size() && std::isspace(static_cast<unsigned char>(m_strText[m_nPos])))
            ++m_nPos;
        // At the end of the text strWord keeps its earlier content, so callers have to look at the
        // return value.
        if (m_nPos >= m_strText.size())
            return false;
        std::size_t nStart = m_nPos;
        while (m_nPos < m_strText.size() && !std::isspace(static_cast<unsigned char>(m_strText[m_nPos])))
            ++m_nPos;
        strWord.assign(m_strText, nStart, m_nPos - nStart);
        return true;
    }
    float NextFloat()
    {
        std::string strWord;
        // A missing word and a word that is not a number both give 0.
        return Next(strWord) ? static_cast<float>(std::strtod(strWord.c_str(), nullptr)) : 0.0f;
    }

private:
    const std::string& m_strText;
    std::size_t m_nPos = 0;
};

CVec Lerp(const CVec& a, const CVec& b, float u)
{
    return a + (b - a) * u;
}
}

CBezierSpline::CBezierSpline(const std::string& strText) : m_strText(strText)
{
    CWordReader cReader(strText);
    std::string strWord;
    // Without the keyword the curve has no points and no table, but Text() still returns the text.
    if (!cReader.Next(strWord) || strWord != "BezierSpline")
        return;
    m_fMin = cReader.NextFloat();
    m_fMax = cReader.NextFloat();
    m_fVariance = cReader.NextFloat();
    cReader.Next(strWord); // the opening brace, not checked
    if (!cReader.Next(strWord))
        return;
    // A count that is not a number reads as 0. Each point then takes five words: x, y, tangent x,
    // tangent y and tangent length.
    long lCount = std::strtol(strWord.c_str(), nullptr, 10);
    // A count larger than the text can hold stops where the words run out.
    for (long i = 0; i < lCount; ++i)
    {
        float afValues[5];
        bool bComplete = true;
        for (float& fValue : afValues)
        {
            if (!cReader.Next(strWord))
            {
                bComplete = false;
                break;
            }
            fValue = static_cast<float>(std::strtod(strWord.c_str(), nullptr));
        }
        // A point cut short by the end of the text is dropped, and the complete ones before it are
        // kept.
        if (!bComplete)
            break;
        AddPoint(CVec(afValues[0], afValues[1]), CVec(afValues[2], afValues[3]), afValues[4]);
    }
    if (!m_vPoints.empty())
        BuildTable(c_nTableSize);
}

// Each point after the first adds three polygon entries: the handle leaving the previous point,
// the handle entering this one, and the point itself. Three points give 7 entries, with segments
// starting at 0 and 3. The table is not refreshed here, so BuildTable has to run after the last
// point.
void CBezierSpline::AddPoint(const CVec& cPoint, CVec cDirection, float fLength)
{
    cDirection.Normalize();
    if (!m_vPoints.empty())
    {
        // Uses the previous point's data, so it must run before the new point is appended below.
        m_vPolygon.push_back(m_vPoints.back() + m_vDirections.back() * m_vLengths.back());
        m_vPolygon.push_back(cPoint - cDirection * fLength);
    }
    m_vPolygon.push_back(cPoint);
    m_vPoints.push_back(cPoint);
    m_vDirections.push_back(cDirection);
    m_vLengths.push_back(fLength);
}

CVec CBezierSpline::PointAt(float fT) const
{
    int n = PointCount();
    if (n < 2)
        return CVec(0.0f, 0.0f);
    fT = std::clamp(fT, 0.0f, 1.0f);
    // The clamp passes NaN through because its comparisons are false.
    if (!(fT == fT))
        fT = 0.0f;
    // The whole part of b picks the segment and the rest is the position in it. With 3 points and
    // fT = 0.75, b is 1.5, so segment 1 is read from polygon entry 3 with u = 0.5.
    float b = fT * static_cast<float>(n - 1);
    // At the end of the curve there is no further segment, and indexing one would run past the
    // polygon.
    if (b >= static_cast<float>(n - 1))
        return m_vPoints.back();
    int i = static_cast<int>(b);
    float u = b - static_cast<float>(i);
    const CVec* p = &m_vPolygon[3 * i];
    // Repeated interpolation of four control points down to one, which is de Casteljau's method
    // for a cubic curve.
    CVec a01 = Lerp(p[0], p[1], u), a12 = Lerp(p[1], p[2], u), a23 = Lerp(p[2], p[3], u);
    CVec b0 = Lerp(a01, a12, u), b1 = Lerp(a12, a23, u);
    return Lerp(b0, b1, u);
}

// PointAt steps evenly along the curve parameter, not along x. The curve is therefore sampled
// first, and then each inner entry gets the height found at its own x by linear interpolation.
void CBezierSpline::BuildTable(int nCount)
{
    m_vTable.clear();
    if (m_vPoints.empty() || nCount < 2)
        return;
    std::vector<CVec> vSamples;
    vSamples.reserve(nCount);
    for (int k = 0; k < nCount; ++k)
        vSamples.push_back(PointAt(static_cast<float>(k) / static_cast<float>(nCount)));

    m_vTable.assign(nCount, CVec(0.0f, 0.0f));
    // The samples stop short of parameter 1, so both end entries are taken directly from the
    // control points.
    m_vTable[0] = m_vPoints.front();
    m_vTable[nCount - 1] = m_vPoints.back();
    int nBracket = 0;
    for (int i = 1; i < nCount - 1; ++i)
    {
        float x = static_cast<float>(i) / static_cast<float>(nCount);
        // x grows with i, so the search resumes at the last bracket. If no pair of samples
        // encloses x, that bracket stays in use and its line is extended.
        for (int j = nBracket; j + 1 < nCount; ++j)
            if (vSamples[j][0] <= x && x < vSamples[j + 1][0])
            {
                nBracket = j;
                break;
            }
        const CVec& a = vSamples[nBracket];
        const CVec& b = vSamples[nBracket + 1];
        float fSpan = b[0] - a[0];
        // A degenerate bracket (no x progress) keeps the left sample's height.
        float y = fSpan != 0.0f ? a[1] + (x - a[0]) / fSpan * (b[1] - a[1]) : a[1];
        m_vTable[i] = CVec(x, y);
    }
}

float CBezierSpline::Evaluate(float fX) const
{
    // A missing table, or one built with another size, gives 0 without a draw.
    if (m_vTable.size() != static_cast<std::size_t>(c_nTableSize))
        return 0.0f;
    // For fX = 0.5 the product is 249.5, so k is 249 and the height lies halfway between entries
    // 249 and 250. From fX = 1 upwards the last entry is used alone.
    int k = std::clamp(SafeTrunc(fX * 499.0f), 0, 499);
    float y = m_vTable[k][1];
    if (k != 499)
        y = m_vTable[k][1] + (fX - static_cast<float>(k) * 0.002004008f) * 499.0f * (m_vTable[k + 1][1] - m_vTable[k][1]);
    // The draw happens even when the variance is 0, which keeps the random sequence in step. The
    // noise is added after scaling, so the result can leave the range from m_fMin to m_fMax.
    return m_fMin + y * (m_fMax - m_fMin) + CRandom::GetUniform(-m_fVariance, m_fVariance);
}

float CBezierSpline::EvaluateVariance(float fX) const
{
    if (m_vTable.size() != static_cast<std::size_t>(c_nTableSize))
        return 0.0f;
    // Takes the nearest entry without interpolation. A height of 0.5 with variance 0.2 gives noise
    // between -0.1 and 0.1.
    int k = std::clamp(SafeTrunc(std::round(fX * 499.0f)), 0, 499);
    float v = m_vTable[k][1] * m_fVariance;
    return CRandom::GetUniform(-v, v);
}

namespace
{
std::map<std::string, CBezierSpline>& CurveCache()
{
    // Built on first use, so curves can be fetched while other static objects are still being
    // initialised.
    static std::map<std::string, CBezierSpline> s_mCache;
    return s_mCache;
}
}

// Returns a copy, so a caller may change its curve without touching the cached one. Texts that
// differ by a single space are separate entries, and text that fails to parse is cached as an
// empty curve.
CBezierSpline CBezierSpline::FromCache(const std::string& strText)
{
    auto& mCache = CurveCache();
    auto it = mCache.find(strText);
    if (it == mCache.end())
        it = mCache.emplace(strText, CBezierSpline(strText)).first;
    return it->second;
}

std::size_t CBezierSpline::CacheSize()
{
    return CurveCache().size();
}

std::string MakeCurveText(float fMin, float fMax, float fVariance, const std::vector<SCurvePoint>& vPoints)
{
    std::ostringstream s;
    s.precision(9);
    // The order of words must match what the CBezierSpline constructor reads.
    s << "BezierSpline " << fMin << ' ' << fMax << ' ' << fVariance << " { " << vPoints.size();
    for (const SCurvePoint& p : vPoints)
        s << ' ' << p.m_fX << ' ' << p.m_fY << ' ' << p.m_fTangentX << ' ' << p.m_fTangentY << ' '
          << p.m_fTangentLength;
    s << " }";
    return s.str();
}

std::string MakeFlatCurveText(float fValue, float fVariance)
{
    // Equal limits cancel the height in Evaluate. The height of 1 still matters in
    // EvaluateVariance, where it lets the full variance through.
    return MakeCurveText(fValue, fValue, fVariance, { { 0.0f, 1.0f, 1.0f, 0.0f, 0.3f }, { 1.0f, 1.0f, 1.0f, 0.0f, 0.3f } });
}

// ---------------------------------------------------------------------------------------
// Random numbers

SRandomState g_sRandomState;

void ThrowNotInitialised()
{
    throw std::logic_error("Random number generator not initialised");
}

namespace
{
using treert_random::c_dScale;
using treert_random::c_nModulus;
using treert_random::Step;



// 16807^k mod (2^31 - 1) for k = 1..128.
const std::array<std::int64_t, 128>& Powers()
{
    static const std::array<std::int64_t, 128> s_aPowers = [] {
        std::array<std::int64_t, 128> a { };
        std::int64_t p = 1;
        // p stays below 2^31 and 16807 below 2^15, so the product fits easily in 64 bits.
        for (std::int64_t& v : a)
            v = p = p * 16807 % c_nModulus;
        return a;
    }();
    return s_aPowers;
}

// Fills the table with the 128 states that follow s, scaled, and leaves the last of them as the
// state from which Next continues.
void FillFrom(std::int32_t s)
{
    if (s >= 1 && s < c_nModulus)
    {
        // For states in [1, 2^31 - 2] a step is exactly s x 16807 mod (2^31 - 1), so the
        // k-th state is s x 16807^k mod (2^31 - 1): the entries do not wait on each other.
        const auto& aPowers = Powers();
        // x mod (2^31 - 1) for x below 2^62: fold the high bits onto the low ones twice.
        auto reduce = [](std::int64_t x) {
            // 2^31 leaves remainder 1, so the high bits can be added to the low ones: 2^31 + 4 has
            // low part 4 and high part 1, giving 5.
            x = (x & c_nModulus) + (x >> 31);
            x = (x & c_nModulus) + (x >> 31);
            return static_cast<std::int32_t>(x == c_nModulus ? 0 : x);
        };
        for (std::size_t k = 0; k < 128; ++k)
            g_sRandomState.m_afTable[k] = static_cast<float>(reduce(aPowers[k] * s) * c_dScale);
        // The modulus is prime, so this product never reduces to 0, the value that Next takes as
        // not initialised.
        g_sRandomState.m_dSeed = reduce(aPowers[127] * s);
        return;
    }
    // Zero, negative seeds and the modulus itself are outside the closed form and go through Step
    // one at a time.
    for (float& fEntry : g_sRandomState.m_afTable)
    {
        s = Step(s);
        fEntry = static_cast<float>(s * c_dScale);
    }
    g_sRandomState.m_dSeed = s;
}
}

CRandom::CRandom()
{
    if (!g_sRandomState.m_bSeeded)
        Reseed(-1);
}

void CRandom::SetFromDouble(double dSeed)
{
    // Written as a negation so that NaN is rejected too.
    if (!(dSeed < 1.0 && dSeed > 0.0))
        throw std::logic_error("Random number generator seed out of range (must be in (0, 1))");
    FillFrom(static_cast<std::int32_t>(dSeed * 2147483648.0));
}

void CRandom::SetFromInteger(int nSeed)
{
    // Does not touch m_bSeeded; Reseed sets that flag.
    FillFrom(nSeed);
}

void CRandom::Reseed(int nSeed)
{
    if (nSeed == -1)
    {
        // The seed is the smaller of a and the clock divided by the larger, so a of 12345 and a
        // clock of 1000000 give 0.012345. Once seeded, a comes from the generator, so repeated
        // calls within one second still differ.
        double a = 12345.0;
        if (g_sRandomState.m_bSeeded)
            a = std::trunc(static_cast<double>(Next()) * 2147483648.0);
        double t = static_cast<double>(std::time(nullptr));
        SetFromDouble(a > t ? t / a : a / t);
    }
    else
    {
        // The state after seeding is a function of the seed alone: growth reseeds with the
        // same value twice per branch, so the last one is kept.
        static SRandomState s_sLast;
        // Seeds are raised to at least 1, so 0 never matches and the first call computes the
        // state.
        static int s_nLastSeed = 0;
        int nValue = std::max(nSeed, 1);
        if (nValue != s_nLastSeed)
        {
            SetFromInteger(nValue);
            // Copied before anything is drawn, so a later call with the same seed restores the
            // fresh state and not a used one.
            s_sLast = g_sRandomState;
            s_nLastSeed = nValue;
        }
        else
        {
            g_sRandomState.m_dSeed = s_sLast.m_dSeed;
            g_sRandomState.m_afTable = s_sLast.m_afTable;
        }
    }
    g_sRandomState.m_bSeeded = true;
}
