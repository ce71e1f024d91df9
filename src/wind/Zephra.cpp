/*
 * Turns wind strength and direction into branch and leaf matrices by letting PID controllers chase
 * targets set by the wind and by random events. Advance runs one time step in a fixed order: the
 * gust, the strength factors derived from it, the targets and gains, then the controller steps and
 * branch matrices. UpdateLeafAngleMatrices afterwards turns the leaf angles of that step into
 * matrices. BuildControllers sizes the arrays for the current counts and has to run before a
 * matrix is fetched. Random draws come from one process-wide generator, so the order of draws is
 * part of the resulting motion.
 */
#include "wind/Zephra.h"

#include "core/ProcessRandom.h"
#include "wind/ZephraFile.h"
#include "wind/ZephraMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace zephra;

namespace
{

// One draw of the process-wide generator scaled to [0, 1].
float Draw()
{
    return static_cast<float>(ProcessRand()) * 3.0518509e-05f;
}

// Whether an event at fPerMinute events per minute fires in a step of fDt seconds.
bool EventFires(float fPerMinute, float fDt)
{
    // The rate is divided by 60 to give events per second: 30 per minute over 0.02 s is a chance
    // of 0.01. A step of 0 never fires, since no draw is below 0, but it still uses up a draw.
    return Draw() < fPerMinute * 0.016666668f * fDt;
}

// Changes the gains only; the current value, target and integral carry on.
void SetGains(CPidController& cPid, const ZephraGains& sGains)
{
    cPid.SetGains(sGains.p, sGains.i, sGains.d);
}

// Gains scheduled by a wind factor. Proportional and integral action make each controller a
// damped oscillator whose stiffness is the I gain; changing that gain at a random moment
// while the integral holds the old value pumps energy in, and gusts change it several
// times a second, so leaf angles would grow without bound at low wind. Rescaling the
// integral by sqrt(old I / new I) makes a change neither add nor remove energy; with
// unchanged gains nothing differs.
void SetGains(CPidController& cPid, const ZephraGains& sLow, const ZephraGains& sHigh, float fAmount)
{
    const double dOldI = cPid.m_dI;
    cPid.SetGains(Lerp(sLow.p, sHigh.p, fAmount), Lerp(sLow.i, sHigh.i, fAmount),
                  Lerp(sLow.d, sHigh.d, fAmount));
    // Both gains must be positive, or the ratio would divide by zero or have no real root; the
    // integral is then left as it is.
    if (cPid.m_dI != dOldI && cPid.m_dI > 0.0 && dOldI > 0.0)
        cPid.m_dIntegral *= std::sqrt(dOldI / cPid.m_dI);
}

// Everything but the gains starts at zero, and the D term waits for a first error.
CPidController FreshController(const ZephraGains& sGains)
{
    CPidController cPid;
    SetGains(cPid, sGains);
    return cPid;
}

// Counts come from outside; a negative one builds nothing rather than a huge array.
std::size_t CountOf(int nCount)
{
    return nCount > 0 ? static_cast<std::size_t>(nCount) : 0;
}

} // namespace

// Returns an empty string when both counts fit, otherwise a message about the first that does not.
// A count equal to its limit passes, and so does a negative one, which CountOf later turns into 0.
std::string CheckZephraCounts(const ZephraParams& sParams, int nMaxMatrices, int nMaxLeafAngles)
{
    const struct
    {
        const char* m_szKey;
        int m_nValue, m_nLimit;
    } c_asCounts[] = { { "NumMatrices", sParams.NumMatrices, nMaxMatrices },
                       { "NumLeafAngles", sParams.NumLeafAngles, nMaxLeafAngles } };
    for (const auto& c : c_asCounts)
        if (c.m_nValue > c.m_nLimit)
            return std::string(c.m_szKey) + " is " + std::to_string(c.m_nValue) + ", more than the " +
                   std::to_string(c.m_nLimit) + " this program can use";
    return {};
}

// Sets up the gust controller only; the matrix and leaf arrays are left to BuildControllers.
CZephra::CZephra()
{
    TakeGustGains();
}

CZephra::CZephra(const CZephra& cOther)
{
    CopyFrom(cOther);
}

CZephra& CZephra::operator=(const CZephra& cOther)
{
    if (this != &cOther)
        CopyFrom(cOther);
    return *this;
}

