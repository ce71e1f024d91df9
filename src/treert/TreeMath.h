#pragma once
// Math support of the tree runtime: vectors, a box region, 4x4 and 3x3 transforms, the
// curve type with its text form and lookup table, the fast approximate square root and
// the seeded generator whose exact sequence decides every tree's shape.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// Fast approximate square root: halves the exponent bits of v (v >= 0).
inline float FastSqrt(float fValue)
{
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(fValue) >> 1) + 0x1fc00000u);
}

class CVec3
{
public:
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr CVec3() = default;
    constexpr CVec3(float fX, float fY, float fZ) : x(fX), y(fY), z(fZ) { }

    float Dot(const CVec3& v) const { return x * v.x + y * v.y + z * v.z; }
    CVec3 Cross(const CVec3& v) const { return { y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x }; }
    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    // Unit vector; a zero (or NaN) vector stays as it is, an overflowing one gives zero.
    CVec3 Normalized() const
    {
        float fLength = Length();
        if (fLength > 0.0f && fLength <= 3.4028235e38f)
        {
            float fInverse = 1.0f / fLength;
            return { x * fInverse, y * fInverse, z * fInverse };
        }
        return fLength > 0.0f ? CVec3() : *this;
    }
    void Normalize() { *this = Normalized(); }
    // Angle to v in radians: arccos of the dot product clamped to [-1, 1] (unit vectors).
    float AngleBetween(const CVec3& v) const;
    // Approximate distance to v through FastSqrt.
    float FastDistance(const CVec3& v) const
    {
        float dx = x - v.x, dy = y - v.y, dz = z - v.z;
        return FastSqrt(dx * dx + dy * dy + dz * dz);
    }

    CVec3 operator+(const CVec3& v) const { return { x + v.x, y + v.y, z + v.z }; }
    CVec3 operator-(const CVec3& v) const { return { x - v.x, y - v.y, z - v.z }; }
    CVec3 operator*(float f) const { return { x * f, y * f, z * f }; }
    CVec3& operator+=(const CVec3& v) { x += v.x; y += v.y; z += v.z; return *this; }
    bool operator==(const CVec3&) const = default;
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

// General vector of one to five components.
class CVec
{
public:
    explicit CVec(int nDimension = 3);
    CVec(float fX, float fY);

    int Dimension() const { return m_nDimension; }
    float& operator[](int i) { return m_afData[i]; }
    float operator[](int i) const { return m_afData[i]; }
    float Length() const;
    void Normalize();
    CVec operator+(const CVec& v) const;
    CVec operator-(const CVec& v) const;
    CVec operator*(float f) const;

private:
    std::array<float, 5> m_afData { };
    int m_nDimension;
};

// Axis-aligned box; a new region is empty (minimum above maximum).
class CRegion
{
public:
    CVec3 m_cMin { 3.4028235e38f, 3.4028235e38f, 3.4028235e38f };
    CVec3 m_cMax { -3.4028235e38f, -3.4028235e38f, -3.4028235e38f };

    void Extend(const CVec3& v);
    void Extend(const CRegion& r);
};

// 4x4 row-major matrix for row vectors, translation in the last row.
class CTransform
{
public:
    std::array<std::array<float, 4>, 4> m_afData;

    CTransform();
    CTransform operator*(const CTransform& m) const;
    void Translate(float fX, float fY, float fZ);
    // Combines this = R x this; an unknown axis character is reported on stderr.
    void Rotate(float fAngle, char chAxis);
    // Point p as the row vector (x, y, z, 1) times this.
    CVec3 TransformPoint(const CVec3& v) const;
    // Direction (x, y, z, 0) times this.
    CVec3 TransformDirection(const CVec3& v) const;
};

// 3x3 row-major rotation.
class CRotTransform
{
public:
    std::array<std::array<float, 3>, 3> m_afData;

    CRotTransform();
    // Rows of this times columns of m.
    CRotTransform operator*(const CRotTransform& m) const
    {
        CRotTransform r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m_afData[i][j] = m_afData[i][0] * m.m_afData[0][j] + m_afData[i][1] * m.m_afData[1][j] +
                                   m_afData[i][2] * m.m_afData[2][j];
        return r;
    }
    CVec3 Row(int i) const { return { m_afData[i][0], m_afData[i][1], m_afData[i][2] }; }
    void SetRow(int i, const CVec3& v) { m_afData[i] = { v.x, v.y, v.z }; }
    // F applied to a column vector: (row0 . v, row1 . v, row2 . v).
    CVec3 ApplyColumn(const CVec3& v) const { return { Row(0).Dot(v), Row(1).Dot(v), Row(2).Dot(v) }; }

