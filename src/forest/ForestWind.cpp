// The forest's eight wind objects, the helicopter's local wind on nearby trees and the
// positional tree sounds that follow the nearest trees.
#include "forest/Forest.h"

#include "core/DataPath.h"
#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "render/ShadowCaster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace
{
// Wind files must match the shaders: one wind matrix and four leaf angles per object.
constexpr int c_nWindMatrices = 1;
constexpr int c_nWindLeafAngles = 4;
// Downwash reaches 200 feet and fades out over 7.5 seconds once out of reach.
constexpr float c_fDownwashFalloff = 0.005f;
constexpr float c_fDownwashFade = 7.5f;
constexpr float c_fDownwashFadeRate = 0.13333334f;

void LoadWindFile(CZephra& cWind, const char* szName)
{
    const std::string strPath = DataFilePath(szName);
    if (!cWind.Load(strPath))
        FatalError("Could not load '%s'", szName);
    if (cWind.GetParameters().NumMatrices != c_nWindMatrices)
        FatalError("Could not load '%s' (NumMatrices must equal %d)", szName, c_nWindMatrices);
    if (cWind.GetParameters().NumLeafAngles != c_nWindLeafAngles)
        FatalError("Could not load '%s' (NumLeafAngles must equal %d)", szName, c_nWindLeafAngles);
}
} // namespace

int CForest::GetWindIndex(const CForestInstance& cInstance)
{
    return cInstance.GetNumber() % c_nNumWindObjects;
}

void CForest::LoadWind()
{
    for (int i = 0; i < c_nNumWindObjects; ++i)
    {
        LoadWindFile(m_acWind[i], "Zephra.ini");
        if (i == 0)
            std::printf("Loaded '%s'\n", DataFilePath("Zephra.ini").c_str());
        m_acWind[i].BuildControllers();
    }
    CZephra cHelicopter;
    LoadWindFile(cHelicopter, "Zephra_Helicopter.ini");
    m_sHelicopterWind = cHelicopter.GetParameters();
}

// The leaf corner table each species takes from its tree runtime is already turned towards
// the camera, so the wind's leaf-angle matrices must only rock and rustle the cards: built for
// the direction the unturned cards face (+x). Turning them to the camera a second time doubled
// the camera's heading and stood the cards edge-on when the camera looked along y.
const float c_afUnturnedLeaves[3] = {1.0f, 0.0f, 0.0f};

void CForest::UpdateWind(float fTime, [[maybe_unused]] const float* pCameraForward)
{
    m_fTime = fTime;
    for (CZephra& cWind : m_acWind)
    {
        cWind.Advance(fTime, m_fWindStrength, 1.0f, 0.0f, 0.0f);
        cWind.UpdateLeafAngleMatrices(c_afUnturnedLeaves);
    }
    m_fWindPhase += m_fWindStrength * m_fWindStrength * m_fWindStrength * 50.0f * (fTime - m_fLastWindTime);
    m_fLastWindTime = fTime;
}

void CForest::SetHelicopterPosition(const float* pPosition) { std::copy(pPosition, pPosition + 3, m_afHelicopter); }

// Direction from a point 10 feet below the helicopter to 0.85 of the tree's height, its
// length, and the strength 1 - distance x 0.005 there.
float CForest::DownwashReach(const CTreeInstance& cTree, float* pDirection, float& fDistance) const
{
    const float fHeight = m_vTreeData[static_cast<size_t>(cTree.m_pSpecies->GetIndex())].m_fHeight;
    pDirection[0] = cTree.m_afPos[0] - m_afHelicopter[0];
    pDirection[1] = cTree.m_afPos[1] - m_afHelicopter[1];
    pDirection[2] = cTree.m_afPos[2] + 0.85f * fHeight - (m_afHelicopter[2] - 10.0f);
    // An exact root: the bit-pattern approximation is off by up to 6 percent, which moves the
    // 200-foot reach by 12 feet.
    fDistance = std::sqrt(pDirection[0] * pDirection[0] + pDirection[1] * pDirection[1] +
                          pDirection[2] * pDirection[2]);
    return 1.0f - fDistance * c_fDownwashFalloff;
}

void CForest::AimDownwash(SDownwashWind& s, const float* pDirection, float fDistance, float v) const
{
    s.m_fDistance = fDistance;
    if (v >= 0.0f)
        s.m_fLastActive = std::max(s.m_fLastActive, m_fTime - (1.0f - v) * c_fDownwashFade);
    s.m_fStrength = std::clamp(v, 0.0f, 1.0f);
    const float fLength = std::sqrt(pDirection[0] * pDirection[0] + pDirection[1] * pDirection[1]);
    s.m_afDirection[0] = fLength > 0.0f ? pDirection[0] / fLength : 0.0f;
    s.m_afDirection[1] = fLength > 0.0f ? pDirection[1] / fLength : 0.0f;
    s.m_afDirection[2] = 0.0f;
}

SDownwashWind* CForest::TakeDownwash(CTreeInstance& cTree)
{
    CZephra& cBase = m_acWind[static_cast<size_t>(GetWindIndex(cTree))];
    SDownwashWind* p = nullptr;
    if (!m_vFreeDownwash.empty())
    {
        p = m_vFreeDownwash.back();
        m_vFreeDownwash.pop_back();
        p->m_cWind.ResetControllers();
    }
    else
    {
        m_vpDownwash.push_back(std::make_unique<SDownwashWind>());
        p = m_vpDownwash.back().get();
        p->m_cWind.SetParameters(m_sHelicopterWind);
        p->m_cWind.BuildControllers();
    }
    p->m_pBase = &cBase;
    p->m_cBlend.ClearSources();
    p->m_cBlend.AddSource(cBase);
    p->m_cBlend.AddSource(p->m_cWind);
    p->m_cBlend.Setup();
    p->m_fStrength = 0.0f;
    p->m_fLastActive = m_fTime - c_fDownwashFade;
    p->m_pTree = &cTree;
    return p;
}

