/*
 * Computes where the viewer stands and looks for six cameras, and turns that into a view matrix.
 * The cameras share one static pose, so a switch carries on from where the last camera stood
 * unless the new one's Activate places it afresh. Input handlers change the pose, speeds or
 * controller targets; Update then moves the pose, and GetViewMatrix reads it. Activate must come
 * before the first Update after a switch, because it clears speeds and loads controllers with
 * starting values. Angles are in degrees and converted for each trigonometric call; a pitch of -90
 * is level, and lower values look up.
 */
#include "app/Camera.h"

#include "core/ForestConfig.h"
#include "core/ProcessRandom.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
constexpr double c_dDegreesPerRadian = 57.29578;
// Added to the terrain height wherever a camera must stay above the ground.
constexpr double c_dEyeHeight = 10.0;
// The orbit and chase cameras aim below the helicopter, but never more than 10 degrees off
// it: closer in, the fixed drop would push it out of the top of the 40-degree frame.
constexpr double c_dAimSlope = 0.1763270; // tan 10 degrees

double Rad(double dDegrees)
{
    return dDegrees / c_dDegreesPerRadian;
}

// A value in 0..1 from the process-wide generator.
double U()
{
    // Each call uses up one number of the shared sequence. Adding, removing or reordering calls
    // therefore changes every later random choice, even with the same seed.
    return ProcessRand() * (1.0 / 32767.0);
}

// Keeps the view within 80 degrees of level, -170 being steeply up and -10 steeply down, so it
// never reaches the vertical.
double ClampPitch(double dPitch)
{
    return std::clamp(dPitch, -170.0, -10.0);
}

// Puts the controller at rest: current equals target, so there is no error to work off, and the
// history is cleared so that nothing from an earlier use leaks into the next Step.
void ResetController(CPidController& c, double dValue)
{
    c.m_dCurrent = c.m_dTarget = dValue;
    c.m_dPrevError = c.m_dLastOutput = c.m_dIntegral = 0.0;
    c.m_bStarted = false;
}

double Distance(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The pitch that looks from p at q (the look-at rule).
double PitchTowards(const std::array<double, 3>& p, const std::array<double, 3>& q)
{
    // Something 10 ahead and 10 below gives atan2(-10, 10) = -45 degrees, so the pitch is 45 - 90
    // = -45, looking down. A level target gives -90. atan2 also copes with equal points and
    // returns 0.
    return -std::atan2(q[2] - p[2], std::hypot(q[0] - p[0], q[1] - p[1])) * c_dDegreesPerRadian - 90.0;
}
}

// ---------------------------------------------------------------------------------------
// The shared pose and camera 0, the mouse-drag camera.

SCameraPose& CCamera::Pose()
{
    // One pose for all camera objects; a reference taken by one method sees what any other camera
    // writes.
    static SCameraPose s_sPose;
    return s_sPose;
}

void CCamera::ResetPose()
{
    Pose() = SCameraPose();
}

// Measures from the pose to the target, so the position must be set before the call. With a drop
// of 20, a camera 50 away gets 0.176327 * 50 = 8.8, and from about 113 on it gets the full 20.
double CCamera::AimDrop(double dDrop) const
{
    const auto& h = m_sTarget.m_adPosition;
    const auto& c = Pose().m_adPosition;
    const double d = std::sqrt((h[0] - c[0]) * (h[0] - c[0]) + (h[1] - c[1]) * (h[1] - c[1]) +
                               (h[2] - c[2]) * (h[2] - c[2]));
    return std::min(dDrop, c_dAimSlope * d);
}

// Sets heading and pitch from the current position and leaves the roll alone. Callers therefore
// move the camera first and set any roll themselves.
void CCamera::LookAt(const std::array<double, 3>& v)
{
    SCameraPose& s = Pose();
    s.m_dHeading = std::atan2(v[1] - s.m_adPosition[1], v[0] - s.m_adPosition[0]) * c_dDegreesPerRadian;
    s.m_dPitch = PitchTowards(s.m_adPosition, v);
}

CCamera::CCamera(ICameraWorld& cWorld, const SCameraTarget& sTarget) : m_cWorld(cWorld), m_sTarget(sTarget)
{
}

