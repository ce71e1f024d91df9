#pragma once
// The six camera behaviours: the mouse-drag camera, the free-flying camera, and the orbit,
// fly-by, chase and roaming cameras of the automatic tour. They share one pose, so a newly
// chosen camera starts from where the last one left the view.

#include "math/Matrix.h"
#include "wind/PidController.h"

#include <array>
#include <memory>
#include <vector>

// What the cameras ask of the world around them; the application answers from the terrain
// and the forest.
class ICameraWorld
{
public:
    virtual ~ICameraWorld() = default;
    virtual float TerrainHeight(double x, double y) const = 0;
    // Whether objects may stand at (x, y): the roaming camera starts in such places.
    virtual bool TerrainAllowsObjects(double x, double y) const = 0;
    virtual float TerrainSide() const = 0;
    virtual float TallestTreeHeight() const = 0;
    // Moves vNew out of trees and meshes, refuses steps into the ground and holds the
    // camera inside the central 70 percent of the terrain; true when anything was hit.
    virtual bool CollideCamera(const std::array<double, 3>& vOld, std::array<double, 3>& vNew,
                               double dStepLength) = 0;
};

// The helicopter as the tour cameras follow it.
struct SCameraTarget
{
    std::array<double, 3> m_adPosition{0.0, 0.0, 0.0};
    double m_dHeading = 0.0; // degrees
    double m_dPitch = 0.0;
    double m_dRoll = 0.0;
};

// The one pose every camera changes.
struct SCameraPose
{
    double m_dHeading = 80.0; // degrees; the view runs along (cos, sin)
    double m_dPitch = -90.0;  // -90 level, towards -10 down, towards -170 up
    double m_dRoll = 0.0;
    std::array<double, 3> m_adPosition{0.0, 0.0, 0.0};
    double m_dForwardSpeed = 0.0;
    double m_dStrafeSpeed = 0.0;
    double m_dSpeedFactor = 1.0;
    bool m_bWalkMode = true;
    bool m_bFirstRoaming = true;
};

class CCamera
{
public:
    CCamera(ICameraWorld& cWorld, const SCameraTarget& sTarget);
    virtual ~CCamera() = default;

    virtual void Update(double dTime, double dElapsed, bool bTour);
    // A compass bearing: 0 along +y, growing clockwise.
    virtual double GetHeading() const { return 90.0 - Pose().m_dHeading; }
    virtual double GetPitch() const { return Pose().m_dPitch; }
    virtual const std::array<double, 3>& GetPosition() const { return Pose().m_adPosition; }
    virtual void SetPosition(double x, double y, double z);
    virtual void OnMouseButton(int nButton, int nUp, int x, int y);
    virtual void OnMouseMove(int x, int y);
    virtual void Activate(bool bReset);
    virtual double GetDuration() const { return 10.0; }
    virtual bool ToggleWalkMode();
    virtual bool CapturesMouse() const { return false; }
    virtual void MoveForward(double) {}
    virtual void Strafe(double) {}
    virtual void SetSpeedFactor(double) {}
    // The keys held, as axes from -1 to 1: the free camera's speeds follow them.
    virtual void SetMoveKeys(int, int) {}
    virtual void ClampAboveTerrain();

    D3DXMATRIX GetViewMatrix() const;

    static SCameraPose& Pose();
    // Back to the pose of program start (tests).
    static void ResetPose();
    // Turns the pose to look at a point.
    static void LookAt(const std::array<double, 3>& vPoint);

    int LastButton() const { return m_nLastButton; }

protected:
    void StoreButton(int nButton, int nUp, int x, int y);
    // Collision of the step from vOld to the pose's position, as the user-steered cameras use it.
    void CollideStep(const std::array<double, 3>& vOld);
    // How far below the helicopter to aim: dDrop, less when that would look too far off it.
    double AimDrop(double dDrop) const;

    ICameraWorld& m_cWorld;
    const SCameraTarget& m_sTarget;
    int m_nLastButton = 0;
    int m_nUp = 1;
    int m_nPressX = 0, m_nPressY = 0;
    int m_nDragX = 0, m_nDragY = 0;
    int m_nLastX = 0, m_nLastY = 0;
};