    // Each combining builder does this = R x this.
    void RotateX(float fAngle);
    void RotateY(float fAngle);
    void RotateZ(float fAngle);
    void RotateTwoAngles(float fA, float fB);
    void RotateAxis(float fAngle, const CVec3& cAxis);
    // Sets this = R for the axis-angle rotation.
    void SetAxisRotation(float fAngle, const CVec3& cAxis);
};

// Row vector times 3x3 matrix.
CVec3 operator*(const CVec3& v, const CRotTransform& m);

// Curve in the unit square, parsed from its text form and sampled into a 500-entry table.
class CBezierSpline
{
public:
    static constexpr int c_nTableSize = 500;

    CBezierSpline() = default;
    // Parses the text form; text not starting with the keyword gives an empty curve.
    explicit CBezierSpline(const std::string& strText);

    // Through the process-wide cache keyed by the exact text.
    static CBezierSpline FromCache(const std::string& strText);
    static std::size_t CacheSize();

    void AddPoint(const CVec& cPoint, CVec cDirection, float fLength);
    CVec PointAt(float fT) const;
    void BuildTable(int nCount = c_nTableSize);

    // Value at x in [0, 1] scaled to [min, max] plus noise; draws one random number
    // whenever the table exists.
    float Evaluate(float fX) const;
    // Noise of amplitude y(x) x variance; draws one random number whenever the table exists.
    float EvaluateVariance(float fX) const;

    const std::string& Text() const { return m_strText; }
    int PointCount() const { return static_cast<int>(m_vPoints.size()); }
    const std::vector<CVec>& Table() const { return m_vTable; }
    float m_fMin = 0.0f, m_fMax = 0.0f, m_fVariance = 0.0f;

private:
    std::string m_strText;
    std::vector<CVec> m_vPoints;
    std::vector<CVec> m_vDirections;
    std::vector<float> m_vLengths;
    std::vector<CVec> m_vPolygon;
    std::vector<CVec> m_vTable;
};

// One control point of a curve text.
struct SCurvePoint
{
    float m_fX, m_fY, m_fTangentX, m_fTangentY, m_fTangentLength;
};
// Text form of a curve, written with enough digits to read back the same floats.
std::string MakeCurveText(float fMin, float fMax, float fVariance, const std::vector<SCurvePoint>& vPoints);
// Curve that is y everywhere: two points with horizontal tangents.
std::string MakeFlatCurveText(float fValue, float fVariance = 0.0f);

// State of the one process-wide seeded generator (seed 0 = not initialised).
struct SRandomState
{
    double m_dSeed = 0.0;
    std::array<float, 128> m_afTable { };
    bool m_bSeeded = false;
};
// Constant-initialised, so usable from any static initialiser.
extern SRandomState g_sRandomState;
inline SRandomState& RandomState()
{
    return g_sRandomState;
}
[[noreturn]] void ThrowNotInitialised();

namespace treert_random
{
constexpr std::int32_t c_nModulus = 2147483647;
constexpr double c_dScale = 4.656613e-10;

// One Park-Miller step in 32-bit wrapping arithmetic.
inline std::int32_t Step(std::int32_t s)
{
    std::uint32_t uiProduct = 16807u * static_cast<std::uint32_t>(s);
    std::uint32_t uiCorrection = static_cast<std::uint32_t>(s / 127773) * static_cast<std::uint32_t>(c_nModulus);
    s = static_cast<std::int32_t>(uiProduct - uiCorrection);
    if (s <= 0)
        s += c_nModulus;
    return s;
}

inline double RawStep(SRandomState& r)
{
    std::int32_t s = Step(static_cast<std::int32_t>(r.m_dSeed));
    r.m_dSeed = s;
    return s * c_dScale;
}
}

// The runtime's view of its one process-wide seeded generator (Park-Miller minimal
// standard with a 128-entry shuffle).
class CRandom
{
public:
    // Seeds from the clock when the generator was never seeded.
    CRandom();
    // -1 seeds from the clock; any other value seeds from max(seed, 1).
    static void Reseed(int nSeed);
    static float GetUniform(float fMin, float fMax) { return fMin + Next() * (fMax - fMin); }
    // Next shuffled value in (0, 1).
    static float Next()
    {
        SRandomState& r = RandomState();
        if (r.m_dSeed == 0.0)
            ThrowNotInitialised();
        // The scale is a hair above 2^-31, so the largest states would index entry 128.
        int i = std::clamp(static_cast<int>(treert_random::RawStep(r) * 128.0), 0, 127);
        float fResult = r.m_afTable[i];
        r.m_afTable[i] = static_cast<float>(treert_random::RawStep(r));
        return fResult;
    }
    static void SetFromDouble(double dSeed);
    static void SetFromInteger(int nSeed);
};

// Truncation toward zero that saturates instead of overflowing (NaN gives 0).
int SafeTrunc(double dValue);