D3DXMATRIX CCamera::GetViewMatrix() const
{
    // A world point is first moved by the camera, then turned about z, y and x.
    const SCameraPose& s = Pose();
    D3DXMATRIX mTranslate, mZ, mY, mX, m;
    D3DXMatrixTranslation(&mTranslate, static_cast<float>(-s.m_adPosition[0]), static_cast<float>(-s.m_adPosition[1]),
                          static_cast<float>(-s.m_adPosition[2]));
    // Turns the heading onto +y: a heading of 90 already points there and needs no turn.
    D3DXMatrixRotationZ(&mZ, static_cast<float>(Rad(90.0 - s.m_dHeading)));
    D3DXMatrixRotationY(&mY, static_cast<float>(Rad(s.m_dRoll)));
    // After the turn about z the view runs along +y. A level pitch of -90 then carries +y to -z,
    // the forward axis of a right-handed view, and world z to up.
    D3DXMatrixRotationX(&mX, static_cast<float>(Rad(s.m_dPitch)));
    // D3DX multiplies row vectors, so the matrix on the left acts first: move, then z, y and x.
    D3DXMatrixMultiply(&m, &mTranslate, &mZ);
    D3DXMatrixMultiply(&m, &m, &mY);
    D3DXMatrixMultiply(&m, &m, &mX);
    return m;
}

void CCamera::SetPosition(double x, double y, double z)
{
    Pose().m_adPosition = {x, y, z};
}

// nUp is 0 for a press. The button number is kept after a release, which is what lets Update go on
// gliding.
void CCamera::StoreButton(int nButton, int nUp, int x, int y)
{
    m_nLastButton = nButton;
    m_nUp = nUp;
    if (nUp == 0)
    {
        // A press starts a new drag from zero and stops any glide left from the one before.
        // Setting the last point as well keeps the first move from jumping by the distance since
        // the previous drag.
        m_nDragX = m_nDragY = 0;
        m_nLastX = x;
        m_nLastY = y;
    }
    // Taken on a release too, so moves after it measure their offset from the release point.
    m_nPressX = x;
    m_nPressY = y;
}

void CCamera::OnMouseButton(int nButton, int nUp, int x, int y)
{
    StoreButton(nButton, nUp, x, y);
}

// Works with two distances: the offset from the press, which Update uses as a speed, and the step
// since the last move, which turns or lifts the camera here.
void CCamera::OnMouseMove(int x, int y)
{
    SCameraPose& s = Pose();
    m_nDragX = x - m_nPressX;
    m_nDragY = y - m_nPressY;
    // Button 1 turns, 2 tilts, 3 lifts. Ten pixels to the right with button 1 change the heading
    // by -1.5 degrees. Lifting is left out in walk mode, where Update sets the height from the
    // ground.
    if (m_nLastButton == 1)
        s.m_dHeading -= (x - m_nLastX) * 0.15;
    else if (m_nLastButton == 2)
        s.m_dPitch += (y - m_nLastY) * 0.15;
    else if (m_nLastButton == 3 && !s.m_bWalkMode)
        s.m_adPosition[2] -= (y - m_nLastY) * 0.7;
    m_nLastX = x;
    m_nLastY = y;
    s.m_dPitch = ClampPitch(s.m_dPitch);
    ClampAboveTerrain();
}

void CCamera::Update(double, double dElapsed, bool)
{
    // The camera keeps the last drag offset after the release, so it glides on until the
    // next press.
    if (m_nLastButton != 1)
        return;
    SCameraPose& s = Pose();
    const std::array<double, 3> vOld = s.m_adPosition;
    // The vertical drag acts as a speed: an offset of 100 for 0.02 seconds gives a step of 0.4
    // against the heading, and a negative offset moves forward.
    const double dStep = m_nDragY * dElapsed * 0.2;
    s.m_adPosition[0] -= std::cos(Rad(s.m_dHeading)) * dStep;
    s.m_adPosition[1] -= std::sin(Rad(s.m_dHeading)) * dStep;
    if (s.m_bWalkMode)
        s.m_adPosition[2] = m_cWorld.TerrainHeight(s.m_adPosition[0], s.m_adPosition[1]) + c_dEyeHeight;
    ClampAboveTerrain();
    // Runs last, on the position after walk mode and the terrain clamp, so the collision answer is
    // the one that stands.
    CollideStep(vOld);
}

// Gives the world the old and the wanted position with the distance between them, and stores what
// CollideCamera leaves in vNew. vOld must be taken before the step, or the distance is zero.
void CCamera::CollideStep(const std::array<double, 3>& vOld)
{
    SCameraPose& s = Pose();
    std::array<double, 3> vNew = s.m_adPosition;
    m_cWorld.CollideCamera(vOld, vNew, Distance(vOld, vNew));
    s.m_adPosition = vNew;
}

// Keeps position, heading and pitch, so the view does not jump, but drops the roll the chase
// camera may have left and any speeds in the shared pose.
void CCamera::Activate(bool)
{
    SCameraPose& s = Pose();
    s.m_dRoll = 0.0;
    s.m_dForwardSpeed = s.m_dStrafeSpeed = 0.0;
    ClampAboveTerrain();
}

