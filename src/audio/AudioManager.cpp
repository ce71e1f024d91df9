/*
 * Keeps a list of sounds addressed by index and passes their settings, and those of the listener,
 * to the sound library. Initialize comes first, then AddSound fills the list, and the other
 * methods look an id up through Find and do nothing for an unknown one. 3D sounds are controlled
 * through their 3D buffer and plain sounds through their ordinary buffer. Changes to 3D sounds and
 * the listener are deferred, so they take effect together when CommitListener runs.
 */
#include "audio/AudioManager.h"

#include "core/ErrorReport.h"
#include "core/ProcessRandom.h"

#include <cmath>
#include <cstdio>

namespace
{
// The smallest normal float. It keeps the logarithm in LevelToVolume finite for a level of 0.
constexpr float c_fMinLevel = 1.1754944e-38f;
// One world unit is one foot.
constexpr float c_fMetresPerUnit = 0.3048f;
// 3D sounds have no volume control flag, which is why SetLevel works through the cone's outside
// volume for them.
constexpr DWORD c_dwFlags3D = DSBCAPS_LOCDEFER | DSBCAPS_MUTE3DATMAXDISTANCE | DSBCAPS_CTRL3D;
constexpr DWORD c_dwFlags2D = DSBCAPS_LOCDEFER | DSBCAPS_CTRLVOLUME;
static_assert(c_dwFlags3D == 0x60010 && c_dwFlags2D == 0x40080);
}

CAudioManager::CAudioManager(EOutput eOutput) : m_eOutput(eOutput) {}

CAudioManager::~CAudioManager()
{
    // The sounds go before the device they play on.
    m_vSounds.clear();
    // Only the pointer is cleared here; no release is called on it.
    m_pListener = nullptr;
}

// A failure does not end the setup early: the remaining calls still run, and m_pListener stays
// null if no listener is delivered, which the listener methods check for.
void CAudioManager::Initialize(void* pWindow)
{
    if (!pWindow)
        return;
    HRESULT hr = m_eOutput == EOutput::Loopback ? m_cSoundManager.InitializeLoopback()
                                                : m_cSoundManager.Initialize(pWindow, DSSCL_PRIORITY);
    if (hr == DSERR_NODRIVER)
        std::printf("- audio unavailable (%s): running silent\n", m_cSoundManager.LastError().c_str());
    m_cSoundManager.SetPrimaryBufferFormat(2, 44100, 16);
    m_cSoundManager.Get3DListenerInterface(&m_pListener);
    // Lets positions, distances and velocities be given in feet while the library calculates in
    // metres.
    if (m_pListener)
        m_pListener->SetDistanceFactor(c_fMetresPerUnit, DS3D_DEFERRED);
}

// The pointer refers into m_vSounds, so it must not be kept across an AddSound, which can move the
// entries.
CAudioManager::SSoundEntry* CAudioManager::Find(int nId)
{
    if (nId < 0 || static_cast<std::size_t>(nId) >= m_vSounds.size())
        return nullptr;
    return &m_vSounds[static_cast<std::size_t>(nId)];
}

// The entry joins the list only after its sound has been created, so a failure uses up no id. The
// id is the index of the last entry and stays valid because entries are removed only in the
// destructor.
int CAudioManager::AddSound(const char* pFilename, bool b3D, bool bStart, unsigned int uiPriority)
{
    SSoundEntry sEntry;
    const char* szName = pFilename ? pFilename : "";
    HRESULT hr = m_cSoundManager.Create(&sEntry.m_pSound, szName, b3D ? c_dwFlags3D : c_dwFlags2D,
                                        b3D ? DS3DALG_HRTF_FULL : DS3DALG_DEFAULT);
    if (hr != DS_OK || !sEntry.m_pSound)
    {
        Warning("- Creation of sound source [%s] failed.\n", szName);
        return -1;
    }
    if (b3D)
    {
        sEntry.m_pSound->Get3DBufferInterface(0, &sEntry.m_p3DBuffer);
        sEntry.m_p3DBuffer->SetMode(DS3DMODE_NORMAL, DS3D_DEFERRED);
        // An empty inside cone: every direction gets the outside volume, which SetLevel sets.
        sEntry.m_p3DBuffer->SetConeAngles(0, 360, DS3D_DEFERRED);
    }
    else
        sEntry.m_pBuffer = sEntry.m_pSound->GetBuffer(0);

    // Moving the entry hands over ownership of the sound object without relocating it, so the
    // buffer pointers taken above stay usable. It must be stored before Play, which finds it by
    // id.
    m_vSounds.push_back(std::move(sEntry));
    const int nId = static_cast<int>(m_vSounds.size() - 1);
    if (bStart)
    {
        // Start somewhere inside the sound, so that copies of one file do not play in step.
        CSoundBuffer* pBuffer = m_vSounds.back().m_pSound->GetBuffer(0);
        // The added 1 keeps the divisor from being zero when the buffer size is 0.
        const auto uiRange = static_cast<unsigned>(pBuffer->GetSize()) + 1u;
        pBuffer->SetCurrentPosition(static_cast<DWORD>(static_cast<unsigned>(ProcessRand()) % uiRange));
        Play(nId, true, uiPriority);
    }
    return nId;
}

