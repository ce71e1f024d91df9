#pragma once
// The one process-wide random generator (values 0 to 32767) shared by population, wind
// events, the camera tour, grass, audio and the branch flares. It stands in for the C
// library's rand/srand, whose range differs between platforms; nothing in the project
// may call those.

#include <cstdint>

constexpr int c_nProcessRandMax = 32767;

// Next value in 0..32767.
int ProcessRand();
// Restarts the sequence from seed.
void ProcessSrand(std::uint32_t uiSeed);
