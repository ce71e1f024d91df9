/*
 * Plays wave files through OpenAL behind an interface in the style of DirectSound. CSoundManager
 * opens a device and context, held in a shared CSoundDevice; Create then loads a file into a
 * CSoundBuffer, adds a C3DBuffer for placed sounds, and returns both in a CSound. Settings of the
 * listener and of 3D buffers exist twice, pending and applied: setters write the pending copy, and
 * immediate calls or a commit bring them into the applied one, which is what reaches the mixer.
 * One of the two initialise calls has to succeed before Create can work.
 */
#include "platform/sound/Sound.h"

#include "platform/sound/WaveFile.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Metres per second; ApplyListener converts it to the callers' units.
constexpr float c_fSpeedOfSoundMetres = 343.3f;

// The callers' coordinates are left-handed, OpenAL's right-handed: mirroring z maps one
// onto the other and keeps every distance and the listener's sense of left and right.
void ToAl(const SSoundVector& v, ALfloat* pOut)
{
    pOut[0] = v.x;
    pOut[1] = v.y;
    pOut[2] = -v.z;
}

// The setters use this to keep NaN and infinity out of the stored vectors, from which gains and
// directions are computed.
bool Finite(float x, float y, float z)
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

float Length(const SSoundVector& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

SSoundVector Cross(const SSoundVector& a, const SSoundVector& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
}

// Volumes are hundredths of a decibel: -2000 is -20 dB and gives 10^-1 = 0.1, and -600 gives about
// 0.5. The two ends are handled apart, so that the lowest volume is true silence and nothing is
// amplified above 1.
float VolumeToGain(long lVolume)
{
    if (lVolume >= DSBVOLUME_MAX)
        return 1.0f;
    if (lVolume <= DSBVOLUME_MIN)
        return 0.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(lVolume) / 2000.0));
}

// The open device and context, shared by the manager and every sound made from it so
// that it outlives them all.
class CSoundDevice
{
public:
    // Takes over the open device: the destructor closes it even if no context was ever created.
    CSoundDevice(ALCdevice* pDevice, bool bLoopback) : m_pDevice(pDevice), m_bLoopback(bLoopback), m_cListener(this) {}
    ~CSoundDevice()
    {
        if (m_pContext)
        {
            // A context must not be current when it is destroyed, and it has to be gone before its
            // device is closed.
            if (alcGetCurrentContext() == m_pContext)
                alcMakeContextCurrent(nullptr);
            alcDestroyContext(m_pContext);
        }
        alcCloseDevice(m_pDevice);
    }
    // A copy would close the same device twice, and its listener would point back at the original.
    CSoundDevice(const CSoundDevice&) = delete;
    CSoundDevice& operator=(const CSoundDevice&) = delete;

    // Several managers may exist in one process (tests do); every call selects its own.
    void MakeCurrent()
    {
        if (alcGetCurrentContext() != m_pContext)
            alcMakeContextCurrent(m_pContext);
    }

    // The attribute list must end with a 0, which Attributes() adds. On failure m_pContext stays
    // null, and the destructor then only closes the device.
    bool CreateContext(const std::vector<ALCint>& vAttributes)
    {
        m_pContext = alcCreateContext(m_pDevice, vAttributes.data());
        if (!m_pContext)
            return false;
        MakeCurrent();
        // Distance attenuation is computed here, so that it follows the listener's
        // commits exactly; OpenAL only pans, filters and shifts pitch.
        alDistanceModel(AL_NONE);
        return true;
    }

    bool Reset(const std::vector<ALCint>& vAttributes)
    {
        return alcResetDeviceSOFT(m_pDevice, vAttributes.data()) == ALC_TRUE;
    }

    // Attributes for the context: head-related filtering requested, plus the given pairs.
    std::vector<ALCint> Attributes(std::vector<ALCint> vPairs) const
    {
        // The filtering keys are sent only to a device that knows the extension.
        if (alcIsExtensionPresent(m_pDevice, "ALC_SOFT_HRTF"))
        {
            vPairs.push_back(ALC_HRTF_SOFT);
            vPairs.push_back(ALC_TRUE);
        }
        // Ends the list. The given pairs must not carry a 0 of their own, or everything after it
        // would be ignored.
        vPairs.push_back(0);
        return vPairs;
    }

    ALCint GetInt(ALCenum eParam) const
    {
        ALCint nValue = 0;
        alcGetIntegerv(m_pDevice, eParam, 1, &nValue);
        return nValue;
    }

