#pragma once
// Synthesised sounds as 16-bit mono PCM WAV: loops are made periodic (their end
// cross-faded into their start, every modulation a whole number of cycles) so they
// repeat without a click.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace forestgen::world
{

constexpr int c_nSoundRate = 22050;

enum class ESound
{
    ForestAmbience, // loop: soft wind in the canopy, a distant stream
    TreeRustle,     // loop: leaves in gusts
    Helicopter,     // loop: blade chop and turbine whine
    BirdSong,       // one-shot: a short warbling phrase
    BirdCall,       // one-shot: two falling whistles
    Woodpecker,     // one-shot: a drumming burst
    BranchCreak     // one-shot: a slow creak
};

std::vector<float> SynthesiseSound(ESound eSound, std::uint32_t uSeed);
bool IsLoop(ESound eSound);
// A loop of n samples from a source of n + nFade: the source's tail is faded into its
// head with equal power, so the last sample runs on into the first as the source ran on.
std::vector<float> CloseLoop(const std::vector<float>& vSource, std::size_t n, std::size_t nFade);
std::vector<std::uint8_t> EncodeWav16(const std::vector<float>& vSamples, int nRate = c_nSoundRate);

} // namespace forestgen::world
