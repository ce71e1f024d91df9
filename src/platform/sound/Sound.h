#pragma once
// Sound output over OpenAL Soft: a sound manager that owns the output device, sound
// objects made from PCM WAV files (one buffer each), their 3D controls, and the 3D
// listener. Coordinates are taken as the audio callers give them (left-handed: the
// listener's right is top x front); distances in world units, volumes in hundredths of
// a decibel (0 full, -10000 and below silent). 3D settings made with DS3D_DEFERRED take
// effect together at C3DListener::CommitDeferredSettings.

#include <cstdint>
#include <memory>
#include <string>

using HRESULT = long;
using DWORD = std::uint32_t;

struct SSoundVector
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

class CSound;
class CSoundBuffer;
class C3DBuffer;
class C3DListener;
class CSoundDevice;

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_GENERIC = -1;
constexpr HRESULT DSERR_INVALIDPARAM = -2;
constexpr HRESULT DSERR_UNINITIALIZED = -3;
constexpr HRESULT DSERR_ALREADYINITIALIZED = -4;
constexpr HRESULT DSERR_NODRIVER = -5;
constexpr HRESULT DSERR_BADFORMAT = -6;
constexpr HRESULT DSERR_OUTOFMEMORY = -7;
constexpr HRESULT DSERR_CONTROLUNAVAIL = -8;
constexpr HRESULT DSERR_FILENOTFOUND = -9;

constexpr DWORD DSSCL_PRIORITY = 2;

// Creation flags.
constexpr DWORD DSBCAPS_CTRL3D = 0x10;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
constexpr DWORD DSBCAPS_MUTE3DATMAXDISTANCE = 0x20000;
constexpr DWORD DSBCAPS_LOCDEFER = 0x40000;

// Play flags and status bits.
constexpr DWORD DSBPLAY_LOOPING = 0x1;
constexpr DWORD DSBPLAY_TERMINATEBY_PRIORITY = 0x20;
constexpr DWORD DSBSTATUS_PLAYING = 0x1;
constexpr DWORD DSBSTATUS_LOOPING = 0x4;

constexpr long DSBVOLUME_MIN = -10000;
constexpr long DSBVOLUME_MAX = 0;

// 3D settings: applied now, or held until the listener commits.
constexpr DWORD DS3D_IMMEDIATE = 0;
constexpr DWORD DS3D_DEFERRED = 1;
constexpr DWORD DS3DMODE_NORMAL = 0;

// The 3D algorithm asked for at creation. Head-related filtering is a property of the
// whole output in OpenAL Soft: the device requests it when it opens, so both values
// render the same way here.
enum class E3DAlgorithm
{
    Default,
    HrtfFull,
};
constexpr E3DAlgorithm DS3DALG_DEFAULT = E3DAlgorithm::Default;
constexpr E3DAlgorithm DS3DALG_HRTF_FULL = E3DAlgorithm::HrtfFull;

// Volume in hundredths of a decibel to a linear gain (0 at DSBVOLUME_MIN and below).
float VolumeToGain(long lVolume);

class CSoundManager
{
public:
    CSoundManager();
    ~CSoundManager();
    CSoundManager(const CSoundManager&) = delete;
    CSoundManager& operator=(const CSoundManager&) = delete;

    // Opens the default output device with head-related filtering requested. pWindow is
    // the program's window (any non-null handle); the cooperative level is accepted as
    // given. DSERR_NODRIVER when there is no audio device.
    HRESULT Initialize(void* pWindow, DWORD dwCoopLevel);
    // Opens a loopback device instead: nothing is played, RenderLoopback mixes on demand.
    HRESULT InitializeLoopback();
    // Mixing format: for a loopback device 1 or 2 channels of 16 bits; for a real device
    // the rate (channels and bits follow the device).
    HRESULT SetPrimaryBufferFormat(DWORD dwPrimaryChannels, DWORD dwPrimaryFreq, DWORD dwPrimaryBitRate);
    HRESULT Get3DListenerInterface(C3DListener** ppListener);

    // A sound with one buffer from a PCM WAV file. A stereo file made 3D is mixed down to
    // mono, since only mono sources can be placed.
    HRESULT Create(std::unique_ptr<CSound>* ppSound, const std::string& strWaveFileName, DWORD dwCreationFlags,
                   E3DAlgorithm e3DAlgorithm);

    // Loopback only: mixes nFrames frames of interleaved 16-bit samples.
    HRESULT RenderLoopback(std::int16_t* pFrames, unsigned nFrames);
    bool IsHrtfEnabled() const;
    unsigned OutputChannels() const;
    unsigned OutputFrequency() const;
    // Why the last failing call failed, for diagnostics.
    const std::string& LastError() const { return m_strLastError; }

private:
    std::shared_ptr<CSoundDevice> m_pDevice;
    std::string m_strLastError;
};

// One playing voice: an OpenAL source and its buffer.
class CSoundBuffer
{
public:
    // Made by CSoundManager::Create, which alone has a device.
    CSoundBuffer(std::shared_ptr<CSoundDevice> pDevice, DWORD dwFlags);
    CSoundBuffer(const CSoundBuffer&) = delete;
    CSoundBuffer& operator=(const CSoundBuffer&) = delete;
    ~CSoundBuffer();

