#pragma once
// Wind objects. A CZephra turns a requested wind strength and direction into wind matrices
// (the whole tree bends, then vibrates) and leaf-angle matrices (leaf clusters rock and
// rustle while facing the camera). PID controllers chase targets set by random gusts,
// vibrations and leaf flicks whose rates and sizes follow the strength. The parameters come
// from a plain-text file of "Key=value" lines.

#include "wind/PidController.h"

#include <string>
#include <vector>

struct ZephraGains
{
    float p, i, d;
};

struct ZephraLowHigh
{
    float low, high;
};

struct ZephraMinMax
{
    float min, max;
};

// The parameter block. Each field's name is its key in the parameter file ("BendLowWind.p",
// "RockAngles.high", ...). Angles in degrees, frequencies in events per minute, durations in
// seconds, strengths as fractions of full wind.
struct ZephraParams
{
    int NumMatrices = 4;
    ZephraGains BendLowWind = {0.5f, 0.001f, 0.0f};
    ZephraGains BendHighWind = {0.5f, 0.001f, 0.0f};
    ZephraGains VibrationLowWind = {0.1f, 0.001f, 0.0f};
    ZephraGains VibrationHighWind = {0.9f, 0.25f, 0.0f};
    ZephraLowHigh VibrationFrequency = {0.5f, 1.3f};
    ZephraLowHigh VibrationAngles = {4.0f, 1.0f}; // shrinks as the wind rises
    float MaxBendAngle = 60.0f;
    float BranchStrengthExponent = 3.0f;
    ZephraMinMax GustStrength = {0.1f, 0.5f};
    ZephraMinMax GustDuration = {0.1f, 1.5f};
    float GustsPerMinute = 15.0f;
    ZephraGains GustResponsiveness = {0.75f, 0.15f, 0.0f};
    float LeafStrengthExponent = 5.0f;
    int NumLeafAngles = 6;
    ZephraGains RockLowWind = {0.1f, 0.01f, 0.0f};
    ZephraGains RustleLowWind = {0.1f, 0.001f, 0.0f};
    ZephraGains RockHighWind = {1.0f, 0.1f, 0.0f};
    ZephraGains RustleHighWind = {0.9f, 0.25f, 0.0f};
    ZephraLowHigh RockFrequency = {10.0f, 50.0f};
    ZephraLowHigh RustleFrequency = {30.0f, 200.0f};
    ZephraLowHigh RockAngles = {5.0f, 15.0f};
    ZephraLowHigh RustleAngles = {80.0f, 10.0f}; // shrinks as the wind rises
};
static_assert(sizeof(ZephraParams) == 49 * 4, "the parameter block is 49 fields of 4 bytes");

// One wind matrix and the controllers that drive it.
struct SZephraMatrixState
{
    float m_afMatrix[16];        // row-major, for row vectors
    float m_fHorizontalFactor;   // of the last direction given
    float m_fEffectiveStrength;  // at the last Advance
    float m_fBendAngle;          // degrees
    float m_fBendDirection;      // radians
    CPidController m_cBendAngle;
    CPidController m_cBendDirection;
    CPidController m_cVibrationX;
    CPidController m_cVibrationY;
};

// One rocking or rustling leaf angle: a controller and the slot its output goes to.
struct SZephraLeafController
{
    float* m_pOutput;
    CPidController m_cPid;
};

// The most wind matrices and leaf angles a program on this library can use (the demo's
// shaders take a handful). A caller refuses a file above them before BuildControllers,
// which would otherwise allocate whatever the file asks for.
constexpr int c_nZephraMaxMatrices = 1024;
constexpr int c_nZephraMaxLeafAngles = 1024;

// Empty when NumMatrices and NumLeafAngles are within the limits; otherwise a message that
// names the key, its value and the limit.
std::string CheckZephraCounts(const ZephraParams& sParams, int nMaxMatrices = c_nZephraMaxMatrices,
                              int nMaxLeafAngles = c_nZephraMaxLeafAngles);

