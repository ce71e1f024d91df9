/*
 * Builds short sounds from hashed noise, sine sweeps and simple filters as float samples, and
 * packs samples into WAV bytes as a separate step. SynthesiseSound picks a recipe by kind: a loop
 * is made nFade samples too long, closed by CloseLoop and then scaled by Normalise, while a
 * one-shot fills a fixed-length buffer and is scaled directly. Randomness comes from hashing the
 * seed with an index, so no state is kept between calls.
 */
#include "Sounds.h"

#include "Noise.h"

#include <algorithm>
#include <cmath>

namespace forestgen::world
{

namespace
{
constexpr float c_fTwoPi = 6.2831853f;

// Uniform white noise in -1..1 from a counter hash.
std::vector<float> WhiteNoise(std::size_t n, std::uint32_t uSeed)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = Unit(Hash(static_cast<std::uint32_t>(i), uSeed)) * 2.0f - 1.0f;
    return v;
}

// Two-pole resonant band-pass (state-variable filter).
void BandPass(std::vector<float>& v, float fCentre, float fQ)
{
    // Stability needs f * f + 2 * f / fQ to stay below 4. At 3200 Hz with fQ 0.9, f is about 0.88
    // and the sum about 2.7.
    const float f = 2.0f * std::sin(3.14159265f * fCentre / static_cast<float>(c_nSoundRate));
    float fLow = 0.0f, fBand = 0.0f;
    for (float& x : v)
    {
        const float fHigh = x - fLow - fBand / fQ;
        fBand += f * fHigh;
        fLow += f * fBand;
        x = fBand;
    }
}

void LowPass(std::vector<float>& v, float fCutoff)
{
    // Share of the distance to the input that y covers per sample, about 0.11 at 400 Hz; below 1,
    // it cannot overshoot.
    const float a = 1.0f - std::exp(-c_fTwoPi * fCutoff / static_cast<float>(c_nSoundRate));
    float y = 0.0f;
    for (float& x : v)
        x = y += a * (x - y);
}

void Normalise(std::vector<float>& v, float fPeak)
{
    float fMax = 0.0f;
    for (float x : v)
        fMax = std::max(fMax, std::fabs(x));
    if (fMax > 0.0f)
        for (float& x : v)
            x *= fPeak / fMax;
}

// A slow random envelope that repeats every n samples: a sum of sines of whole cycles.
float LoopEnvelope(std::size_t i, std::size_t n, std::uint32_t uSeed, int nLowest, int nCount)
{
    float f = 0.0f;
    for (int k = 0; k < nCount; ++k)
    {
        const float fPhase = Unit(Hash(uSeed, static_cast<std::uint32_t>(k))) * c_fTwoPi;
        const float fCycles = static_cast<float>(nLowest + k);
        // The sum is not confined to -1..1: three terms can reach 1 + 1/2 + 1/3, about 1.83, which
        // callers must allow for.
        f += std::sin(c_fTwoPi * fCycles * static_cast<float>(i) / static_cast<float>(n) + fPhase) / static_cast<float>(k + 1);
    }
    return f;
}

void AddChirp(std::vector<float>& v, float fStart, float fLength, float fFrom, float fTo, float fWarble, float fAmp)
{
    const std::size_t i0 = static_cast<std::size_t>(fStart * c_nSoundRate);
    const std::size_t n = static_cast<std::size_t>(fLength * c_nSoundRate);
    float fPhase = 0.0f;
    for (std::size_t i = 0; i < n && i0 + i < v.size(); ++i)
    {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const float fFreq = Lerp(fFrom, fTo, t) * (1.0f + fWarble * std::sin(c_fTwoPi * 28.0f * t));
        // Phase is summed step by step because the frequency changes during the note; multiplying
        // the current frequency by the elapsed time would give the wrong pitch.
        fPhase += c_fTwoPi * fFreq / static_cast<float>(c_nSoundRate);
        const float fEnv = std::sin(3.14159265f * t);
        v[i0 + i] += fAmp * fEnv * fEnv * std::sin(fPhase);
    }
}
} // namespace

// Makes a loop of n samples from n + nFade samples: the tail is faded into the head with
// equal power, so sample n - 1 runs on into sample 0 as the source ran on.
std::vector<float> CloseLoop(const std::vector<float>& vSource, std::size_t n, std::size_t nFade)
{
    std::vector<float> v(vSource.begin(), vSource.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t i = 0; i < nFade; ++i)
    {
        // At i = 0 the weights are 0 and 1, so v[0] is vSource[n], the sample that followed v[n -
        // 1] in the source.
        const float t = static_cast<float>(i) / static_cast<float>(nFade);
        // Sine and cosine weights keep the power and have no kink at either end.
        v[i] = vSource[i] * std::sin(1.5707963f * t) + vSource[n + i] * std::cos(1.5707963f * t);
    }
    return v;
}

