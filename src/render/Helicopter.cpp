/*
 * Flies one helicopter over the terrain and draws its body and rotors. Load must succeed first, as
 * Update and Render return at once without it. Update turns keys and autopilot goals into
 * controller targets, passes heading, speed and altitude each through two chained controllers,
 * then applies movement, collision bounce and the ground limit before rebuilding the model matrix.
 * The end of one update feeds the next: terrain ahead sets new goals, and the world probe points
 * are what the collider receives next time. Render only reads this state.
 */
#include "render/Helicopter.h"

#include "core/DataPath.h"
#include "core/ErrorReport.h"
#include "core/ProcessRandom.h"
#include "platform/gfx/Effect.h"
#include "terrain/Terrain.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double c_dRadians = 3.14159265358979323846 / 180.0;

// Moves a value towards a goal by at most dStep.
double Towards(double dValue, double dGoal, double dStep)
{
    if (dValue < dGoal)
        return std::min(dGoal, dValue + dStep);
    return std::max(dGoal, dValue - dStep);
}
} // namespace

CHelicopter::CHelicopter()
{
    D3DXMatrixIdentity(&m_mTransform);
    m_cAltitude.SetGains(1.0, 0.0001, 0.0);
    m_cAltitude2.SetGains(2.5, 0.0001, 0.0);
    m_cHeading.SetGains(1.0, 0.0, 0.0);
    m_cHeading2.SetGains(1.55, 0.0, 0.0);
    m_cSpeed.SetGains(1.65, 0.0005, 0.0);
    m_cSpeed2.SetGains(1.55, 0.001, 0.0);
    m_cPitch.SetGains(0.65, 0.0005, 0.0);
    m_cRoll.SetGains(1.5, 0.0005, 0.0);
}

double CHelicopter::Random()
{
    return ProcessRand() * (1.0 / 32767.0);
}

// Leaves the controller at rest on dValue: with current and target equal and the accumulated terms
// cleared, nothing from before the restart carries over.
void CHelicopter::Restart(CPidController& rController, double dValue)
{
    rController.m_dCurrent = rController.m_dTarget = dValue;
    rController.m_dIntegral = rController.m_dPrevError = rController.m_dLastOutput = 0.0;
    rController.m_bStarted = false;
}

double CHelicopter::TerrainHeight(double x, double y) const
{
    return GetTerrainSample(static_cast<float>(x), static_cast<float>(y)).m_fHeight;
}

// Returns false for null data or an empty body list, since the probe points need a first body
// model. The pointer pData is kept and read again by Render, so the data must outlive its use
// here.
bool CHelicopter::Load(const std::string& strDataDir, float fStartHeight, const SHelicopterData* pData)
{
    m_pHelicopterData = pData;
    m_bLoaded = false;
    if (!pData || pData->m_vBody.empty())
        return false;
    auto fnLoad = [&](const std::vector<SHelicopterPart>& vParts, bool bBump,
                      std::vector<std::unique_ptr<CMeshModel>>& vpModels) {
        vpModels.clear();
        for (const SHelicopterPart& rPart : vParts)
        {
            vpModels.push_back(std::make_unique<CMeshModel>());
            const std::string strPath = JoinPath(strDataDir, rPart.m_strFilename);
            if (!vpModels.back()->Load(strPath.c_str(), bBump))
                FatalError("Failed to load model [%s]\n\nthe file is not a mesh model\n", strPath.c_str());
        }
    };
    fnLoad(pData->m_vBody, true, m_vpBody);
    fnLoad(pData->m_vRotor, false, m_vpRotor);
    fnLoad(pData->m_vTailRotor, false, m_vpTailRotor);

    // Probe points around the first body model's box, a quarter of the way in to its centre.
    const float* b = m_vpBody.front()->GetBoundingBox();
    // The box holds the three minimum coordinates first and then the three maximum ones, so b[5] -
    // b[2] is its height along z.
    const float mx = 0.5f * (b[0] + b[3]), h = b[5] - b[2];
    const float q[3] = {mx, 0.5f * (b[1] + b[4]), 0.5f * (b[2] + b[5])};
    const float aafProbes[6][3] = {{mx, b[4], b[2] + 0.75f * h},        {b[0], 0.45f * b[4], b[2] + 0.25f * h},
                                   {b[3], 0.45f * b[4], b[2] + 0.25f * h}, {mx, 0.5f * b[1], b[2] + 0.25f * h},
                                   {mx, b[1], b[2] + 0.25f * h},        {mx, b[1], b[2] + 0.75f * h}};
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k)
            m_aModelProbes[i][k] = q[k] + (aafProbes[i][k] - q[k]) * 0.75f;

    m_dClearance = c_dGroundOffset + fStartHeight;
    m_adPosition[0] = m_adPosition[1] = 0.0;
    m_adPosition[2] = TerrainHeight(0.0, 0.0) + fStartHeight;
    // A whole number of degrees from 0 to 359. It must be set before StartControllers, which
    // starts both heading stages from it.
    m_dHeading = static_cast<double>(ProcessRand() % 360);
    StartControllers(m_adPosition[2]);
    m_dHeadingTarget = m_dHeading;
    m_dSpeedTarget = 50.0;
    m_dAltitudeTarget = m_adPosition[2];
    // Fills the world probes too, because the first Update hands them to the collider before it
    // computes its own transform.
    ComputeTransform();
    m_bLoaded = true;
    return true;
}

