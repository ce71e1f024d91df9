#pragma once
// GL tests need a GL driver. Without one they fail, never skip, and say why.

#include <string>

inline std::string NoGlDriverMessage(const std::string& strError)
{
    return "no GL driver: an offscreen OpenGL 3.3 context could not be made (" + strError +
           "). GL tests need Mesa's software renderer; scripts/setup.sh installs it.";
}