bool CCamera::ToggleWalkMode()
{
    SCameraPose& s = Pose();
    s.m_bWalkMode = !s.m_bWalkMode;
    return s.m_bWalkMode;
}

// Only ever raises the camera; one that is high enough stays as it is. x and y must be final,
// since the ground is sampled beneath them.
void CCamera::ClampAboveTerrain()
{
    SCameraPose& s = Pose();
    s.m_adPosition[2] =
        std::max(s.m_adPosition[2], m_cWorld.TerrainHeight(s.m_adPosition[0], s.m_adPosition[1]) + c_dEyeHeight);
}

// ---------------------------------------------------------------------------------------
// Camera 1, free flight with keyboard and mouse look.

double CFreeCamera::GetDuration() const
{
    return 3.0 + 4.0 * U();
}

// The speed factor is both the scale and the limit. With a factor of 1.5, an amount of 1 takes the
// speed from 0 to 1.5, and a further 1 leaves it there.
void CFreeCamera::MoveForward(double dAmount)
{
    SCameraPose& s = Pose();
    s.m_dForwardSpeed = std::clamp(s.m_dForwardSpeed + s.m_dSpeedFactor * dAmount, -s.m_dSpeedFactor, s.m_dSpeedFactor);
}

void CFreeCamera::Strafe(double dAmount)
{
    SCameraPose& s = Pose();
    s.m_dStrafeSpeed = std::clamp(s.m_dStrafeSpeed + s.m_dSpeedFactor * dAmount, -s.m_dSpeedFactor, s.m_dSpeedFactor);
}

// The factor must not be negative, since the clamps use -factor and factor as their low and high
// ends. It is stored first because both calls below read it. With factor 2 and speed 1, the sum is
// 1 + 2 * 2 = 5, held at 2; a camera standing still stays still.
void CFreeCamera::SetSpeedFactor(double dFactor)
{
    SCameraPose& s = Pose();
    s.m_dSpeedFactor = dFactor;
    MoveForward(dFactor * s.m_dForwardSpeed);
    Strafe(dFactor * s.m_dStrafeSpeed);
}

void CFreeCamera::SetMoveKeys(int nForward, int nStrafe)
{
    // Speeds follow the keys held, so a release after a camera change cannot reverse them.
    m_nForwardKeys = std::clamp(nForward, -1, 1);
    // The keys are remembered and not just turned into speeds, so that Activate can apply them
    // again.
    m_nStrafeKeys = std::clamp(nStrafe, -1, 1);
    SCameraPose& s = Pose();
    s.m_dForwardSpeed = m_nForwardKeys * s.m_dSpeedFactor;
    s.m_dStrafeSpeed = m_nStrafeKeys * s.m_dSpeedFactor;
}

// The base class zeroes the speeds, so the held keys are applied after it; the other order would
// stop a camera whose key is still down.
void CFreeCamera::Activate(bool bReset)
{
    CCamera::Activate(bReset);
    SetMoveKeys(m_nForwardKeys, m_nStrafeKeys);
}

void CFreeCamera::Update(double, double dElapsed, bool)
{
    SCameraPose& s = Pose();
    const std::array<double, 3> vOld = s.m_adPosition;
    // Elevation from the pitch: -90 gives 0 and -120 gives 30 degrees up, so moving forward with
    // the view raised also climbs.
    const double e = Rad(-(s.m_dPitch + 90.0));
    const double c = 30.0 * dElapsed;
    const double h = Rad(s.m_dHeading);
    s.m_adPosition[0] += std::cos(h) * std::cos(e) * c * s.m_dForwardSpeed;
    s.m_adPosition[1] += std::sin(h) * std::cos(e) * c * s.m_dForwardSpeed;
    s.m_adPosition[2] += std::sin(e) * c * s.m_dForwardSpeed;
    // A positive strafe speed moves against heading + 90, which is to the right. It is slower than
    // forward motion by 0.6 and never changes the height.
    s.m_adPosition[0] -= std::cos(h + Rad(90.0)) * c * s.m_dStrafeSpeed * 0.6;
    s.m_adPosition[1] -= std::sin(h + Rad(90.0)) * c * s.m_dStrafeSpeed * 0.6;
    if (s.m_bWalkMode)
    {
        // The eye settles towards 10 feet above the ground, never below it.
        const double g = m_cWorld.TerrainHeight(s.m_adPosition[0], s.m_adPosition[1]) + c_dEyeHeight;
        // Each update keeps 80 percent of the gap: 10 above the eye height becomes 8, then 6.4.
        // The clamp below lifts an eye that is still under it at once.
        s.m_adPosition[2] = g + (s.m_adPosition[2] - g) * 0.8;
    }
    ClampAboveTerrain();
    CollideStep(vOld);
}