class CZephra
{
public:
    CZephra();
    // A copy takes the parameters, times and texts and starts with fresh controllers.
    CZephra(const CZephra& cOther);
    CZephra& operator=(const CZephra& cOther);
    virtual ~CZephra() = default;

    // Reads a parameter file. True only if it opened and every line was understood; then
    // its values replace the parameters. Call BuildControllers afterwards.
    bool Load(const std::string& strPath);
    void SetParameters(const ZephraParams& sParams);
    void BuildControllers();
    void ResetControllers();

    // One step to time fTime (seconds) with the requested strength (0 to 1) and the wind
    // direction (any length). Returns the effective strength. Allocates nothing.
    float Advance(float fTime, float fStrength, float fDirX, float fDirY, float fDirZ);
    // pDirection: 3 floats, the unit vector toward the camera. Allocates nothing.
    void UpdateLeafAngleMatrices(const float* pDirection);

    const float* GetWindMatrix(int nIndex) const;
    const float* GetLeafAngleMatrix(int nIndex) const;

    const ZephraParams& GetParameters() const { return m_sParams; }
    int GetNumMatrices() const { return m_sParams.NumMatrices; }
    int GetNumLeafAngles() const { return m_sParams.NumLeafAngles; }
    const float* GetRockAngles() const { return m_vRockAngles.data(); }
    const float* GetRustleAngles() const { return m_vRustleAngles.data(); }
    float GetEffectiveStrength() const { return m_fEffectiveStrength; }
    const std::string& GetOpenFailure() const { return m_strOpenFailure; }
    const std::string& GetParseMessages() const { return m_strParseMessages; }
    float GetBlendWeight() const { return m_fBlendWeight; }
    void SetBlendWeight(float fWeight) { m_fBlendWeight = fWeight; }

    // The built state, for blends, tools and tests.
    int GetNumBuiltMatrices() const { return static_cast<int>(m_vMatrices.size()); }
    int GetNumBuiltLeafAngles() const { return static_cast<int>(m_vRockAngles.size()); }
    const SZephraMatrixState& GetMatrixState(int nIndex) const { return m_vMatrices[nIndex]; }
    const CPidController& GetRockController(int nIndex) const { return m_vRock[nIndex].m_cPid; }
    const CPidController& GetRustleController(int nIndex) const { return m_vRustle[nIndex].m_cPid; }
    const CPidController& GetGustController() const { return m_cGust; }
    float GetGustEnd() const { return m_fGustEnd; }
    float GetBendFactor() const { return m_fBendFactor; }
    float GetLeafFactor() const { return m_fLeafFactor; }

private:
    void CopyFrom(const CZephra& cOther);
    void TakeGustGains();
    void AdvanceLeafGroup(std::vector<SZephraLeafController>& vGroup, const ZephraLowHigh& sFrequency,
                          const ZephraLowHigh& sAngles, const ZephraGains& sLow,
                          const ZephraGains& sHigh);

    ZephraParams m_sParams;
    float m_fLastTime = 0.0f;
    float m_fEffectiveStrength = 0.0f;
    float m_fBendFactor = 0.0f;
    float m_fLeafFactor = 0.0f;
    float m_fDt = 0.0f;
    bool m_bFirstStep = true;
    // Set by the owner before blending; a weight never set counts fully.
    float m_fBlendWeight = 1.0f;
    float m_fGustEnd = 0.0f;
    CPidController m_cGust;
    std::string m_strOpenFailure;
    std::string m_strParseMessages;
    std::vector<SZephraMatrixState> m_vMatrices;
    std::vector<SZephraLeafController> m_vRock;
    std::vector<SZephraLeafController> m_vRustle;
    std::vector<float> m_vRockAngles;
    std::vector<float> m_vRustleAngles;
    std::vector<float> m_vLeafAngleMatrices; // 16 floats per leaf angle
};
