#pragma once
// The demo's sounds: the ambience, the tree-sound pool, the special sounds and the
// helicopter, created while loading and addressed by id (the index in creation order).
// An id outside the list is ignored by every operation, so a sound whose creation failed
// (id -1) or audio that was never started costs nothing. Positions are in feet, z up;
// 3D settings are deferred until CommitListener, once a frame.

#include "math/Matrix.h"
#include "platform/sound/Sound.h"

#include <memory>
#include <vector>

class CAudioManager
{
public:
    // Device plays through the system's audio output; Loopback renders only on request
    // (GetSoundManager( ).RenderLoopback), for tests and tools.
    enum class EOutput
    {
        Device,
        Loopback,
    };

    explicit CAudioManager(EOutput eOutput = EOutput::Device);
    virtual ~CAudioManager();
    CAudioManager(const CAudioManager&) = delete;
    CAudioManager& operator=(const CAudioManager&) = delete;

    // Opens the output for the program's window; without a window nothing happens.
    // Without an audio device the manager stays silent and every sound fails to create.
    void Initialize(void* pWindow);
    // Returns the new sound's id, or -1 after queuing a warning.
    int AddSound(const char* pFilename, bool b3D, bool bStart, unsigned int uiPriority);
    // Starts a sound that is not playing (a playing one is left alone).
    bool Play(int nId, bool bLooping, unsigned int uiPriority);
    bool IsPlaying(int nId);
    // Stops a playing sound and rewinds it.
    bool Halt(int nId);
    void SetDistances(int nId, float fMinimum, float fMaximum);
    // Loudness 0 to 1 as volume (3D: deferred).
    void SetLevel(int nId, float fLevel);
    void SetPosition(int nId, float fX, float fY, float fZ);
    void SetVelocity(int nId, float fX, float fY, float fZ);
    void SetListenerPosition(const D3DXVECTOR3& vPosition);
    void SetListenerOrientation(const D3DXVECTOR3& vFront, const D3DXVECTOR3& vTop);
    void SetListenerVelocity(const D3DXVECTOR3& vVelocity);
    void CommitListener();

    // Volume in hundredths of a decibel for a level (clamped to [1.1754944e-38, 1]).
    static long LevelToVolume(float fLevel);
    CSoundManager& GetSoundManager() { return m_cSoundManager; }

private:
    struct SSoundEntry
    {
        std::unique_ptr<CSound> m_pSound;
        C3DBuffer* m_p3DBuffer = nullptr;  // 3D sounds only
        CSoundBuffer* m_pBuffer = nullptr; // non-3D sounds only
    };

    SSoundEntry* Find(int nId);

    EOutput m_eOutput;
    CSoundManager m_cSoundManager;
    C3DListener* m_pListener = nullptr;
    std::vector<SSoundEntry> m_vSounds;
};