void CHelicopter::StartControllers(double dAltitude)
{
    Restart(m_cAltitude, dAltitude);
    Restart(m_cAltitude2, dAltitude);
    Restart(m_cHeading, m_dHeading);
    Restart(m_cHeading2, m_dHeading);
    Restart(m_cSpeed, 50.0);
    Restart(m_cSpeed2, 50.0);
    Restart(m_cPitch, 0.0);
    Restart(m_cRoll, 0.0);
}

// Every controller restarts at the value it has now, aiming there.
void CHelicopter::ResetControllers()
{
    for (CPidController* p : {&m_cAltitude, &m_cAltitude2, &m_cHeading, &m_cHeading2, &m_cSpeed, &m_cSpeed2, &m_cPitch,
                              &m_cRoll})
        Restart(*p, p->m_dCurrent);
}

// Makes the goals and first-stage targets match the heading, speed and height flown now. The
// second-stage targets need no change, because Update overwrites them from the first stages before
// stepping them.
void CHelicopter::ResetManoeuvres()
{
    m_dHeadingTarget = m_cHeading.m_dTarget = m_dHeading;
    m_dSpeedTarget = m_cSpeed.m_dTarget = m_cSpeed2.m_dCurrent;
    m_dAltitudeTarget = m_cAltitude.m_dTarget = m_adPosition[2];
    m_bClimbing = false;
}

void CHelicopter::DrawHeadingTarget()
{
    // Picks a goal up to half a turn either side of the present heading, without wrapping it to
    // 0..360: at heading 100 a draw of 0.25 gives 10, and a draw of 0 gives -80.
    m_dHeadingTarget = (m_dHeading - 180.0) + Random() * 360.0;
    m_cHeading.m_dIntegral = 0.0;
    m_cHeading.m_bStarted = false;
}

void CHelicopter::DrawSpeedTarget()
{
    // The first draw picks the band and the second the place in it. With u2 at 0.5, u = 0.2 gives
    // a slow 7.5 and u = 0.6 gives 137.5. Separate statements keep the order of the draws fixed.
    const double u = Random();
    const double u2 = Random();
    m_dSpeedTarget = u < 0.3 ? u2 * 35.0 - 10.0 : u2 * 225.0 + 25.0;
}

void CHelicopter::DrawAltitudeTarget()
{
    // Looks one and a half seconds ahead at the first stage's speed, so at speed 100 the terrain
    // is sampled 150 units in front.
    const double d = 1.5 * m_cSpeed.m_dCurrent;
    const double a = m_dHeading * c_dRadians;
    m_dAltitudeTarget =
        m_dClearance + TerrainHeight(m_adPosition[0] + std::cos(a) * d, m_adPosition[1] + std::sin(a) * d);
    (void)(Random() * 0.0); // one draw that only advances the generator
}

void CHelicopter::DrawAllTargets()
{
    DrawHeadingTarget();
    DrawSpeedTarget();
    DrawAltitudeTarget();
}