    // Sends the applied settings, never the pending ones, and expects the device's context to be
    // current already.
    void ApplyListener()
    {
        const C3DListener::SParams& s = m_cListener.m_sApplied;
        ALfloat a[3];
        ToAl(s.m_vPosition, a);
        alListenerfv(AL_POSITION, a);
        ToAl(s.m_vVelocity, a);
        alListenerfv(AL_VELOCITY, a);
        // The mixer takes the top as given and would skew the listener's frame (and so
        // directions and Doppler shifts) when it leans toward the front, as a level top
        // does for a camera looking down: send the top made square to the front.
        const float fFront = Length(s.m_vFront);
        // Relies on the front having a length, which SetOrientation enforces for the values it
        // stores.
        const SSoundVector vFront{s.m_vFront.x / fFront, s.m_vFront.y / fFront, s.m_vFront.z / fFront};
        // Removes from the top the part that runs along the front: with front (0, 0, 1) and top
        // (0, 1, 1), fAlong is 1 and the top sent is (0, 1, 0).
        const float fAlong = s.m_vTop.x * vFront.x + s.m_vTop.y * vFront.y + s.m_vTop.z * vFront.z;
        const SSoundVector vTop{s.m_vTop.x - fAlong * vFront.x, s.m_vTop.y - fAlong * vFront.y,
                                s.m_vTop.z - fAlong * vFront.z};
        ALfloat aOrientation[6];
        ToAl(vFront, aOrientation);
        ToAl(vTop, aOrientation + 3);
        alListenerfv(AL_ORIENTATION, aOrientation);
        // The distance factor is metres per unit of the callers. At 0.5 sound covers 343.3 / 0.5 =
        // 686.6 units per second, which keeps the Doppler shift right for velocities given in
        // those units.
        alSpeedOfSound(c_fSpeedOfSoundMetres / s.m_fDistanceFactor);
    }

    // Sends the listener and every 3D buffer to the mixer in one update; bCommit first
    // makes every pending setting the applied one.
    void ApplyAll(bool bCommit)
    {
        MakeCurrent();
        alDeferUpdatesSOFT();
        // The listener goes first because each buffer's Gain() reads its applied position; in the
        // other order the gains would belong to the old place.
        if (bCommit)
            m_cListener.m_sApplied = m_cListener.m_sPending;
        ApplyListener();
        for (C3DBuffer* p3D : m_vBuffers)
            p3D->Apply(bCommit);
        // Releases the deferred changes together, so that no mixed block combines the new listener
        // with old gains.
        alProcessUpdatesSOFT();
    }

    const SSoundVector& ListenerPosition() const { return m_cListener.m_sApplied.m_vPosition; }

    ALCdevice* m_pDevice;
    ALCcontext* m_pContext = nullptr;
    bool m_bLoopback;
    C3DListener m_cListener;
    // Plain pointers that own nothing: each C3DBuffer adds itself when made and takes itself out
    // when destroyed.
    std::vector<C3DBuffer*> m_vBuffers; // live 3D buffers, for commits
};

// ---------------------------------------------------------------------------------------
// CSoundManager

CSoundManager::CSoundManager() = default;
// Gives up only the manager's share of the device; sounds that still exist keep it open.
CSoundManager::~CSoundManager() = default;

// The window is only checked for null and the cooperative level is ignored.
HRESULT CSoundManager::Initialize(void* pWindow, DWORD /*dwCoopLevel*/)
{
    if (m_pDevice)
        return DSERR_ALREADYINITIALIZED;
    if (!pWindow)
        return DSERR_INVALIDPARAM;
    ALCdevice* pDevice = alcOpenDevice(nullptr);
    if (!pDevice)
    {
        m_strLastError = "no audio device";
        return DSERR_NODRIVER;
    }
    // From here on pSound owns the device, so the failure return below closes it as well.
    auto pSound = std::make_shared<CSoundDevice>(pDevice, false);
    if (!pSound->CreateContext(pSound->Attributes({})))
    {
        m_strLastError = "the audio device refused a context";
        return DSERR_NODRIVER;
    }
    // Stored only once the context exists, so a failed call leaves the manager uninitialised and
    // may be repeated.
    m_pDevice = std::move(pSound);
    return DS_OK;
}