// Takes offsets, unlike the base class, whose parameters are positions.
void CFreeCamera::OnMouseMove(int dx, int dy)
{
    SCameraPose& s = Pose();
    s.m_dHeading -= dx * 0.15;
    s.m_dPitch = ClampPitch(s.m_dPitch + dy * 0.15);
}

// ---------------------------------------------------------------------------------------
// Camera 2, orbiting the helicopter.

COrbitCamera::COrbitCamera(ICameraWorld& cWorld, const SCameraTarget& sTarget) : CCamera(cWorld, sTarget)
{
    // Yaw, pitch and distance are eased separately, with equal gains. The mouse moves their
    // targets and Update steps them, so the camera follows a drag with a lag.
    for (CPidController* p : {&m_cYaw, &m_cPitch, &m_cDistance})
        p->SetGains(1.75, 0.001, 0.0);
    ResetController(m_cYaw, 0.0);
    ResetController(m_cPitch, 0.0);
    ResetController(m_cDistance, 200.0);
}

double COrbitCamera::GetDuration() const
{
    return 5.0 + 4.0 * U();
}

void COrbitCamera::Update(double dTime, double dElapsed, bool bTour)
{
    // Yaw is relative to the target's heading, so at 0 the camera stays behind it as it turns.
    double a = m_cYaw.Step(dTime, dElapsed) + m_sTarget.m_dHeading;
    double b = m_cPitch.Step(dTime, dElapsed);
    // The orbit angle is the speed times dTime itself, not a running sum, so it depends on the
    // time the caller passes.
    if (bTour)
        a += dTime * m_dOrbitSpeed;
    // Stops short of straight above or below, where the horizontal distance would vanish and the
    // heading lose its meaning.
    b = std::clamp(b, -80.0, 80.0);
    const double r = m_cDistance.Step(dTime, dElapsed);
    const auto& h = m_sTarget.m_adPosition;
    // With r = 100, b = 30 and a = 0 the camera is 86.6 behind and 50 - 20 = 30 above the target.
    // The 20 matches the aim drop, so from far enough away b = 0 gives a level view.
    SetPosition(h[0] - r * std::cos(Rad(b)) * std::cos(Rad(a)), h[1] - r * std::cos(Rad(b)) * std::sin(Rad(a)),
                r * std::sin(Rad(b)) + h[2] - 20.0);
    ClampAboveTerrain();
    ClampAboveTerrain();
    // Aimed after the clamp, because both the direction and AimDrop depend on the final position.
    LookAt({h[0], h[1], h[2] - AimDrop(20.0)});
}

// Changes the offsets and hands them to the controllers as targets; the pose itself moves in
// Update. Button 1 turns around the target and button 3 changes the distance, held between 20 and
// 500.
void COrbitCamera::OnMouseMove(int x, int y)
{
    m_nDragX = x - m_nPressX;
    m_nDragY = y - m_nPressY;
    if (m_nLastButton == 1)
    {
        m_dYawOffset -= (x - m_nLastX) * 0.15;
        m_dPitchOffset += (y - m_nLastY) * 0.15;
    }
    else if (m_nLastButton == 3)
        m_dDistance -= (y - m_nLastY) * 0.2;
    m_dDistance = std::clamp(m_dDistance, 20.0, 500.0);
    m_cYaw.m_dTarget = m_dYawOffset;
    m_cPitch.m_dTarget = m_dPitchOffset;
    m_cDistance.m_dTarget = m_dDistance;
    m_nLastX = x;
    m_nLastY = y;
}

void COrbitCamera::Activate(bool bReset)
{
    // A reset draws a new place: any yaw, a pitch from -20 to 65 and a distance from 60 to 120.
    // Otherwise the view left by the last drag is used again.
    if (bReset)
    {
        m_dYawOffset = 360.0 * U();
        m_dPitchOffset = 85.0 * U() - 20.0;
        m_dDistance = 60.0 * (U() + 1.0);
    }
    // The controllers start at their targets, so the camera appears in place and does not swing in
    // from an old orbit.
    ResetController(m_cYaw, m_dYawOffset);
    ResetController(m_cPitch, m_dPitchOffset);
    ResetController(m_cDistance, m_dDistance);
    m_dOrbitSpeed = 40.0 * U() - 20.0;
    Pose().m_dRoll = 0.0;
    // With no time elapsed, this sets the shared pose right away, before the first regular update.
    Update(0.0, 0.0, false);
}

// ---------------------------------------------------------------------------------------
// Camera 3, standing ahead of the helicopter and watching it pass.

double CFlyByCamera::GetDuration() const
{
    return 5.0 + 4.0 * U();
}

