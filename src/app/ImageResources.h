#pragma once
// The images built into the program: logo (103), help pages (104 to 106) and heading
// marker (107), as PNG bytes.

#include <span>

// Empty when the program holds no image of that id.
std::span<const unsigned char> FindImageResource(int nId);