class CFreeCamera : public CCamera
{
public:
    using CCamera::CCamera;
    void Update(double dTime, double dElapsed, bool bTour) override;
    void OnMouseMove(int dx, int dy) override;
    double GetDuration() const override;
    bool CapturesMouse() const override { return true; }
    void MoveForward(double dAmount) override;
    void Strafe(double dAmount) override;
    void SetSpeedFactor(double dFactor) override;
    void SetMoveKeys(int nForward, int nStrafe) override;
    void Activate(bool bReset) override;

private:
    int m_nForwardKeys = 0;
    int m_nStrafeKeys = 0;
};

class COrbitCamera : public CCamera
{
public:
    COrbitCamera(ICameraWorld& cWorld, const SCameraTarget& sTarget);
    void Update(double dTime, double dElapsed, bool bTour) override;
    void OnMouseMove(int x, int y) override;
    void Activate(bool bReset) override;
    double GetDuration() const override;

    double Distance() const { return m_dDistance; }
    double OrbitSpeed() const { return m_dOrbitSpeed; }

private:
    double m_dYawOffset = 0.0;
    double m_dPitchOffset = 0.0;
    double m_dDistance = 200.0;
    double m_dOrbitSpeed = 0.0;
    CPidController m_cYaw, m_cPitch, m_cDistance;
};

class CFlyByCamera : public CCamera
{
public:
    using CCamera::CCamera;
    void Update(double dTime, double dElapsed, bool bTour) override;
    void OnMouseButton(int, int, int, int) override {}
    void OnMouseMove(int, int) override {}
    void Activate(bool bReset) override;
    double GetDuration() const override;
    bool CapturesMouse() const override { return true; }
};

class CChaseCamera : public CCamera
{
public:
    CChaseCamera(ICameraWorld& cWorld, const SCameraTarget& sTarget);
    void Update(double dTime, double dElapsed, bool bTour) override;
    void OnMouseMove(int, int) override {}
    void Activate(bool bReset) override;
    double GetDuration() const override;
    bool CapturesMouse() const override { return true; }

private:
    CPidController m_acAxes[3];
};

class CRoamingCamera : public CCamera
{
public:
    CRoamingCamera(ICameraWorld& cWorld, const SCameraTarget& sTarget, const std::array<float, 3>& afSun,
                   unsigned (*pfnSeed)());
    void Update(double dTime, double dElapsed, bool bTour) override;
    void OnMouseButton(int, int, int, int) override {}
    void OnMouseMove(int, int) override {}
    void Activate(bool bReset) override;
    double GetDuration() const override;
    bool CapturesMouse() const override { return true; }

    int ViewMode() const { return m_nViewMode; }
    int HeadingPlan() const { return m_nHeadingPlan; }
    bool Vertical() const { return m_bVertical; }

private:
    double ForestAhead(double x, double y, double dHeading) const;
    double ForestFacingTurn(double x, double y, double dHeading) const;

    const std::array<float, 3>& m_afSun;
    unsigned (*m_pfnSeed)();
    int m_nHeadingPlan = 1;
    int m_nViewMode = 0;
    bool m_bVertical = false;
    CPidController m_cHeading;
    double m_dForwardSpeed = 0.0;
    double m_dHeadingChangeRate = 0.0;
    double m_dFixedHeading = 0.0;
    double m_dFixedPitch = -90.0;
    double m_dHeadingDrift = 0.0, m_dPitchDrift = 0.0;
    double m_dHeadingDriftRate = 0.0, m_dPitchDriftRate = 0.0;
    double m_dVerticalSpeed = 0.0;
};

// The six cameras in their slots: 0 drag, 1 free, 2 orbit, 3 fly-by, 4 chase, 5 roaming.
std::vector<std::unique_ptr<CCamera>> CreateCameras(ICameraWorld& cWorld, const SCameraTarget& sTarget,
                                                    const std::array<float, 3>& afSun, unsigned (*pfnSeed)());