void CFlyByCamera::Activate(bool)
{
    const auto& h = m_sTarget.m_adPosition;
    // The place is 300 to 1000 away, up to 40 degrees to either side of the course, and 10 to 60
    // above its ground.
    const double d = 700.0 * U() + 300.0;
    const double dOff = 80.0 * U() - 40.0;
    const double dRaise = 50.0 * U() + 10.0;
    // A hill or the crowns between the place and the helicopter would hide it all the way:
    // the place stands higher, as far as 400 feet above the ground, until the view to it is
    // clear; where no height clears, the same place on the other side of its course is tried.
    const double dCrowns = m_cWorld.TallestTreeHeight();
    auto standAt = [&](double dAngle, bool bOnlyClear) -> std::optional<std::array<double, 3>>
    {
        const double x = h[0] + d * std::cos(Rad(dAngle)), y = h[1] + d * std::sin(Rad(dAngle));
        const double g = m_cWorld.TerrainHeight(x, y);
        double z = g + dRaise;
        if (z >= h[2])
            z = g + 70.0;
        auto blocked = [&](double dZ)
        {
            // Samples the line of sight from a tenth of the way to just short of nine tenths, so
            // the ground right at either end does not count as an obstacle.
            for (double t = 0.1; t < 0.9; t += 0.05)
            {
                const double px = x + (h[0] - x) * t, py = y + (h[1] - y) * t;
                // Where objects may stand, the tallest tree is assumed at every sample, which may
                // reject a clear view but does not miss a crown at the sampled points.
                const double dClear = m_cWorld.TerrainAllowsObjects(px, py) ? dCrowns : 5.0;
                // With the eye at 100 and the helicopter at 200, the line is at 150 halfway.
                // Ground at 80 with crowns of 60 reaches 140 and is clear; crowns of 80 would
                // block it.
                if (m_cWorld.TerrainHeight(px, py) + dClear > dZ + (h[2] - dZ) * t)
                    return true;
            }
            return false;
        };
        // Climbs in steps of 10, so the lowest clear height wins.
        for (double dHigher = z; dHigher <= g + 400.0; dHigher += 10.0)
            if (!blocked(dHigher))
                return std::array<double, 3>{x, y, dHigher};
        if (bOnlyClear)
            return std::nullopt;
        return std::array<double, 3>{x, y, z};
    };
    std::optional<std::array<double, 3>> p = standAt(m_sTarget.m_dHeading + dOff, true);
    if (!p)
        p = standAt(m_sTarget.m_dHeading - dOff, true);
    // Neither side is clear: the first place is taken as it is. With false, standAt always returns
    // a value, so p can be dereferenced below.
    if (!p)
        p = standAt(m_sTarget.m_dHeading + dOff, false);
    SetPosition((*p)[0], (*p)[1], (*p)[2]);
    LookAt(h);
    Pose().m_dRoll = 0.0;
    Update(0.0, 0.0, false);
}

// The position stays where Activate put it; just the view turns to follow.
void CFlyByCamera::Update(double, double, bool)
{
    LookAt(m_sTarget.m_adPosition);
}

// ---------------------------------------------------------------------------------------
// Camera 4, following the helicopter from behind.

CChaseCamera::CChaseCamera(ICameraWorld& cWorld, const SCameraTarget& sTarget) : CCamera(cWorld, sTarget)
{
    // Purely proportional: each axis closes in on its target without building up or reacting to
    // past error.
    for (CPidController& c : m_acAxes)
        c.SetGains(2.0, 0.0, 0.0);
}

double CChaseCamera::GetDuration() const
{
    return 5.0 + 4.0 * U();
}

// Starts at a random point 125 to 2500 from the target, and the controllers start there too, so
// Update then flies the camera in towards its place behind the helicopter.
void CChaseCamera::Activate(bool)
{
    const auto& h = m_sTarget.m_adPosition;
    const double e = Rad(60.0 * U() - 30.0 - m_sTarget.m_dPitch);
    const double d = 2375.0 * U() + 125.0;
    const double az = Rad(360.0 * U());
    std::array<double, 3> p = {h[0] - d * std::cos(e) * std::cos(az), h[1] - d * std::cos(e) * std::sin(az),
                               h[2] + d * std::sin(e)};
    // Raised before the controllers are loaded, so they start from the same height as the pose.
    p[2] = std::max(p[2], m_cWorld.TerrainHeight(p[0], p[1]) + c_dEyeHeight);
    for (int i = 0; i < 3; ++i)
        ResetController(m_acAxes[i], p[i]);
    Pose().m_adPosition = p;
    LookAt(h);
    Pose().m_dRoll = m_sTarget.m_dRoll;
}