// Has to name the same kinds that SynthesiseSound passes through CloseLoop; nothing ties the two
// together, so change both.
bool IsLoop(ESound eSound)
{
    return eSound == ESound::ForestAmbience || eSound == ESound::TreeRustle || eSound == ESound::Helicopter;
}

// The peak is set per kind, between 0.5 and 0.8. BirdCall and BranchCreak ignore uSeed and come
// out the same for every seed.
std::vector<float> SynthesiseSound(ESound eSound, std::uint32_t uSeed)
{
    const float fRate = static_cast<float>(c_nSoundRate);
    switch (eSound)
    {
    case ESound::ForestAmbience:
    {
        const std::size_t n = 8 * c_nSoundRate, nFade = c_nSoundRate / 2;
        std::vector<float> vWind = WhiteNoise(n + nFade, uSeed), vStream = WhiteNoise(n + nFade, Hash(uSeed, 1));
        LowPass(vWind, 400.0f);
        BandPass(vStream, 2500.0f, 0.7f);
        std::vector<float> v(n + nFade);
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            // Taking i % n gives the spare tail the same swell as the head it is blended into. The
            // swell stays within about 0.05..1.15, so it never turns negative.
            const float fSwell = 0.6f + 0.3f * LoopEnvelope(i % n, n, uSeed, 1, 3);
            v[i] = vWind[i] * fSwell * 4.0f + vStream[i] * 0.08f;
        }
        std::vector<float> vLoop = CloseLoop(v, n, nFade);
        Normalise(vLoop, 0.5f);
        return vLoop;
    }
    case ESound::TreeRustle:
    {
        const std::size_t n = 4 * c_nSoundRate, nFade = c_nSoundRate / 4;
        std::vector<float> v = WhiteNoise(n + nFade, uSeed);
        BandPass(v, 3200.0f, 0.9f);
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            // Four terms can reach 2.08, which would take the gust below zero, hence the clamp;
            // squaring it later deepens the lulls, 0.5 becoming 0.25.
            const float fGust = Clamp01(0.55f + 0.45f * LoopEnvelope(i % n, n, Hash(uSeed, 2), 2, 4));
            // Fast flutter of many leaves.
            const float fFlutter = 0.7f + 0.3f * LoopEnvelope(i % n, n, Hash(uSeed, 3), 40, 3);
            v[i] *= fGust * fGust * fFlutter;
        }
        std::vector<float> vLoop = CloseLoop(v, n, nFade);
        Normalise(vLoop, 0.6f);
        return vLoop;
    }
    case ESound::Helicopter:
    {
        // Two seconds hold 26 blade passes (13 per second) and whole turbine cycles.
        const std::size_t n = 2 * c_nSoundRate, nFade = c_nSoundRate / 8;
        std::vector<float> vChop = WhiteNoise(n + nFade, uSeed);
        LowPass(vChop, 900.0f);
        std::vector<float> v(n + nFade);
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            // Wrapping at n keeps the tones in step across the seam: 1800, 3600 and 52 Hz make
            // 3600, 7200 and 104 whole cycles in two seconds. A new frequency must fit likewise.
            const float t = static_cast<float>(i % n) / fRate;
            const float fBlade = std::fmod(t * 13.0f, 1.0f);
            const float fThump = std::exp(-fBlade * 9.0f);
            const float fWhine = 0.12f * std::sin(c_fTwoPi * 1800.0f * t) + 0.06f * std::sin(c_fTwoPi * 3600.0f * t);
            const float fRumble = 0.4f * std::sin(c_fTwoPi * 52.0f * t);
            v[i] = vChop[i] * (0.3f + 3.5f * fThump) + fWhine + fRumble * (0.5f + fThump);
        }
        std::vector<float> vLoop = CloseLoop(v, n, nFade);
        Normalise(vLoop, 0.7f);
        return vLoop;
    }
    case ESound::BirdSong:
    {
        std::vector<float> v(static_cast<std::size_t>(1.6f * fRate), 0.0f);
        float t = 0.05f;
        for (int k = 0; k < 7; ++k)
        {
            const float fBase = 2600.0f + 1400.0f * Unit(Hash(uSeed, static_cast<std::uint32_t>(k)));
            const float fLen = 0.07f + 0.08f * Unit(Hash(uSeed, static_cast<std::uint32_t>(k), 1));
            // The end pitch is 0.8 to 1.3 times the start, so a note may fall or rise; with warble
            // the top is near 5400 Hz, below half the sample rate.
            AddChirp(v, t, fLen, fBase, fBase * (0.8f + 0.5f * Unit(Hash(uSeed, static_cast<std::uint32_t>(k), 2))), 0.04f, 1.0f);
            t += fLen + 0.03f + 0.06f * Unit(Hash(uSeed, static_cast<std::uint32_t>(k), 3));
        }
        Normalise(v, 0.7f);
        return v;
    }
    case ESound::BirdCall:
    {
        std::vector<float> v(static_cast<std::size_t>(1.2f * fRate), 0.0f);
        AddChirp(v, 0.05f, 0.35f, 3400.0f, 2300.0f, 0.0f, 1.0f);
        AddChirp(v, 0.55f, 0.45f, 3300.0f, 2100.0f, 0.0f, 0.9f);
        Normalise(v, 0.7f);
        return v;
    }
    case ESound::Woodpecker:
    {
        std::vector<float> v(static_cast<std::size_t>(1.4f * fRate), 0.0f);
        std::vector<float> vNoise = WhiteNoise(v.size(), uSeed);
        BandPass(vNoise, 900.0f, 3.0f);
        for (int k = 0; k < 16; ++k)
        {
            // Strikes are 0.055 s apart and 0.03 s long, so they do not overlap; the sixteenth
            // starts at 0.875 s with amplitude 0.4.
            const float fStart = 0.05f + 0.055f * static_cast<float>(k);
            const float fAmp = 1.0f - 0.04f * static_cast<float>(k);
            const std::size_t i0 = static_cast<std::size_t>(fStart * fRate);
            for (std::size_t i = 0; i < static_cast<std::size_t>(0.03f * fRate) && i0 + i < v.size(); ++i)
            {
                const float t = static_cast<float>(i) / fRate;
                // At the 0.03 s cut the decay is down to exp(-5.4), under 0.005, so the strike
                // ends without an audible step.
                v[i0 + i] += fAmp * std::exp(-t * 180.0f) * (vNoise[i0 + i] * 2.0f + std::sin(c_fTwoPi * 1100.0f * t));
            }
        }
        Normalise(v, 0.8f);
        return v;
    }
    case ESound::BranchCreak:
    {
        std::vector<float> v(static_cast<std::size_t>(1.8f * fRate), 0.0f);
        // Stick-slip: a train of pulses whose rate wanders, through a wooden resonance.
        float fPhase = 0.0f;
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            const float t = static_cast<float>(i) / fRate;
            const float fRateHz = 28.0f + 18.0f * std::sin(3.14159265f * t / 1.8f) + 6.0f * std::sin(c_fTwoPi * 2.3f * t);
            // The rate moves within 22..52 Hz, so phase is accumulated; a new pulse starts each
            // time it passes a whole number.
            fPhase += fRateHz / fRate;
            const float fPulse = std::exp(-std::fmod(fPhase, 1.0f) * 25.0f);
            const float fEnv = std::sin(3.14159265f * t / 1.8f);
            v[i] = fPulse * fEnv;
        }
        BandPass(v, 420.0f, 4.0f);
        Normalise(v, 0.7f);
        return v;
    }
    }
    return {};
}

