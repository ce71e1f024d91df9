#pragma once
// The helicopter: body, main rotor and tail rotor as lists of mesh models, flown each frame by
// chains of PID controllers towards heading, speed and altitude targets that the autopilot or
// the keyboard sets, kept above the terrain and inside the world, drawn through the helicopter
// techniques of the effect.

#include "core/ForestConfig.h"
#include "math/Matrix.h"
#include "render/MeshModel.h"
#include "wind/PidController.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class CEffect;

// The forest's test of the helicopter's probe points against trees and meshes. pNew may be
// changed; pBounce is written on a hit. True when anything was hit.
class IHelicopterCollider
{
public:
    virtual ~IHelicopterCollider() = default;
    virtual bool CollideHelicopter(const double* pOld, double* pNew, const std::array<std::array<float, 3>, 6>& aProbes,
                                   float* pBounce, const float* pBounceIn, float fDistance) = 0;
};

class CHelicopter
{
public:
    static constexpr double c_dHeadingRate = 60.0;  // degrees per second
    static constexpr double c_dClimbRate = 97.5;    // feet per second
    static constexpr double c_dManualRate = 150.0;  // per second
    static constexpr double c_dGroundOffset = 23.64;

    enum EControl
    {
        CONTROL_LEFT,
        CONTROL_RIGHT,
        CONTROL_FASTER,
        CONTROL_SLOWER,
        CONTROL_CLIMB,
        CONTROL_DESCEND,
        CONTROL_COUNT
    };

    CHelicopter();
    CHelicopter(const CHelicopter&) = delete;
    CHelicopter& operator=(const CHelicopter&) = delete;

    // Loads the parts of the environment's helicopter record from the data directory and sets
    // the start state. False, with no helicopter, when the record has no body part.
    bool Load(const std::string& strDataDir, float fStartHeight, const SHelicopterData* pData);
    bool Load(const std::string& strDataDir, float fStartHeight)
    {
        return Load(strDataDir, fStartHeight, CForestConfig::HelicopterData());
    }
    bool IsLoaded() const { return m_bLoaded; }

    // One flight step. Frame times above 1 second count as 0. fWorldHalfSize bounds x and y.
    void Update(double dTime, double dFrameTime, double dWorldHalfSize, IHelicopterCollider* pCollider);
    void Render(CEffect* pEffect);

    // Keyboard control; the frame loop switches the autopilot off when a key is used.
    void SetControl(EControl eControl, bool bOn) { m_abControls[eControl] = bOn; }
    void SetAutopilot(bool bOn) { m_bAutopilot = bOn; }
    bool GetAutopilot() const { return m_bAutopilot; }

    // The director's manoeuvres: new random targets.
    void DrawHeadingTarget();
    void DrawSpeedTarget();
    void DrawAltitudeTarget();
    void DrawAllTargets();
    // The manoeuvre state back to flying on as now: targets = the present values.
    void ResetManoeuvres();

    const double* GetPosition() const { return m_adPosition; }
    double GetHeading() const { return m_dHeading; }
    double GetPitch() const { return m_dPitch; }
    double GetRoll() const { return m_dRoll; }
    double GetSpeed() const { return m_cSpeed2.m_dCurrent; }
    double GetRotorAngle() const { return m_dRotorAngle; }
    double GetClearance() const { return m_dClearance; }
    double GetHeadingTarget() const { return m_dHeadingTarget; }
    double GetSpeedTarget() const { return m_dSpeedTarget; }
    double GetAltitudeTarget() const { return m_dAltitudeTarget; }
    bool IsClimbing() const { return m_bClimbing; }
    const D3DXMATRIX& GetTransform() const { return m_mTransform; }
    const std::array<std::array<float, 3>, 6>& GetProbePoints() const { return m_aWorldProbes; }
    const std::vector<std::unique_ptr<CMeshModel>>& GetBodyModels() const { return m_vpBody; }

private:
    static double Random();
    static void Restart(CPidController& rController, double dValue);
    void ResetControllers();
    void StartControllers(double dAltitude);
    double TerrainHeight(double x, double y) const;
    void ComputeTransform();

    const SHelicopterData* m_pHelicopterData = nullptr;
    std::vector<std::unique_ptr<CMeshModel>> m_vpBody, m_vpRotor, m_vpTailRotor;
    bool m_bLoaded = false;

    double m_adPosition[3] = {0.0, 0.0, 0.0};
    double m_dHeading = 0.0, m_dPitch = 0.0, m_dRoll = 0.0;
    double m_dRotorAngle = 0.0;
    D3DXMATRIX m_mTransform;

    CPidController m_cAltitude, m_cAltitude2, m_cHeading, m_cHeading2, m_cSpeed, m_cSpeed2, m_cPitch, m_cRoll;
    bool m_bAutopilot = false;
    double m_dHeadingTarget = 0.0, m_dSpeedTarget = 50.0, m_dAltitudeTarget = 0.0;
    bool m_bClimbing = false;
    double m_dClearance = c_dGroundOffset;
    bool m_abControls[CONTROL_COUNT] = {};

    std::array<std::array<float, 3>, 6> m_aModelProbes{}, m_aWorldProbes{};
    float m_afBounce[3] = {0.0f, 0.0f, 0.0f};
    double m_dLastHitTime = 0.0;
    double m_dLastDistance = 0.0;
};