void CHelicopter::Update(double dTime, double dFrameTime, double dWorldHalfSize, IHelicopterCollider* pCollider)
{
    if (!m_bLoaded)
        return;
    // A frame time that is negative or longer than a second counts as zero, so a long stall does
    // not throw the helicopter far across the world.
    const double t = dFrameTime > 1.0 || dFrameTime < 0.0 ? 0.0 : dFrameTime;
    const double E = dWorldHalfSize;
    double* p = m_adPosition;
    const double adOld[3] = {p[0], p[1], p[2]};

    // 1. World bounds: back over the centre outside the world, turn home beyond 35 percent.
    if (std::fabs(p[0]) > E || std::fabs(p[1]) > E || !std::isfinite(p[0]) || !std::isfinite(p[1]))
    {
        p[0] = p[1] = 0.0;
        p[2] = TerrainHeight(0.0, 0.0) + 2.0 * m_dClearance;
        ResetControllers();
        // ResetControllers keeps each controller's current value, which for altitude is still the
        // old height, so both stages are restarted at the new one.
        Restart(m_cAltitude, p[2]);
        Restart(m_cAltitude2, p[2]);
        m_dAltitudeTarget = p[2];
    }
    else if (std::fabs(p[0]) > 0.35 * E || std::fabs(p[1]) > 0.35 * E)
    {
        // The angle from the centre to the helicopter plus half a turn points back to the centre.
        double dHome = std::atan2(p[1], p[0]) / c_dRadians + 180.0;
        // Shifts the goal by whole turns to lie within 180 degrees of the heading. At heading 350
        // a goal of 10 becomes 370, a turn of 20 degrees instead of 340 the other way.
        dHome -= 360.0 * std::round((dHome - m_dHeading) / 360.0);
        m_dHeadingTarget = dHome;
    }

    // 2. Keys and rotors.
    const double a = c_dManualRate * t;
    if (m_abControls[CONTROL_LEFT])
        m_cHeading.m_dTarget += a;
    if (m_abControls[CONTROL_RIGHT])
        m_cHeading.m_dTarget -= a;
    if (m_abControls[CONTROL_FASTER])
        m_cSpeed.m_dTarget = std::min(250.0, m_cSpeed.m_dTarget + a);
    if (m_abControls[CONTROL_SLOWER])
        m_cSpeed.m_dTarget = std::max(-10.0, m_cSpeed.m_dTarget - a);
    if (m_abControls[CONTROL_CLIMB])
        m_cAltitude.m_dTarget += a;
    if (m_abControls[CONTROL_DESCEND])
        m_cAltitude.m_dTarget -= a;
    m_dRotorAngle = std::fmod(m_dRotorAngle + 100.0 * t, 360.0);

    // 3. Heading through two stages; the autopilot turns the first stage's target at a
    // limited rate.
    m_cHeading.Step(dTime, t);
    // With the autopilot on, the target is pulled back towards m_dHeadingTarget right after the
    // keys have moved it.
    if (m_bAutopilot)
        m_cHeading.m_dTarget = Towards(m_cHeading.m_dTarget, m_dHeadingTarget, c_dHeadingRate * t);
    m_cHeading2.m_dTarget = m_cHeading.Step(dTime, t);
    m_dHeading = m_cHeading2.Step(dTime, t);

    // 4. Speed the same way.
    m_cSpeed.Step(dTime, t);
    if (m_bAutopilot)
        m_cSpeed.m_dTarget = Towards(m_cSpeed.m_dTarget, m_dSpeedTarget, c_dManualRate * t);
    m_cSpeed2.m_dTarget = m_cSpeed.Step(dTime, t);
    // The second stage's output is the speed flown; movement, tilt and the look ahead below all
    // use it.
    const double s = m_cSpeed2.Step(dTime, t);

    // 5. Along the heading (a negative speed flies backwards).
    p[0] += std::cos(m_dHeading * c_dRadians) * s * t;
    p[1] += std::sin(m_dHeading * c_dRadians) * s * t;

    // 6. Altitude: the autopilot moves the first stage's target at the climb rate, sinking more
    // gently close to the ground.
    double g = TerrainHeight(p[0], p[1]);
    const double A = m_cAltitude.Step(dTime, t);
    if (m_bAutopilot)
    {
        const double k = c_dClimbRate * t;
        // Within one climb step of the goal the target is left alone, so it does not swing back
        // and forth around it.
        if (std::fabs(A - m_dAltitudeTarget) > k)
        {
            if (A < m_dAltitudeTarget)
                m_cAltitude.m_dTarget += k;
            else if (A < g + m_dClearance)
            {
                // The sink rate shrinks with height and reaches zero at 0.35 clearances above
                // ground. With a clearance of 20 and A 12 above ground it is (12 - 7) / 20, a
                // quarter of the climb rate; below 7 the target stays put.
                const double dSink = t * c_dClimbRate * (A - (g + 0.35 * m_dClearance)) / m_dClearance;
                if (dSink > 0.0)
                    m_cAltitude.m_dTarget -= dSink;
            }
            else
                m_cAltitude.m_dTarget -= k / 2.0;
        }
    }
    m_cAltitude2.m_dTarget = m_cAltitude.Step(dTime, t);
    p[2] = m_cAltitude2.Step(dTime, t);

    // 7. Collision with trees and meshes, then the bounce fading over three seconds.
    double dFade = std::max(0.0, 1.0 - (dTime - m_dLastHitTime) / 3.0);
    if (pCollider)
    {
        const float afBounceIn[3] = {static_cast<float>(m_afBounce[0] * dFade), static_cast<float>(m_afBounce[1] * dFade),
                                     static_cast<float>(m_afBounce[2] * dFade)};
        // The probes come from the last ComputeTransform, so they still belong to the pose at the
        // end of the previous update, while p has already moved.
        if (pCollider->CollideHelicopter(adOld, p, m_aWorldProbes, m_afBounce, afBounceIn,
                                         static_cast<float>(m_dLastDistance)))
        {
            ResetControllers();
            m_dLastHitTime = dTime;
            if (m_bAutopilot)
                DrawAllTargets();
        }
    }
    // Computed again because a hit just above sets m_dLastHitTime to dTime, which makes the fade 1
    // and applies the bounce at full strength in this same update.
    dFade = std::max(0.0, 1.0 - (dTime - m_dLastHitTime) / 3.0);
    for (int i = 0; i < 3; ++i)
        p[i] += m_afBounce[i] * dFade;

    // 8. Ground, where the helicopter ended up.
    g = TerrainHeight(p[0], p[1]);
    if (p[2] < g + c_dGroundOffset)
    {
        p[2] = g + c_dGroundOffset;
        // A first stage aiming below this height is restarted here so that it stops pulling down.
        // A target already at or above it is kept, and a climb goes on.
        if (p[2] > m_cAltitude.m_dTarget)
            Restart(m_cAltitude, p[2]);
        Restart(m_cAltitude2, m_cAltitude.m_dCurrent);
    }

    // 9. Tilt into turns and speed changes.
    m_cPitch.m_dTarget = (m_cHeading2.m_dCurrent - m_cHeading2.m_dTarget) * s / 300.0;
    m_cRoll.m_dTarget = (m_cSpeed2.m_dCurrent - m_cSpeed2.m_dTarget) / 3.0;
    m_dPitch = m_cPitch.Step(dTime, t);
    m_dRoll = m_cRoll.Step(dTime, t);

    // 10. Model to world, and the probe points.
    ComputeTransform();

    // 11. Terrain ahead: climb away from rising ground, else hold a height that grows with speed.
    if (m_bAutopilot)
    {
        const double h = m_dHeading * c_dRadians;
        // Takes the higher ground of two points, 4 seconds and a quarter second ahead: 200 and
        // 12.5 units at speed 50. A negative speed looks behind, which is then the direction of
        // travel.
        const double w = std::max(TerrainHeight(p[0] + std::cos(h) * s * 4.0, p[1] + std::sin(h) * s * 4.0),
                                  TerrainHeight(p[0] + std::cos(h) * s * 0.25, p[1] + std::sin(h) * s * 0.25));
        if (0.2 * m_dClearance + w + c_dGroundOffset > p[2])
        {
            m_dAltitudeTarget = c_dGroundOffset + w + 20.0 * m_dClearance;
            // Measured from the present heading in each update, so the helicopter keeps turning
            // for as long as the ground ahead is too high.
            m_dHeadingTarget = m_dHeading - 90.0;
            m_dSpeedTarget = Towards(m_dSpeedTarget, 0.0, c_dManualRate * t);
            m_bClimbing = true;
        }
        else
        {
            // The climb eased the speed goal towards zero, so the first update with clear ground
            // draws a new one between 25 and 250.
            if (m_bClimbing)
            {
                m_bClimbing = false;
                m_dSpeedTarget = Random() * 225.0 + 25.0;
            }
            // The height held grows from 0.35 clearances at a standstill to a full one at speed
            // 125; at 62.5 it is 0.675.
            m_dAltitudeTarget = (std::clamp(s * 0.008, 0.0, 1.0) * 0.65 + 0.35) * m_dClearance + w;
        }
    }

    // 12. The last non-zero distance flown sizes the next bounce.
    const double dx = p[0] - adOld[0], dy = p[1] - adOld[1], dz = p[2] - adOld[2];
    const double dDistance = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (dDistance != 0.0)
        m_dLastDistance = dDistance;
}