void CChaseCamera::Update(double dTime, double dElapsed, bool)
{
    const auto& h = m_sTarget.m_adPosition;
    const double e = Rad(-m_sTarget.m_dPitch), H = Rad(m_sTarget.m_dHeading);
    // The wanted place is 125 behind the target along its own axis. At heading 0 and pitch 0 that
    // is (h[0] - 125, h[1], h[2]); a pitch of -10 raises it by 125 * sin 10 = 21.7.
    m_acAxes[0].m_dTarget = h[0] - 125.0 * std::cos(e) * std::cos(H);
    m_acAxes[1].m_dTarget = h[1] - 125.0 * std::cos(e) * std::sin(H);
    m_acAxes[2].m_dTarget = h[2] + 125.0 * std::sin(e);
    std::array<double, 3> p;
    for (int i = 0; i < 3; ++i)
        p[i] = m_acAxes[i].Step(dTime, dElapsed);
    Pose().m_adPosition = p;
    ClampAboveTerrain();
    ClampAboveTerrain();
    // At a distance of 125 the slope limit allows a drop of 22, so the full 50 applies only from
    // about 284 on.
    LookAt({h[0], h[1], h[2] - AimDrop(50.0)});
    Pose().m_dRoll = m_sTarget.m_dRoll;
}

// ---------------------------------------------------------------------------------------
// Camera 5, roaming over the terrain with a randomly chosen way of looking.

// How much of the ground ahead of (x, y) along a heading is forest the eye can see: points
// out to 400 feet in a 30-degree wedge count one each where objects may stand, and minus
// one where the ground rises more than 12 degrees above the eye (a slope filling the view).
double CRoamingCamera::ForestAhead(double x, double y, double dHeading) const
{
    const double dEye = m_cWorld.TerrainHeight(x, y) + c_dEyeHeight;
    // A point 400 away counts as too steep when its ground is more than 85 above the eye, one 40
    // away at 8.5.
    const double dRise = std::tan(Rad(12.0));
    double dScore = 0.0;
    // Three directions with ten distances each: the score runs from -30 to 30. Open, level ground
    // adds nothing.
    for (double dSide : {-15.0, 0.0, 15.0})
        for (double d = 40.0; d <= 400.0; d += 40.0)
        {
            const double px = x + d * std::cos(Rad(dHeading + dSide)), py = y + d * std::sin(Rad(dHeading + dSide));
            if (m_cWorld.TerrainHeight(px, py) > dEye + d * dRise)
                dScore -= 1.0;
            else if (m_cWorld.TerrainAllowsObjects(px, py))
                dScore += 1.0;
        }
    return dScore;
}

// The turn, in steps of 45 degrees, that makes the drawn heading look into the forest; none
// when the heading already sees nearly as much as the best turn (no extra random draws).
double CRoamingCamera::ForestFacingTurn(double x, double y, double dHeading) const
{
    const double dKept = ForestAhead(x, y, dHeading);
    double dBest = dKept, dTurn = 0.0;
    for (int i = 1; i < 8; ++i)
    {
        const double dScore = ForestAhead(x, y, dHeading + 45.0 * i);
        // A strict comparison, so among equal scores the first turn tried stays.
        if (dScore > dBest)
        {
            dBest = dScore;
            dTurn = 45.0 * i;
        }
    }
    // A lead of up to 3 points is not worth a turn: 20 against 23 keeps the heading, 19 against 23
    // turns it.
    return dKept >= dBest - 3.0 ? 0.0 : dTurn;
}

CRoamingCamera::CRoamingCamera(ICameraWorld& cWorld, const SCameraTarget& sTarget, const std::array<float, 3>& afSun,
                               unsigned (*pfnSeed)())
    : CCamera(cWorld, sTarget), m_afSun(afSun), m_pfnSeed(pfnSeed)
{
    // Much lower gains than the other cameras have, so heading changes are slow, wide turns.
    m_cHeading.SetGains(0.01, 0.001, 0.0);
}

double CRoamingCamera::GetDuration() const
{
    return 7.0 + 8.0 * U();
}