    // Starts or resumes from the play cursor; a playing buffer keeps playing and only
    // takes the new looping flag. Priority has no effect: voices are mixed in software.
    HRESULT Play(DWORD dwReserved, DWORD dwPriority, DWORD dwFlags);
    // Stops and keeps the play cursor where it was.
    HRESULT Stop();
    // Byte position, rounded down to a whole frame; the buffer size itself means 0.
    HRESULT SetCurrentPosition(DWORD dwNewPosition);
    HRESULT GetCurrentPosition(DWORD* pdwCurrentPlayCursor);
    // Needs DSBCAPS_CTRLVOLUME.
    HRESULT SetVolume(long lVolume);
    HRESULT GetVolume(long* plVolume);
    HRESULT GetStatus(DWORD* pdwStatus);
    DWORD GetSize() const { return m_dwSize; }

private:
    friend class CSoundManager;
    friend class CSound;
    friend class C3DBuffer;

    std::shared_ptr<CSoundDevice> m_pDevice;
    DWORD m_dwFlags;
    unsigned m_uiAlBuffer = 0;
    unsigned m_uiAlSource = 0;
    DWORD m_dwSize = 0;
    DWORD m_dwBlockAlign = 1;
    long m_lVolume = 0;
};

// The 3D controls of a buffer made with DSBCAPS_CTRL3D. The cone has a fixed orientation
// along +z and a hard edge: a listener within half the inside angle of it hears the
// buffer at full volume, any other at the outside volume. The default inside angle of 360
// puts every listener inside.
class C3DBuffer
{
public:
    // Made by CSoundManager::Create for a buffer with DSBCAPS_CTRL3D.
    C3DBuffer(std::shared_ptr<CSoundDevice> pDevice, CSoundBuffer* pBuffer);
    C3DBuffer(const C3DBuffer&) = delete;
    C3DBuffer& operator=(const C3DBuffer&) = delete;
    ~C3DBuffer();

    HRESULT SetMode(DWORD dwMode, DWORD dwApply);
    HRESULT SetConeAngles(DWORD dwInsideConeAngle, DWORD dwOutsideConeAngle, DWORD dwApply);
    HRESULT SetConeOutsideVolume(long lConeOutsideVolume, DWORD dwApply);
    // Full volume up to the minimum distance, then falling as minimum / distance; with
    // DSBCAPS_MUTE3DATMAXDISTANCE silent beyond the maximum, else held at its level.
    HRESULT SetMinDistance(float fMinDistance, DWORD dwApply);
    HRESULT SetMaxDistance(float fMaxDistance, DWORD dwApply);
    HRESULT SetPosition(float x, float y, float z, DWORD dwApply);
    HRESULT SetVelocity(float x, float y, float z, DWORD dwApply);

    struct SParams
    {
        SSoundVector m_vPosition;
        SSoundVector m_vVelocity;
        float m_fMinDistance = 1.0f;
        float m_fMaxDistance = 1.0e9f;
        DWORD m_dwInsideConeAngle = 360;
        DWORD m_dwOutsideConeAngle = 360;
        long m_lConeOutsideVolume = 0;
    };

private:
    friend class CSoundManager;
    friend class CSoundDevice;
    // Copies the pending settings into the applied ones when bCommit, then sends the
    // applied ones to the mixer.
    void Apply(bool bCommit);
    float Gain() const;
    template <typename TSet> HRESULT Change(DWORD dwApply, TSet fnSet);

    std::shared_ptr<CSoundDevice> m_pDevice;
    CSoundBuffer* m_pBuffer;
    SParams m_sPending;
    SParams m_sApplied;
};

// A sound object: one buffer, plus its 3D controls when made with DSBCAPS_CTRL3D.
class CSound
{
public:
    CSound(std::unique_ptr<CSoundBuffer> pBuffer, std::unique_ptr<C3DBuffer> p3DBuffer);
    CSound(const CSound&) = delete;
    CSound& operator=(const CSound&) = delete;
    ~CSound();

    // Sets the volume first when the buffer has volume control (frequency and pan are
    // not controllable here and are ignored), then plays.
    HRESULT Play(DWORD dwPriority = 0, DWORD dwFlags = 0, long lVolume = 0, long lFrequency = -1, long lPan = 0);
    HRESULT Stop();
    // Play cursor back to the start.
    HRESULT Reset();
    bool IsSoundPlaying();
    CSoundBuffer* GetBuffer(DWORD dwIndex);
    HRESULT Get3DBufferInterface(DWORD dwIndex, C3DBuffer** pp3DBuffer);

private:
    std::unique_ptr<CSoundBuffer> m_pBuffer;
    std::unique_ptr<C3DBuffer> m_p3DBuffer;
};

class C3DListener
{
public:
    C3DListener(const C3DListener&) = delete;
    C3DListener& operator=(const C3DListener&) = delete;

    HRESULT SetPosition(float x, float y, float z, DWORD dwApply);
    HRESULT SetVelocity(float x, float y, float z, DWORD dwApply);
    // front and top must be non-zero and not parallel; a top leaning toward the front is
    // taken square to it.
    HRESULT SetOrientation(float xFront, float yFront, float zFront, float xTop, float yTop, float zTop, DWORD dwApply);
    // Metres per world unit; the speed of sound (and so the Doppler shift) follows it.
    HRESULT SetDistanceFactor(float fDistanceFactor, DWORD dwApply);
    // Applies every deferred setting of the listener and of all 3D buffers at once.
    HRESULT CommitDeferredSettings();

    struct SParams
    {
        SSoundVector m_vPosition;
        SSoundVector m_vVelocity;
        SSoundVector m_vFront{0.0f, 0.0f, 1.0f};
        SSoundVector m_vTop{0.0f, 1.0f, 0.0f};
        float m_fDistanceFactor = 1.0f;
    };

private:
    friend class CSoundDevice;
    explicit C3DListener(CSoundDevice* pDevice) : m_pDevice(pDevice) {}
    HRESULT Finish(DWORD dwApply);

    CSoundDevice* m_pDevice;
    SParams m_sPending;
    SParams m_sApplied;
};