// Multiplies in the order the steps act on a point: scale, roll about x, pitch about y, heading
// about z, then the move to the world position. Changing the order would tilt the helicopter about
// the wrong axes.
void CHelicopter::ComputeTransform()
{
    D3DXMATRIX m, r;
    D3DXMatrixScaling(&m_mTransform, 4.0f, 4.0f, 4.0f);
    D3DXMatrixRotationX(&r, static_cast<float>(m_dRoll * c_dRadians));
    D3DXMatrixMultiply(&m_mTransform, &m_mTransform, &r);
    D3DXMatrixRotationY(&r, static_cast<float>(m_dPitch * c_dRadians));
    D3DXMatrixMultiply(&m_mTransform, &m_mTransform, &r);
    // At heading 90, which flies along +y, this rotation is zero, so the unrotated model is taken
    // to face +y.
    D3DXMatrixRotationZ(&r, static_cast<float>((m_dHeading - 90.0) * c_dRadians));
    D3DXMatrixMultiply(&m_mTransform, &m_mTransform, &r);
    D3DXMatrixTranslation(&m, static_cast<float>(m_adPosition[0]), static_cast<float>(m_adPosition[1]),
                          static_cast<float>(m_adPosition[2]));
    D3DXMatrixMultiply(&m_mTransform, &m_mTransform, &m);
    for (int i = 0; i < 6; ++i)
    {
        const D3DXVECTOR3 v(m_aModelProbes[i][0], m_aModelProbes[i][1], m_aModelProbes[i][2]);
        D3DXVECTOR4 w;
        D3DXVec3Transform(&w, &v, &m_mTransform);
        m_aWorldProbes[i] = {w.x, w.y, w.z};
    }
}