// The leaf controllers hold raw pointers into their own object's angle arrays, so copying them
// would make this object write into the other one. They are rebuilt instead: the gust continues
// from its copied state, while branches and leaves start again from rest.
void CZephra::CopyFrom(const CZephra& cOther)
{
    m_sParams = cOther.m_sParams;
    m_fLastTime = cOther.m_fLastTime;
    m_fEffectiveStrength = cOther.m_fEffectiveStrength;
    m_fBendFactor = cOther.m_fBendFactor;
    m_fLeafFactor = cOther.m_fLeafFactor;
    m_fDt = cOther.m_fDt;
    m_bFirstStep = cOther.m_bFirstStep;
    m_fBlendWeight = cOther.m_fBlendWeight;
    m_fGustEnd = cOther.m_fGustEnd;
    m_cGust = cOther.m_cGust;
    m_strOpenFailure = cOther.m_strOpenFailure;
    m_strParseMessages = cOther.m_strParseMessages;
    BuildControllers();
}

void CZephra::TakeGustGains()
{
    SetGains(m_cGust, m_sParams.GustResponsiveness);
}

// On failure the parameters in use stay as they were, and the reason is in the open failure or the
// parse messages. On success only the gust controller takes the new values at once; changed counts
// need a BuildControllers call before the arrays match them.
bool CZephra::Load(const std::string& strPath)
{
    m_strOpenFailure.clear();
    m_strParseMessages.clear();

    // The deleter closes the file on each return path and is not called for a null pointer.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pFile(std::fopen(strPath.c_str(), "r"), &std::fclose);
    if (!pFile)
    {
        m_strOpenFailure = "Failed to open '" + strPath + "'";
        return false;
    }

    // Parsed into a local so that a file failing halfway cannot leave mixed parameters behind.
    ZephraParams sParams;
    if (!ReadZephraParams(pFile.get(), sParams, m_strParseMessages))
        return false;
    if (std::ferror(pFile.get()))
    {
        // A read error ends the file early: report it rather than load half of it.
        m_strOpenFailure = "Failed to read '" + strPath + "'";
        return false;
    }

    m_sParams = sParams;
    TakeGustGains();
    return true;
}

void CZephra::SetParameters(const ZephraParams& sParams)
{
    // Compared before the assignment below overwrites the old counts. With equal counts the
    // controllers keep moving and pick up their new gains during the next Advance; with different
    // ones all branch and leaf motion restarts.
    const bool bCountsChanged =
        sParams.NumMatrices != m_sParams.NumMatrices || sParams.NumLeafAngles != m_sParams.NumLeafAngles;
    m_sParams = sParams;
    TakeGustGains();
    if (bCountsChanged)
        BuildControllers();
}

void CZephra::BuildControllers()
{
    const std::size_t nMatrices = CountOf(m_sParams.NumMatrices);
    const std::size_t nLeaves = CountOf(m_sParams.NumLeafAngles);

    // Matrices read as zero until the first step, which makes them the identity.
    SZephraMatrixState sState = {};
    // Low wind gains are just the starting point, as Advance reschedules them from the wind
    // factors.
    sState.m_cBendAngle = FreshController(m_sParams.BendLowWind);
    sState.m_cBendDirection = FreshController(m_sParams.BendLowWind);
    sState.m_cVibrationX = FreshController(m_sParams.VibrationLowWind);
    sState.m_cVibrationY = FreshController(m_sParams.VibrationLowWind);
    m_vMatrices.assign(nMatrices, sState);

    m_vRockAngles.assign(nLeaves, 0.0f);
    m_vRustleAngles.assign(nLeaves, 0.0f);
    m_vLeafAngleMatrices.assign(nLeaves * 16, 0.0f);
    m_vRock.assign(nLeaves, SZephraLeafController{nullptr, FreshController(m_sParams.RockLowWind)});
    m_vRustle.assign(nLeaves, SZephraLeafController{nullptr, FreshController(m_sParams.RustleLowWind)});
    // The output pointers are set only after the angle arrays have their final size, because
    // assign may move their storage. Anything that resizes those arrays must set the pointers
    // again.
    for (std::size_t i = 0; i < nLeaves; ++i)
    {
        m_vRock[i].m_pOutput = &m_vRockAngles[i];
        m_vRustle[i].m_pOutput = &m_vRustleAngles[i];
    }
    m_bFirstStep = true;
}