// Opens a device that plays nothing by itself: the mix is produced only when RenderLoopback asks
// for it.
HRESULT CSoundManager::InitializeLoopback()
{
    if (m_pDevice)
        return DSERR_ALREADYINITIALIZED;
    ALCdevice* pDevice = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!pDevice)
    {
        m_strLastError = "no loopback device";
        return DSERR_NODRIVER;
    }
    auto pSound = std::make_shared<CSoundDevice>(pDevice, true);
    // A loopback device has no hardware to take a format from, so channels, sample type and rate
    // are all given here.
    if (!pSound->CreateContext(pSound->Attributes(
            {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT, ALC_FREQUENCY, 44100})))
    {
        m_strLastError = "the loopback device refused a context";
        return DSERR_NODRIVER;
    }
    m_pDevice = std::move(pSound);
    return DS_OK;
}

HRESULT CSoundManager::SetPrimaryBufferFormat(DWORD dwPrimaryChannels, DWORD dwPrimaryFreq, DWORD dwPrimaryBitRate)
{
    if (!m_pDevice)
        return DSERR_UNINITIALIZED;
    if (dwPrimaryFreq < 8000 || dwPrimaryFreq > 192000 || dwPrimaryBitRate != 16 ||
        (dwPrimaryChannels != 1 && dwPrimaryChannels != 2))
        return DSERR_INVALIDPARAM;
    // For a real output device the frequency is the only part of the format passed on; the channel
    // count reaches just the loopback device.
    std::vector<ALCint> vPairs{ALC_FREQUENCY, static_cast<ALCint>(dwPrimaryFreq)};
    if (m_pDevice->m_bLoopback)
        vPairs.insert(vPairs.end(), {ALC_FORMAT_CHANNELS_SOFT, dwPrimaryChannels == 1 ? ALC_MONO_SOFT : ALC_STEREO_SOFT,
                                     ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT});
    // The list is built anew through Attributes(), so that the request for head-related filtering
    // is repeated with the new format.
    if (!m_pDevice->Reset(m_pDevice->Attributes(vPairs)))
    {
        m_strLastError = "the audio device refused the format";
        return DSERR_GENERIC;
    }
    return DS_OK;
}

// The listener is part of the shared device. The caller does not own it, and the pointer is good
// while the manager or one of its sounds exists.
HRESULT CSoundManager::Get3DListenerInterface(C3DListener** ppListener)
{
    if (!ppListener)
        return DSERR_INVALIDPARAM;
    *ppListener = m_pDevice ? &m_pDevice->m_cListener : nullptr;
    return m_pDevice ? DS_OK : DSERR_UNINITIALIZED;
}