std::vector<std::uint8_t> EncodeWav16(const std::vector<float>& vSamples, int nRate)
{
    std::vector<std::uint8_t> v;
    // WAV fields are little-endian, so the low byte goes first whatever the host order: 22050 is
    // written as 22 56 00 00 in hex.
    auto fnPut = [&v](std::uint32_t u, int nBytes) {
        for (int i = 0; i < nBytes; ++i)
            v.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    };
    const std::uint32_t uData = static_cast<std::uint32_t>(vSamples.size() * 2);
    v.insert(v.end(), {'R', 'I', 'F', 'F'});
    // Counts the bytes after this field: the 44-byte header less its first 8, plus the samples.
    fnPut(36 + uData, 4);
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    fnPut(16, 4);
    fnPut(1, 2); // PCM
    fnPut(1, 2); // mono
    fnPut(static_cast<std::uint32_t>(nRate), 4);
    fnPut(static_cast<std::uint32_t>(nRate) * 2, 4);
    fnPut(2, 2);
    fnPut(16, 2);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    fnPut(uData, 4);
    for (float f : vSamples)
    {
        // Clamping first keeps an overshoot from wrapping round in 16 bits; full scale maps to
        // -32767..32767.
        const float c = std::clamp(f, -1.0f, 1.0f);
        const auto s = static_cast<std::int16_t>(std::lround(c * 32767.0f));
        fnPut(static_cast<std::uint16_t>(s), 2);
    }
    return v;
}

} // namespace forestgen::world