// Restarts the motion without resizing anything, so the leaf output pointers stay valid.
void CZephra::ResetControllers()
{
    for (SZephraMatrixState& sState : m_vMatrices)
    {
        sState.m_cBendAngle = FreshController(m_sParams.BendLowWind);
        sState.m_cBendDirection = FreshController(m_sParams.BendLowWind);
        sState.m_cVibrationX = FreshController(m_sParams.VibrationLowWind);
        sState.m_cVibrationY = FreshController(m_sParams.VibrationLowWind);
    }
    const auto ResetGroup = [](std::vector<SZephraLeafController>& vGroup, const ZephraGains& sLow) {
        for (SZephraLeafController& sLeaf : vGroup)
        {
            sLeaf.m_cPid = FreshController(sLow);
            // A random target from -10 to 10 starts the leaves out of step with each other. Being
            // nonzero, it counts as a flick in progress for AdvanceLeafGroup.
            sLeaf.m_cPid.m_dTarget = Draw() * 20.0f - 10.0f;
        }
    };
    ResetGroup(m_vRock, m_sParams.RockLowWind);
    ResetGroup(m_vRustle, m_sParams.RustleLowWind);

    // Cleared field by field so that the gust gains survive.
    m_cGust.m_dCurrent = 0.0;
    m_cGust.m_dTarget = 0.0;
    m_cGust.m_dPrevError = 0.0;
    m_cGust.m_dLastOutput = 0.0;
    m_cGust.m_dIntegral = 0.0;
    m_cGust.m_bStarted = false;
    m_bFirstStep = true;
}

// Returns the strength with the gust included, from 0 to 1. The strength factors must be computed
// before the loops and leaf groups below, which all read them.
float CZephra::Advance(float fTime, float fStrength, float fDirX, float fDirY, float fDirZ)
{
    const ZephraParams& p = m_sParams;

    m_fDt = fTime - m_fLastTime;
    m_fLastTime = fTime;
    // The first step has no meaningful previous time, so it lasts 0 seconds: no event fires and no
    // controller moves, but the matrices are still built.
    if (m_bFirstStep)
    {
        m_fDt = 0.0f;
        m_bFirstStep = false;
    }
    const float fDt = m_fDt;

    // Gusts: a new one may start once the current one has ended.
    if (fTime > m_fGustEnd)
    {
        // Without a new gust the target is 0, so the old gust dies away through the controller
        // rather than stopping at once.
        m_cGust.m_dTarget = 0.0;
        if (EventFires(p.GustsPerMinute, fDt))
        {
            const float fGust = p.GustStrength.min + Draw() * (p.GustStrength.max - p.GustStrength.min);
            // Limits wind plus gust to 1: strength 0.8 with a gust of 0.5 gives a target of 0.2.
            m_cGust.m_dTarget = fStrength + fGust > 1.0f ? 1.0f - fStrength : fGust;
            m_fGustEnd = fTime + p.GustDuration.min + Draw() * (p.GustDuration.max - p.GustDuration.min);
        }
    }
    const double dGust = m_cGust.Step(fTime, fDt);
    // The clamp is needed because the controller can overshoot its target in either direction.
    m_fEffectiveStrength = std::clamp(static_cast<float>(fStrength + dGust), 0.0f, 1.0f);
    // Uses the strength without the gust, so gusts do not disturb the branch gains or vibration
    // rate; the leaf factor below does follow gusts.
    m_fBendFactor = std::pow(fStrength, p.BranchStrengthExponent);
    m_fLeafFactor = std::min(std::pow(m_fEffectiveStrength, p.LeafStrengthExponent), 1.0f);

    // Vibration targets.
    const float fVibrationRate = Lerp(p.VibrationFrequency.low, p.VibrationFrequency.high, m_fBendFactor);
    for (SZephraMatrixState& sState : m_vMatrices)
    {
        if (EventFires(fVibrationRate, fDt))
        {
            const float fAngle = Lerp(p.VibrationAngles.low, p.VibrationAngles.high, m_fBendFactor);
            // Maps a draw onto -fAngle to +fAngle: with fAngle 4, a draw of 0.75 gives 2. Each
            // axis has its own draw, so the two vibrate independently.
            sState.m_cVibrationX.m_dTarget = -fAngle + Draw() * 2.0f * fAngle;
            sState.m_cVibrationY.m_dTarget = -fAngle + Draw() * 2.0f * fAngle;
        }
        SetGains(sState.m_cVibrationX, p.VibrationLowWind, p.VibrationHighWind, m_fBendFactor);
        SetGains(sState.m_cVibrationY, p.VibrationLowWind, p.VibrationHighWind, m_fBendFactor);
    }

    // Bend targets: the bend axis lies across the wind; a vertical wind bends nothing.
    const float fHorizontal = std::fabs(std::sin(std::atan2(-std::sqrt(fDirX * fDirX + fDirY * fDirY), fDirZ)));
    const float fHeading = std::atan2(fDirY, fDirX) + c_fHalfPi;
    for (SZephraMatrixState& sState : m_vMatrices)
    {
        sState.m_fHorizontalFactor = fHorizontal;
        sState.m_fEffectiveStrength = m_fEffectiveStrength;
        // Turn the short way round; each wrap must change the value, so that a huge
        // accumulated heading cannot hold the loop.
        const float fOld = static_cast<float>(sState.m_cBendDirection.m_dTarget);
        // A level wind has fHorizontal 1 and takes the full heading; a vertical one has about 0
        // and keeps the old heading.
        float fNew = fOld + fHorizontal * (fHeading - fOld);
        // With an old heading of 3 and a new one of -3, adding a full turn gives about 3.28, a
        // turn of 0.28 instead of 6. The target may therefore grow beyond one turn.
        while (fNew < fOld - c_fPi && fNew + c_fTwoPi != fNew)
            fNew += c_fTwoPi;
        while (fNew > fOld + c_fPi && fNew - c_fTwoPi != fNew)
            fNew -= c_fTwoPi;
        sState.m_cBendDirection.m_dTarget = fNew;
        // Gusts reach the bend through this target, since the gains follow the steady strength.
        sState.m_cBendAngle.m_dTarget = p.MaxBendAngle * m_fEffectiveStrength;
        SetGains(sState.m_cBendAngle, p.BendLowWind, p.BendHighWind, m_fBendFactor);
        SetGains(sState.m_cBendDirection, p.BendLowWind, p.BendHighWind, m_fBendFactor);
    }

    AdvanceLeafGroup(m_vRock, p.RockFrequency, p.RockAngles, p.RockLowWind, p.RockHighWind);
    AdvanceLeafGroup(m_vRustle, p.RustleFrequency, p.RustleAngles, p.RustleLowWind, p.RustleHighWind);

    // Stepping comes last so that each matrix reflects the targets and gains set in this same
    // call.
    for (SZephraMatrixState& sState : m_vMatrices)
    {
        sState.m_fBendAngle = static_cast<float>(sState.m_cBendAngle.Step(fTime, fDt));
        sState.m_fBendDirection = static_cast<float>(sState.m_cBendDirection.Step(fTime, fDt));
        const float fVibrationX = static_cast<float>(sState.m_cVibrationX.Step(fTime, fDt));
        const float fVibrationY = static_cast<float>(sState.m_cVibrationY.Step(fTime, fDt));
        BuildWindMatrix(sState.m_afMatrix, sState.m_fBendAngle, sState.m_fBendDirection, fVibrationX,
                        fVibrationY);
    }
    return m_fEffectiveStrength;
}