// *ppSound is emptied at the start and filled only at the very end. Every return in between lets
// the local objects free the OpenAL names made so far.
HRESULT CSoundManager::Create(std::unique_ptr<CSound>* ppSound, const std::string& strWaveFileName,
                              DWORD dwCreationFlags, E3DAlgorithm /*e3DAlgorithm*/)
{
    if (!ppSound)
        return DSERR_INVALIDPARAM;
    ppSound->reset();
    if (!m_pDevice)
    {
        m_strLastError = "no audio device";
        return DSERR_UNINITIALIZED;
    }
    SWaveData sWave;
    // Tells a missing file from a bad one by the exact message of LoadWaveFile, so the two texts
    // have to change together.
    if (!LoadWaveFile(strWaveFileName, sWave, &m_strLastError))
        return m_strLastError == "no such file" ? DSERR_FILENOTFOUND : DSERR_BADFORMAT;

    const bool b3D = (dwCreationFlags & DSBCAPS_CTRL3D) != 0;
    // Only mono sources can be placed.
    if (b3D)
        MixToMono(sWave);
    // OpenAL takes 16-bit samples in the machine's order; WAV files are little-endian.
    if (sWave.m_uiBitsPerSample == 16)
    {
        auto& v = sWave.m_vSamples;
        // The bound i + 1 leaves an odd last byte alone. The bytes 34 12 (hex) are read as 0x1234
        // and written back in the machine's order, which changes nothing on a little-endian
        // machine.
        for (std::size_t i = 0; i + 1 < v.size(); i += 2)
        {
            auto nSample = static_cast<std::int16_t>(v[i] | (v[i + 1] << 8));
            std::memcpy(&v[i], &nSample, 2);
        }
    }

    m_pDevice->MakeCurrent();
    // OpenAL keeps an error until it is read; clearing it here stops an older one from being
    // blamed on the next call.
    alGetError();
    auto pBuffer = std::make_unique<CSoundBuffer>(m_pDevice, dwCreationFlags);
    alGenBuffers(1, &pBuffer->m_uiAlBuffer);
    if (alGetError() != AL_NO_ERROR)
    {
        // A zero name tells the destructor that there is nothing to delete.
        pBuffer->m_uiAlBuffer = 0;
        m_strLastError = "out of sound buffers";
        return DSERR_OUTOFMEMORY;
    }
    const bool bMono = sWave.m_uiChannels == 1;
    const bool b8Bit = sWave.m_uiBitsPerSample == 8;
    const ALenum eFormat = bMono ? (b8Bit ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16)
                                 : (b8Bit ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16);
    // OpenAL takes its own copy of the samples, so sWave may go at the end of the function.
    alBufferData(pBuffer->m_uiAlBuffer, eFormat, sWave.m_vSamples.data(), static_cast<ALsizei>(sWave.m_vSamples.size()),
                 static_cast<ALsizei>(sWave.m_uiSamplesPerSec));
    if (alGetError() != AL_NO_ERROR)
    {
        m_strLastError = "the sound data could not be stored";
        return DSERR_OUTOFMEMORY;
    }
    alGenSources(1, &pBuffer->m_uiAlSource);
    if (alGetError() != AL_NO_ERROR)
    {
        pBuffer->m_uiAlSource = 0;
        m_strLastError = "out of sound sources";
        return DSERR_OUTOFMEMORY;
    }
    // Size and block length are kept for SetCurrentPosition, which checks against the one and
    // divides by the other; they count the samples after any mix to mono.
    pBuffer->m_dwSize = static_cast<DWORD>(sWave.m_vSamples.size());
    pBuffer->m_dwBlockAlign = sWave.BlockAlign();
    const ALuint uiSource = pBuffer->m_uiAlSource;
    alSourcei(uiSource, AL_BUFFER, static_cast<ALint>(pBuffer->m_uiAlBuffer));

    std::unique_ptr<C3DBuffer> p3DBuffer;
    if (b3D)
    {
        alSourcei(uiSource, AL_SOURCE_RELATIVE, AL_FALSE);
        // The constructor also registers the buffer with the device, so that later listener
        // changes reach it.
        p3DBuffer = std::make_unique<C3DBuffer>(m_pDevice, pBuffer.get());
        // Sends the starting position, velocity and gain, so the sound is placed correctly even if
        // no setter is called before it plays.
        p3DBuffer->Apply(false);
    }
    else
    {
        // Plays at the listener, unplaced; stereo goes straight to the output channels.
        alSourcei(uiSource, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(uiSource, AL_POSITION, 0.0f, 0.0f, 0.0f);
        if (!bMono && alIsExtensionPresent("AL_SOFT_direct_channels"))
            alSourcei(uiSource, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    }
    // One check covers all source settings made since the last one, in either branch.
    if (alGetError() != AL_NO_ERROR)
    {
        m_strLastError = "the sound source could not be set up";
        return DSERR_GENERIC;
    }
    *ppSound = std::make_unique<CSound>(std::move(pBuffer), std::move(p3DBuffer));
    return DS_OK;
}

// pFrames needs room for nFrames times OutputChannels() values: 100 stereo frames take 200.
HRESULT CSoundManager::RenderLoopback(std::int16_t* pFrames, unsigned nFrames)
{
    if (!m_pDevice)
        return DSERR_UNINITIALIZED;
    if (!m_pDevice->m_bLoopback || !pFrames)
        return DSERR_INVALIDPARAM;
    m_pDevice->MakeCurrent();
    alcRenderSamplesSOFT(m_pDevice->m_pDevice, pFrames, static_cast<ALCsizei>(nFrames));
    return DS_OK;
}

bool CSoundManager::IsHrtfEnabled() const
{
    return m_pDevice && m_pDevice->GetInt(ALC_HRTF_SOFT) == ALC_TRUE;
}

unsigned CSoundManager::OutputChannels() const
{
    if (!m_pDevice)
        return 0;
    // A real output device is not asked; it is reported as stereo.
    if (!m_pDevice->m_bLoopback)
        return 2;
    return m_pDevice->GetInt(ALC_FORMAT_CHANNELS_SOFT) == ALC_MONO_SOFT ? 1 : 2;
}

unsigned CSoundManager::OutputFrequency() const
{
    return m_pDevice ? static_cast<unsigned>(m_pDevice->GetInt(ALC_FREQUENCY)) : 0;
}

// ---------------------------------------------------------------------------------------
// CSoundBuffer

CSoundBuffer::CSoundBuffer(std::shared_ptr<CSoundDevice> pDevice, DWORD dwFlags)
    : m_pDevice(std::move(pDevice)), m_dwFlags(dwFlags)
{
}

// The source goes before the buffer, because OpenAL refuses to delete a buffer that a source still
// uses.
CSoundBuffer::~CSoundBuffer()
{
    m_pDevice->MakeCurrent();
    if (m_uiAlSource)
    {
        alSourceStop(m_uiAlSource);
        alDeleteSources(1, &m_uiAlSource);
    }
    if (m_uiAlBuffer)
        alDeleteBuffers(1, &m_uiAlBuffer);
}

// Starting a source that already plays would throw it back to its beginning, so in that case only
// the looping setting changes. A paused source continues where it stood.
HRESULT CSoundBuffer::Play(DWORD /*dwReserved*/, DWORD /*dwPriority*/, DWORD dwFlags)
{
    m_pDevice->MakeCurrent();
    alSourcei(m_uiAlSource, AL_LOOPING, (dwFlags & DSBPLAY_LOOPING) ? AL_TRUE : AL_FALSE);
    ALint nState = AL_INITIAL;
    alGetSourcei(m_uiAlSource, AL_SOURCE_STATE, &nState);
    if (nState != AL_PLAYING)
        alSourcePlay(m_uiAlSource);
    return DS_OK;
}

// Pauses rather than stops, because a stopped source loses its position. CSound::Reset is the call
// that goes back to the start.
HRESULT CSoundBuffer::Stop()
{
    m_pDevice->MakeCurrent();
    ALint nState = AL_INITIAL;
    alGetSourcei(m_uiAlSource, AL_SOURCE_STATE, &nState);
    if (nState == AL_PLAYING)
        alSourcePause(m_uiAlSource);
    return DS_OK;
}

HRESULT CSoundBuffer::SetCurrentPosition(DWORD dwNewPosition)
{
    if (dwNewPosition > m_dwSize)
        return DSERR_INVALIDPARAM;
    // The exact end wraps to 0, and any other offset is rounded down to a whole sample frame: with
    // a block of 4 bytes, 10 becomes 8. An offset inside a frame would split a sample.
    DWORD dwPosition = dwNewPosition == m_dwSize ? 0 : dwNewPosition - dwNewPosition % m_dwBlockAlign;
    m_pDevice->MakeCurrent();
    ALint nState = AL_INITIAL;
    alGetSourcei(m_uiAlSource, AL_SOURCE_STATE, &nState);
    // A buffer that played to its end is rewound first, so that the offset is the one
    // its next start uses.
    if (nState == AL_STOPPED)
        alSourceRewind(m_uiAlSource);
    alSourcei(m_uiAlSource, AL_BYTE_OFFSET, static_cast<ALint>(dwPosition));
    return DS_OK;
}

HRESULT CSoundBuffer::GetCurrentPosition(DWORD* pdwCurrentPlayCursor)
{
    if (!pdwCurrentPlayCursor)
        return DSERR_INVALIDPARAM;
    m_pDevice->MakeCurrent();
    ALint nOffset = 0;
    alGetSourcei(m_uiAlSource, AL_BYTE_OFFSET, &nOffset);
    *pdwCurrentPlayCursor = static_cast<DWORD>(std::max(0, nOffset));
    return DS_OK;
}

HRESULT CSoundBuffer::SetVolume(long lVolume)
{
    if (!(m_dwFlags & DSBCAPS_CTRLVOLUME))
        return DSERR_CONTROLUNAVAIL;
    // Kept as given, so GetVolume returns the caller's own number even where VolumeToGain limits
    // it.
    m_lVolume = lVolume;
    m_pDevice->MakeCurrent();
    alSourcef(m_uiAlSource, AL_GAIN, VolumeToGain(lVolume));
    return DS_OK;
}

HRESULT CSoundBuffer::GetVolume(long* plVolume)
{
    if (!plVolume)
        return DSERR_INVALIDPARAM;
    if (!(m_dwFlags & DSBCAPS_CTRLVOLUME))
        return DSERR_CONTROLUNAVAIL;
    *plVolume = m_lVolume;
    return DS_OK;
}

HRESULT CSoundBuffer::GetStatus(DWORD* pdwStatus)
{
    if (!pdwStatus)
        return DSERR_INVALIDPARAM;
    m_pDevice->MakeCurrent();
    ALint nState = AL_INITIAL;
    ALint nLooping = AL_FALSE;
    alGetSourcei(m_uiAlSource, AL_SOURCE_STATE, &nState);
    alGetSourcei(m_uiAlSource, AL_LOOPING, &nLooping);
    *pdwStatus = 0;
    // Looping is reported only together with playing: a paused or finished sound gives 0 even if
    // its looping setting is still on.
    if (nState == AL_PLAYING)
        *pdwStatus = DSBSTATUS_PLAYING | (nLooping ? DSBSTATUS_LOOPING : 0);
    return DS_OK;
}

// ---------------------------------------------------------------------------------------
// C3DBuffer

C3DBuffer::C3DBuffer(std::shared_ptr<CSoundDevice> pDevice, CSoundBuffer* pBuffer)
    : m_pDevice(std::move(pDevice)), m_pBuffer(pBuffer)
{
    // The device holds this object's address from now on, so it has to stay in one place until the
    // destructor removes it.
    m_pDevice->m_vBuffers.push_back(this);
}

C3DBuffer::~C3DBuffer()
{
    auto& v = m_pDevice->m_vBuffers;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

// Works out the loudness at the applied listener position as minimum distance over distance, held
// between the two limits, then lowers it outside the cone. With limits 10 and 100, a distance of 5
// gives 1, 40 gives 0.25 and 500 gives 0.1.
float C3DBuffer::Gain() const
{
    const SParams& s = m_sApplied;
    const SSoundVector& vListener = m_pDevice->ListenerPosition();
    const SSoundVector vToListener{vListener.x - s.m_vPosition.x, vListener.y - s.m_vPosition.y,
                                   vListener.z - s.m_vPosition.z};
    const float fDistance = Length(vToListener);
    // With this flag the sound is cut off beyond the maximum distance; without it the gain merely
    // stops falling there.
    if ((m_pBuffer->m_dwFlags & DSBCAPS_MUTE3DATMAXDISTANCE) && fDistance > s.m_fMaxDistance)
        return 0.0f;
    // The setters do not compare the two distances, so the maximum may lie below the minimum. The
    // inner max() then raises it: 10 and 5 act as 10 and 10, and the gain is 1.
    const float fClamped =
        std::min(std::max(fDistance, s.m_fMinDistance), std::max(s.m_fMaxDistance, s.m_fMinDistance));
    float fGain = s.m_fMinDistance / fClamped;

    // An empty inside cone holds no listener, not even one standing on the buffer: the
    // outside volume then always applies.
    bool bInsideCone = s.m_dwInsideConeAngle >= 360;
    if (!bInsideCone && s.m_dwInsideConeAngle > 0)
    {
        // Angle between the cone's axis (+z) and the direction to the listener; a
        // listener at the apex counts as inside.
        bInsideCone = fDistance == 0.0f;
        if (!bInsideCone)
        {
            // Rounding can push the quotient slightly past 1, for which acos would return NaN.
            const float fCos = std::clamp(vToListener.z / fDistance, -1.0f, 1.0f);
            const float fDegrees = std::acos(fCos) * 57.29578f;
            // The cone angle is the full opening, so the angle off the axis counts twice. In a
            // cone of 90 degrees, 30 off the axis is inside (60 < 90) and 50 is outside (100).
            bInsideCone = 2.0f * fDegrees < static_cast<float>(s.m_dwInsideConeAngle);
        }
    }
    if (!bInsideCone)
        fGain *= VolumeToGain(s.m_lConeOutsideVolume);
    return fGain;
}

// Expects the context to be current. ApplyAll runs it for every buffer after the listener, while
// Change and Create use it for one buffer without a commit.
void C3DBuffer::Apply(bool bCommit)
{
    if (bCommit)
        m_sApplied = m_sPending;
    const ALuint uiSource = m_pBuffer->m_uiAlSource;
    ALfloat a[3];
    ToAl(m_sApplied.m_vPosition, a);
    alSourcefv(uiSource, AL_POSITION, a);
    ToAl(m_sApplied.m_vVelocity, a);
    alSourcefv(uiSource, AL_VELOCITY, a);
    alSourcef(uiSource, AL_GAIN, Gain());
}

namespace
{
// Stores a setting as pending, and also as applied when it is to take effect now.
template <typename TParams, typename TSet> void Store(TParams& sPending, TParams& sApplied, DWORD dwApply, TSet fnSet)
{
    // The pending copy is written even for an immediate change; otherwise the next commit would
    // bring the old value back.
    fnSet(sPending);
    if (dwApply == DS3D_IMMEDIATE)
        fnSet(sApplied);
}
}

HRESULT C3DBuffer::SetMode(DWORD dwMode, DWORD /*dwApply*/)
{
    return dwMode == DS3DMODE_NORMAL ? DS_OK : DSERR_INVALIDPARAM;
}

// The shared path of the buffer's setters, called once the arguments have passed. An immediate
// change sends this one buffer; a deferred one waits for the listener's CommitDeferredSettings.
template <typename TSet> HRESULT C3DBuffer::Change(DWORD dwApply, TSet fnSet)
{
    Store(m_sPending, m_sApplied, dwApply, fnSet);
    if (dwApply == DS3D_IMMEDIATE)
    {
        m_pDevice->MakeCurrent();
        // Passing true here would also apply the buffer's other deferred settings ahead of their
        // commit.
        Apply(false);
    }
    return DS_OK;
}

HRESULT C3DBuffer::SetConeAngles(DWORD dwInsideConeAngle, DWORD dwOutsideConeAngle, DWORD dwApply)
{
    if (dwInsideConeAngle > 360 || dwOutsideConeAngle > 360 || dwInsideConeAngle > dwOutsideConeAngle)
        return DSERR_INVALIDPARAM;
    return Change(dwApply,
                  [&](SParams& s)
                  {
                      s.m_dwInsideConeAngle = dwInsideConeAngle;
                      s.m_dwOutsideConeAngle = dwOutsideConeAngle;
                  });
}

HRESULT C3DBuffer::SetConeOutsideVolume(long lConeOutsideVolume, DWORD dwApply)
{
    return Change(dwApply, [&](SParams& s) { s.m_lConeOutsideVolume = lConeOutsideVolume; });
}

HRESULT C3DBuffer::SetMinDistance(float fMinDistance, DWORD dwApply)
{
    // Written as a negated comparison so that NaN is refused too. A minimum of 0 would make Gain()
    // divide 0 by 0 for a listener standing on the buffer.
    if (!(fMinDistance > 0.0f) || !std::isfinite(fMinDistance))
        return DSERR_INVALIDPARAM;
    return Change(dwApply, [&](SParams& s) { s.m_fMinDistance = fMinDistance; });
}

HRESULT C3DBuffer::SetMaxDistance(float fMaxDistance, DWORD dwApply)
{
    if (!(fMaxDistance > 0.0f) || !std::isfinite(fMaxDistance))
        return DSERR_INVALIDPARAM;
    return Change(dwApply, [&](SParams& s) { s.m_fMaxDistance = fMaxDistance; });
}

HRESULT C3DBuffer::SetPosition(float x, float y, float z, DWORD dwApply)
{
    if (!Finite(x, y, z))
        return DSERR_INVALIDPARAM;
    return Change(dwApply, [&](SParams& s) { s.m_vPosition = SSoundVector{x, y, z}; });
}

HRESULT C3DBuffer::SetVelocity(float x, float y, float z, DWORD dwApply)
{
    if (!Finite(x, y, z))
        return DSERR_INVALIDPARAM;
    return Change(dwApply, [&](SParams& s) { s.m_vVelocity = SSoundVector{x, y, z}; });
}

// ---------------------------------------------------------------------------------------
// CSound

CSound::CSound(std::unique_ptr<CSoundBuffer> pBuffer, std::unique_ptr<C3DBuffer> p3DBuffer)
    : m_pBuffer(std::move(pBuffer)), m_p3DBuffer(std::move(p3DBuffer))
{
}

CSound::~CSound()
{
    // The 3D controls refer to the buffer: they go first.
    m_p3DBuffer.reset();
    m_pBuffer.reset();
}

HRESULT CSound::Play(DWORD dwPriority, DWORD dwFlags, long lVolume, long /*lFrequency*/, long /*lPan*/)
{
    // The volume is set before the start, so the first samples already have it. A buffer without
    // volume control is played all the same and lVolume is ignored.
    if (m_pBuffer->m_dwFlags & DSBCAPS_CTRLVOLUME)
        m_pBuffer->SetVolume(lVolume);
    return m_pBuffer->Play(0, dwPriority, dwFlags);
}

HRESULT CSound::Stop()
{
    return m_pBuffer->Stop();
}

// Only moves the position: a playing sound carries on from the beginning, a paused one stays
// paused.
HRESULT CSound::Reset()
{
    return m_pBuffer->SetCurrentPosition(0);
}

bool CSound::IsSoundPlaying()
{
    DWORD dwStatus = 0;
    m_pBuffer->GetStatus(&dwStatus);
    return (dwStatus & DSBSTATUS_PLAYING) != 0;
}

CSoundBuffer* CSound::GetBuffer(DWORD dwIndex)
{
    // A sound has a single buffer, so 0 is the one valid index.
    return dwIndex == 0 ? m_pBuffer.get() : nullptr;
}

HRESULT CSound::Get3DBufferInterface(DWORD dwIndex, C3DBuffer** pp3DBuffer)
{
    if (!pp3DBuffer)
        return DSERR_INVALIDPARAM;
    *pp3DBuffer = nullptr;
    if (dwIndex != 0)
        return DSERR_INVALIDPARAM;
    // A sound created without DSBCAPS_CTRL3D has no 3D controls. Where they exist, the pointer
    // handed out still belongs to this CSound and ends with it.
    if (!m_p3DBuffer)
        return DSERR_CONTROLUNAVAIL;
    *pp3DBuffer = m_p3DBuffer.get();
    return DS_OK;
}

// ---------------------------------------------------------------------------------------
// C3DListener

HRESULT C3DListener::Finish(DWORD dwApply)
{
    // A listener change moves every 3D buffer's distance, so all are sent again.
    if (dwApply == DS3D_IMMEDIATE)
        m_pDevice->ApplyAll(false);
    return DS_OK;
}

HRESULT C3DListener::SetPosition(float x, float y, float z, DWORD dwApply)
{
    if (!Finite(x, y, z))
        return DSERR_INVALIDPARAM;
    // Stored before Finish() runs, because that sends the applied copy to the mixer and recomputes
    // every 3D buffer's gain from it.
    Store(m_sPending, m_sApplied, dwApply, [&](SParams& s) { s.m_vPosition = SSoundVector{x, y, z}; });
    return Finish(dwApply);
}

HRESULT C3DListener::SetVelocity(float x, float y, float z, DWORD dwApply)
{
    if (!Finite(x, y, z))
        return DSERR_INVALIDPARAM;
    Store(m_sPending, m_sApplied, dwApply, [&](SParams& s) { s.m_vVelocity = SSoundVector{x, y, z}; });
    return Finish(dwApply);
}

HRESULT C3DListener::SetOrientation(float xFront, float yFront, float zFront, float xTop, float yTop, float zTop,
                                    DWORD dwApply)
{
    const SSoundVector vFront{xFront, yFront, zFront};
    const SSoundVector vTop{xTop, yTop, zTop};
    if (!Finite(xFront, yFront, zFront) || !Finite(xTop, yTop, zTop))
        return DSERR_INVALIDPARAM;
    const float fFront = Length(vFront);
    const float fTop = Length(vTop);
    // Refuses vectors without length and pairs that are nearly parallel, such as (0, 0, 1) and (0,
    // 0, 5): ApplyListener would be left with no top after squaring it. The limit grows with both
    // lengths, so only the angle between them counts.
    if (!(fFront > 0.0f) || !(fTop > 0.0f) || !(Length(Cross(vFront, vTop)) > 1e-6f * fFront * fTop))
        return DSERR_INVALIDPARAM;
    Store(m_sPending, m_sApplied, dwApply,
          [&](SParams& s)
          {
              // Both are stored together and unscaled; ApplyListener does the scaling and squaring
              // each time it sends them.
              s.m_vFront = vFront;
              s.m_vTop = vTop;
          });
    return Finish(dwApply);
}

HRESULT C3DListener::SetDistanceFactor(float fDistanceFactor, DWORD dwApply)
{
    // ApplyListener divides by this factor, so zero must not get in.
    if (!(fDistanceFactor > 0.0f) || !std::isfinite(fDistanceFactor))
        return DSERR_INVALIDPARAM;
    Store(m_sPending, m_sApplied, dwApply, [&](SParams& s) { s.m_fDistanceFactor = fDistanceFactor; });
    return Finish(dwApply);
}

// Commits not only the listener's deferred settings but those of every live 3D buffer on the
// device, in a single mixer update.
HRESULT C3DListener::CommitDeferredSettings()
{
    m_pDevice->ApplyAll(true);
    return DS_OK;
}