// A sound that is already playing keeps its looping mode and priority. The result says whether the
// id is known, not whether playback succeeded.
bool CAudioManager::Play(int nId, bool bLooping, unsigned int uiPriority)
{
    SSoundEntry* pEntry = Find(nId);
    if (!pEntry)
        return false;
    if (pEntry->m_pSound->IsSoundPlaying())
        return true;
    const DWORD dwFlags = DSBPLAY_TERMINATEBY_PRIORITY | (bLooping ? DSBPLAY_LOOPING : 0);
    pEntry->m_pSound->Play(uiPriority, dwFlags, DSBVOLUME_MAX, -1, 0);
    return true;
}

bool CAudioManager::IsPlaying(int nId)
{
    SSoundEntry* pEntry = Find(nId);
    return pEntry && pEntry->m_pSound->IsSoundPlaying();
}

// Returns true for a known sound even if it was not playing; false means only that the id is
// unknown.
bool CAudioManager::Halt(int nId)
{
    SSoundEntry* pEntry = Find(nId);
    if (!pEntry)
        return false;
    if (pEntry->m_pSound->IsSoundPlaying())
    {
        pEntry->m_pSound->Stop();
        pEntry->m_pSound->Reset();
    }
    return true;
}

void CAudioManager::SetDistances(int nId, float fMinimum, float fMaximum)
{
    SSoundEntry* pEntry = Find(nId);
    if (!pEntry || !pEntry->m_p3DBuffer)
        return;
    pEntry->m_p3DBuffer->SetMinDistance(fMinimum, DS3D_DEFERRED);
    pEntry->m_p3DBuffer->SetMaxDistance(fMaximum, DS3D_DEFERRED);
}

// Computes 1000 times the natural logarithm and drops the fraction: level 1 gives 0, 0.5 gives
// -693, and 0 is first raised to c_fMinLevel and gives -87336.
long CAudioManager::LevelToVolume(float fLevel)
{
    // Written so that NaN, which passes every clamp, ends at the lowest level.
    if (!(fLevel >= c_fMinLevel))
        fLevel = c_fMinLevel;
    if (fLevel > 1.0f)
        fLevel = 1.0f;
    const float fVolume = 1000.0f * std::log(fLevel);
    return static_cast<long>(fVolume);
}

// A plain sound changes volume at once, while a 3D sound waits for CommitListener.
void CAudioManager::SetLevel(int nId, float fLevel)
{
    SSoundEntry* pEntry = Find(nId);
    if (!pEntry)
        return;
    const long lVolume = LevelToVolume(fLevel);
    if (pEntry->m_p3DBuffer)
        pEntry->m_p3DBuffer->SetConeOutsideVolume(lVolume, DS3D_DEFERRED);
    else
        pEntry->m_pBuffer->SetVolume(lVolume);
}

void CAudioManager::SetPosition(int nId, float fX, float fY, float fZ)
{
    SSoundEntry* pEntry = Find(nId);
    if (pEntry && pEntry->m_p3DBuffer)
        pEntry->m_p3DBuffer->SetPosition(fX, fY, fZ, DS3D_DEFERRED);
}

void CAudioManager::SetVelocity(int nId, float fX, float fY, float fZ)
{
    SSoundEntry* pEntry = Find(nId);
    if (pEntry && pEntry->m_p3DBuffer)
        pEntry->m_p3DBuffer->SetVelocity(fX, fY, fZ, DS3D_DEFERRED);
}

void CAudioManager::SetListenerPosition(const D3DXVECTOR3& vPosition)
{
    if (m_pListener)
        m_pListener->SetPosition(vPosition.x, vPosition.y, vPosition.z, DS3D_DEFERRED);
}

void CAudioManager::SetListenerOrientation(const D3DXVECTOR3& vFront, const D3DXVECTOR3& vTop)
{
    if (m_pListener)
        m_pListener->SetOrientation(vFront.x, vFront.y, vFront.z, vTop.x, vTop.y, vTop.z, DS3D_DEFERRED);
}

void CAudioManager::SetListenerVelocity(const D3DXVECTOR3& vVelocity)
{
    if (m_pListener)
        m_pListener->SetVelocity(vVelocity.x, vVelocity.y, vVelocity.z, DS3D_DEFERRED);
}

// Also applies the deferred changes of the 3D sounds, so call it after all position, velocity,
// distance and level updates of the frame.
void CAudioManager::CommitListener()
{
    if (m_pListener)
        m_pListener->CommitDeferredSettings();
}