// Relies on m_fLeafFactor, m_fDt and m_fLastTime already being set for this step by Advance.
void CZephra::AdvanceLeafGroup(std::vector<SZephraLeafController>& vGroup, const ZephraLowHigh& sFrequency,
                               const ZephraLowHigh& sAngles, const ZephraGains& sLow, const ZephraGains& sHigh)
{
    const float fRate = Lerp(sFrequency.low, sFrequency.high, m_fLeafFactor);
    for (SZephraLeafController& sLeaf : vGroup)
    {
        CPidController& cPid = sLeaf.m_cPid;
        // A target of exactly 0 marks a resting leaf, and only such a leaf can start a new flick.
        // Any other target is held until the angle comes within 0.5 of it.
        if (cPid.m_dTarget == 0.0)
        {
            if (EventFires(fRate, m_fDt))
            {
                const float fAngle = Lerp(sAngles.low, sAngles.high, m_fLeafFactor);
                cPid.m_dTarget = -fAngle + Draw() * 2.0f * fAngle;
            }
        }
        else if (std::fabs(cPid.m_dCurrent - cPid.m_dTarget) < 0.5)
        {
            cPid.m_dTarget = 0.0; // reached: swing back and rest until the next flick
        }
        *sLeaf.m_pOutput = static_cast<float>(cPid.Step(m_fLastTime, m_fDt));
        // Set after the step, so these gains first act in the next one.
        SetGains(cPid, sLow, sHigh, m_fLeafFactor);
    }
}

// Uses the angles left by the latest Advance, so call it after that; until then the matrices hold
// zeros from BuildControllers.
void CZephra::UpdateLeafAngleMatrices(const float* pDirection)
{
    BuildLeafAngleMatrices(m_vLeafAngleMatrices.data(), pDirection, m_vRockAngles.data(),
                           m_vRustleAngles.data(), GetNumBuiltLeafAngles());
}

// The index is not checked and must be below the built matrix count. The pointer refers to
// internal storage, so fetch it again after anything that rebuilds the controllers.
const float* CZephra::GetWindMatrix(int nIndex) const
{
    return m_vMatrices[static_cast<std::size_t>(nIndex)].m_afMatrix;
}

// Matrices lie back to back, 16 floats each, so index 3 starts at float 48. The index is unchecked
// here too.
const float* CZephra::GetLeafAngleMatrix(int nIndex) const
{
    return m_vLeafAngleMatrices.data() + 16 * static_cast<std::size_t>(nIndex);
}