void CForest::UpdateDownwash(const float* /*pCameraPos*/)
{
    float afDirection[3];
    float fDistance = 0.0f;
    for (CTreeInstance* p : m_vDownwashTrees)
    {
        const float v = DownwashReach(*p, afDirection, fDistance);
        AimDownwash(*p->m_pDownwash, afDirection, fDistance, v);
    }
    for (const auto& vTrees : m_vVisibleTrees)
        for (CTreeInstance* p : vTrees)
        {
            if (p->m_pDownwash)
                continue;
            const float v = DownwashReach(*p, afDirection, fDistance);
            if (!(v > 0.0f))
                continue;
            p->m_pDownwash = TakeDownwash(*p);
            // Aimed at once, so a tree that comes into reach feels it this frame.
            AimDownwash(*p->m_pDownwash, afDirection, fDistance, v);
            m_vDownwashTrees.push_back(p);
        }
    m_vDownwashTrees.erase(std::remove_if(m_vDownwashTrees.begin(), m_vDownwashTrees.end(),
                                          [this](CTreeInstance* p) {
                                              SDownwashWind& s = *p->m_pDownwash;
                                              const float w = 1.0f - (m_fTime - s.m_fLastActive) * c_fDownwashFadeRate;
                                              if (w < 0.0f)
                                              {
                                                  s.m_pTree = nullptr;
                                                  m_vFreeDownwash.push_back(&s);
                                                  p->m_pDownwash = nullptr;
                                                  return true;
                                              }
                                              s.m_cWind.Advance(m_fTime, s.m_fStrength, s.m_afDirection[0],
                                                                s.m_afDirection[1], s.m_afDirection[2]);
                                              CZephra& cBase = m_acWind[static_cast<size_t>(GetWindIndex(*p))];
                                              cBase.SetBlendWeight(1.0f - w);
                                              s.m_cWind.SetBlendWeight(w);
                                              s.m_cBlend.Blend();
                                              s.m_cBlend.UpdateLeafAngleMatrices(c_afUnturnedLeaves);
                                              return false;
                                          }),
                           m_vDownwashTrees.end());
}

void CForest::PlaceTreeSounds(CTreeSoundPool& cPool, const float* q)
{
    const int nSources = cPool.NumSources();
    if (nSources <= 0 || m_vRegions.empty())
        return;
    int nColumn = 0, nRow = 0;
    CTerrainRegion* pHome = LocateRegion(q, nColumn, nRow);
    const float fMax = CForestConfig::TreeAudioMinmax()[1];
    const float fMaxSq = fMax * fMax;
    m_vSoundCandidates.clear();
    const auto Consider = [&](const CTerrainRegion& r) {
        for (const CTreeInstance* p : r.m_vTrees)
        {
            SSoundCandidate s;
            s.m_nNumber = p->GetNumber();
            s.m_afPoint[0] = p->m_afPos[0];
            s.m_afPoint[1] = p->m_afPos[1];
            s.m_afPoint[2] = p->m_afPos[2] + p->m_pSpecies->GetCenter()[2];
            if (!p->m_ucCulled && p->m_p3dData)
                s.m_fDistanceSq = p->m_p3dData->m_fDistance * p->m_p3dData->m_fDistance;
            else
            {
                const float dx = s.m_afPoint[0] - q[0], dy = s.m_afPoint[1] - q[1], dz = s.m_afPoint[2] - q[2];
                s.m_fDistanceSq = dx * dx + dy * dy + dz * dz;
            }
            if (!(s.m_fDistanceSq < fMaxSq))
                continue;
            s.m_fLoudness = m_fWindStrength;
            if (p->m_pDownwash)
                s.m_fLoudness = std::max(s.m_fLoudness, p->m_pDownwash->m_fStrength);
            m_vSoundCandidates.push_back(s);
        }
    };
    Consider(*pHome);
    for (const CTerrainRegion* r : pHome->m_vNeighbours)
        Consider(*r);
    // Nearest first; ties by instance number, a total order that needs no buffer.
    std::sort(m_vSoundCandidates.begin(), m_vSoundCandidates.end(), [](const SSoundCandidate& a, const SSoundCandidate& b) {
        return a.m_fDistanceSq != b.m_fDistanceSq ? a.m_fDistanceSq < b.m_fDistanceSq : a.m_nNumber < b.m_nNumber;
    });
    for (int i = 0; i < nSources; ++i)
    {
        if (static_cast<size_t>(i) < m_vSoundCandidates.size())
        {
            const SSoundCandidate& s = m_vSoundCandidates[static_cast<size_t>(i)];
            cPool.SetPosition(i, s.m_afPoint[0], s.m_afPoint[1], s.m_afPoint[2]);
            if (!cPool.IsPlaying(i))
                cPool.PlayLooping(i);
            cPool.SetLevel(i, s.m_fLoudness);
        }
        else if (cPool.IsPlaying(i))
            cPool.Halt(i);
    }
}