void CRoamingCamera::Activate(bool)
{
    SCameraPose& s = Pose();
    const bool bFirst = s.m_bFirstRoaming;
    // The first roam after a pose reset seeds the generator and uses a fixed plan, so its course
    // depends on the seed alone for its random part. A null seed function means seed 0. Seeding
    // affects every later user of the process-wide generator.
    if (bFirst)
    {
        ProcessSrand(m_pfnSeed ? m_pfnSeed() : 0u);
        m_nHeadingPlan = 1;
        m_nViewMode = 0;
        m_bVertical = false;
    }
    else
    {
        m_nHeadingPlan = ProcessRand() % 3;
        // Watching the helicopter comes up about 40 percent of the time: 25 directly, plus a fifth
        // of the other 75. The remaining modes get about 15 each, and mode 3 falls back to 1 when
        // looking at the sun is switched off.
        m_nViewMode = 100.0 * U() < 25.0 ? 2 : ProcessRand() % 5;
        m_bVertical = 100.0 * U() < 35.0;
        if (m_nViewMode == 3 && !CForestConfig::LookAtSun())
            m_nViewMode = 1;
    }

    // Start point: near the helicopter to watch it, else a place where objects may stand.
    const double S = m_cWorld.TerrainSide();
    double x = 0.0, y = 0.0;
    // The second test draws a random number only in mode 2. In 85 percent of those cases the start
    // is within 300 of the helicopter on each axis.
    if (m_nViewMode == 2 && 100.0 * U() < 85.0)
    {
        x = m_sTarget.m_adPosition[0] + 600.0 * U() - 300.0;
        y = m_sTarget.m_adPosition[1] + 600.0 * U() - 300.0;
    }
    else
    {
        // Tries a bounded number of places, so a terrain that allows objects nowhere cannot hang
        // the program; the last place tried is then used.
        for (int i = 0; i < 1001; ++i)
        {
            x = (U() - 0.5) * 0.7 * S;
            y = (U() - 0.5) * 0.7 * S;
            if (m_cWorld.TerrainAllowsObjects(x, y))
                break;
        }
    }
    // Needed for a start near the helicopter, which may be close to the edge. Update holds the
    // camera to the same limits.
    x = std::clamp(x, -0.35 * S, 0.35 * S);
    y = std::clamp(y, -0.35 * S, 0.35 * S);
    const double g = m_cWorld.TerrainHeight(x, y);
    s.m_adPosition[0] = x;
    s.m_adPosition[1] = y;
    if (g + c_dEyeHeight > s.m_adPosition[2])
        s.m_adPosition[2] = g + c_dEyeHeight;

    ResetController(m_cHeading, 360.0 * U());
    m_dForwardSpeed = 40.0 * U();
    if (m_nHeadingPlan == 1)
    {
        // Moves the target and not the current value, so the camera starts out already turning
        // gently, by up to 30 degrees either way.
        m_cHeading.m_dTarget += 60.0 * U() - 30.0;
        m_dHeadingChangeRate = 0.8 * U() + 0.2;
    }
    if (m_nViewMode == 1)
    {
        m_dFixedHeading = 360.0 * U();
        // From level (-90) to 30 degrees up (-120).
        m_dFixedPitch = 30.0 * U() - 120.0;
    }
    // A walk at eye height starts looking into the forest, not at a bare slope.
    if (m_nViewMode == 0 || m_nViewMode == 4)
    {
        const double dTurn = ForestFacingTurn(x, y, m_cHeading.m_dCurrent);
        // Current and target move together; changing the target alone would make the camera swing
        // slowly through the whole turn.
        m_cHeading.m_dCurrent += dTurn;
        m_cHeading.m_dTarget += dTurn;
    }
    else if (m_nViewMode == 1)
        m_dFixedHeading += ForestFacingTurn(x, y, m_dFixedHeading);
    m_dHeadingDrift = m_dPitchDrift = 0.0;
    m_dHeadingDriftRate = 8.0 * U() - 4.0;
    m_dPitchDriftRate = 2.0 * U() - 1.0;
    m_dVerticalSpeed = 16.0 * U() - 8.0;
    if (m_dVerticalSpeed < 0.0 && (m_nViewMode == 3 || (m_nViewMode == 1 && s.m_dPitch < -110.0)))
        m_dVerticalSpeed = -m_dVerticalSpeed;

    // A camera that will sink starts up to 1.5 tree heights above the ground. Its fixed pitch is
    // held to at most 10 degrees up, and the pitch drift is made positive so that the view tilts
    // down during the descent.
    if (m_bVertical && m_dVerticalSpeed < 0.0 && !bFirst)
    {
        s.m_adPosition[2] = g + U() * 1.5 * m_cWorld.TallestTreeHeight();
        m_dFixedPitch = std::max(m_dFixedPitch, -100.0);
        if (m_dPitchDriftRate < 0.0)
            m_dPitchDriftRate = -m_dPitchDriftRate;
    }
    else if (!(m_bVertical && m_dVerticalSpeed == 0.0))
        s.m_adPosition[2] = g + c_dEyeHeight;
    ClampAboveTerrain();
    s.m_dRoll = 0.0;
    // Kept in the shared pose, so it is ResetPose that brings the initial value back.
    s.m_bFirstRoaming = false;
}

