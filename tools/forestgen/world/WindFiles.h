#pragma once
// The wind parameter files: every key of the parameter block, grouped under bracketed
// header lines (the reader skips lines that start with "["), which say what each group does.

#include <string>

namespace forestgen::world
{

// "Zephra.ini": calm sway with gusts, for the forest's eight wind objects.
std::string ForestWindFile();
// "Zephra_Helicopter.ini": the strong, close downwash under a helicopter.
std::string HelicopterWindFile();

} // namespace forestgen::world