void CHelicopter::Render(CEffect* pEffect)
{
    if (!m_bLoaded || !pEffect)
        return;
    KEL_CHECK(pEffect->SetFloat("g_fMeshSaturation", m_pHelicopterData->m_fSaturation * CForestConfig::GlobalSaturation( )));
    // Pairs each part description with its model by index, which works because Load adds the
    // models in the order of the parts.
    struct SList
    {
        const std::vector<SHelicopterPart>& vParts;
        std::vector<std::unique_ptr<CMeshModel>>& vpModels;
        int nKind; // 0 body, 1 rotor, 2 tail rotor
    };
    const SList asLists[3] = {{m_pHelicopterData->m_vBody, m_vpBody, 0},
                              {m_pHelicopterData->m_vRotor, m_vpRotor, 1},
                              {m_pHelicopterData->m_vTailRotor, m_vpTailRotor, 2}};
    const float fRotor = static_cast<float>(m_dRotorAngle * c_dRadians);
    for (const SList& rList : asLists)
        for (std::size_t i = 0; i < rList.vpModels.size() && i < rList.vParts.size(); ++i)
        {
            const SHelicopterPart& rPart = rList.vParts[i];
            CMeshModel& rModel = *rList.vpModels[i];
            D3DXMATRIX mPart, m;
            if (rList.nKind == 1)
                D3DXMatrixRotationZ(&mPart, fRotor);
            else if (rList.nKind == 2)
                D3DXMatrixRotationX(&mPart, 2.0f * fRotor);
            else
                D3DXMatrixIdentity(&mPart);
            D3DXMatrixTranslation(&m, rPart.m_afOffset[0], rPart.m_afOffset[1], rPart.m_afOffset[2]);
            // Spin comes before the offset, so a rotor turns about its own origin and not the
            // body's. The offset is in model units and is scaled by 4 through m_mTransform.
            D3DXMatrixMultiply(&mPart, &mPart, &m);
            D3DXMatrixMultiply(&mPart, &mPart, &m_mTransform);
            KEL_CHECK(pEffect->SetMatrix("g_mHelicopterTrans", &mPart));
            // The model's own kind takes precedence over the sphere map flag. The matrix and
            // technique are set before BeginPass, so the pass picks them up without a separate
            // commit.
            if (rModel.GetKind() == CMeshModel::KIND_BUMP_FRAME)
                KEL_CHECK(pEffect->SetTechnique("TBumpMappedHelicopter"));
            else if (rPart.m_bSphereMapped)
                KEL_CHECK(pEffect->SetTechnique("TSphereMappedHelicopter"));
            else
                KEL_CHECK(pEffect->SetTechnique("TStandardHelicopter"));
            UINT uiNumPasses = 0;
            KEL_CHECK(pEffect->Begin(&uiNumPasses, 0));
            KEL_CHECK(pEffect->BeginPass(0));
            rModel.Draw(pEffect, false);
            KEL_CHECK(pEffect->EndPass( ));
            KEL_CHECK(pEffect->End( ));
        }
}