void CRoamingCamera::Update(double dTime, double dElapsed, bool)
{
    // After a stall of more than a second this update does not move the camera, so it cannot leap
    // across the terrain.
    if (dElapsed > 1.0)
        dElapsed = 0.0;
    SCameraPose& s = Pose();
    const double h = m_cHeading.Step(dTime, dElapsed);
    // Sets the base view, along the walking direction and level; the switch below replaces it as
    // the mode requires.
    s.m_dHeading = h;
    s.m_dPitch = -90.0;
    s.m_adPosition[0] += std::cos(Rad(h)) * dElapsed * m_dForwardSpeed;
    s.m_adPosition[1] += std::sin(Rad(h)) * dElapsed * m_dForwardSpeed;
    // The roaming camera has no collision: it is held inside the central 70 percent.
    const double e = 0.35 * m_cWorld.TerrainSide();
    s.m_adPosition[0] = std::clamp(s.m_adPosition[0], -e, e);
    s.m_adPosition[1] = std::clamp(s.m_adPosition[1], -e, e);
    if (m_bVertical)
    {
        ClampAboveTerrain();
        s.m_adPosition[2] += dElapsed * m_dVerticalSpeed;
    }
    else
    {
        const double g = m_cWorld.TerrainHeight(s.m_adPosition[0], s.m_adPosition[1]) + c_dEyeHeight;
        s.m_adPosition[2] = g + (s.m_adPosition[2] - g) * 0.8;
    }
    // Easing alone lags behind a rising slope: never below the eye height.
    ClampAboveTerrain();

    switch (m_nViewMode)
    {
    case 2: LookAt(m_sTarget.m_adPosition); break;
    case 3:
        // Adding the vector to the camera's own position makes the view depend on its direction
        // alone, as if the sun were infinitely far.
        LookAt({s.m_adPosition[0] + m_afSun[0], s.m_adPosition[1] + m_afSun[1], s.m_adPosition[2] + m_afSun[2]});
        break;
    case 1:
        s.m_dHeading = m_dFixedHeading;
        s.m_dPitch = m_dFixedPitch;
        break;
    // Modes 0 and 4 look along the walk, 10 degrees up.
    default: s.m_dPitch = -100.0; break;
    }
    // The drift is summed in members, because the pose's heading and pitch are computed anew in
    // each update and a drift added there would be lost.
    m_dHeadingDrift += dElapsed * m_dHeadingDriftRate;
    m_dPitchDrift += dElapsed * m_dPitchDriftRate;
    s.m_dHeading += m_dHeadingDrift;
    s.m_dPitch += m_dPitchDrift;

    // Look a little down the slope ahead rather than into it.
    const std::array<double, 3> q0 = {s.m_adPosition[0] + 10.0 * std::cos(Rad(s.m_dHeading)),
                                      s.m_adPosition[1] + 10.0 * std::sin(Rad(s.m_dHeading)), 0.0};
    // The point 10 ahead at eye height above its own ground; looking at it follows the slope of
    // the terrain.
    const std::array<double, 3> q = {q0[0], q0[1], m_cWorld.TerrainHeight(q0[0], q0[1]) + c_dEyeHeight};
    const double d = PitchTowards(s.m_adPosition, q);
    // Applies when the slope ahead is above the line of view. It takes a fifth of the difference:
    // a pitch of -80 with d = -90 becomes -90 + 8 = -82.
    if (d < s.m_dPitch)
        s.m_dPitch = d + (s.m_dPitch - d) * 0.8;
    s.m_dPitch = ClampPitch(s.m_dPitch);

    // The chance grows with the elapsed time: at a rate of 1, a step of 0.02 seconds changes the
    // course with a chance of 2 percent, so the average interval does not depend on the frame
    // rate.
    if (m_nHeadingPlan == 1 && U() < dElapsed * m_dHeadingChangeRate)
        m_cHeading.m_dTarget += 60.0 * U() - 30.0;
}

std::vector<std::unique_ptr<CCamera>> CreateCameras(ICameraWorld& cWorld, const SCameraTarget& sTarget,
                                                    const std::array<float, 3>& afSun, unsigned (*pfnSeed)())
{
    std::vector<std::unique_ptr<CCamera>> v;
    // The index in the vector is the camera number, so the order must stay as it is.
    v.push_back(std::make_unique<CCamera>(cWorld, sTarget));
    v.push_back(std::make_unique<CFreeCamera>(cWorld, sTarget));
    v.push_back(std::make_unique<COrbitCamera>(cWorld, sTarget));
    v.push_back(std::make_unique<CFlyByCamera>(cWorld, sTarget));
    v.push_back(std::make_unique<CChaseCamera>(cWorld, sTarget));
    v.push_back(std::make_unique<CRoamingCamera>(cWorld, sTarget, afSun, pfnSeed));
    // The factor goes into the shared pose, so a later ResetPose replaces it with the pose's
    // default.
    v[1]->SetSpeedFactor(1.5);
    return v;
}
