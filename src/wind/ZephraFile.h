#pragma once
// The wind parameter file: "Key=value" lines, one of the 49 ZephraParams names before the
// first "=", nothing trimmed. Empty lines and lines starting with "[" or a blank are skipped.

#include "wind/Zephra.h"

#include <cstdio>
#include <string>

// Longest line the reader takes; a longer one is reported once as unrecognised.
constexpr int c_nZephraMaxLineLength = 2046;

// Reads every line of pFile into sParams (which the caller fills with the starting values)
// and appends one message per line it cannot use to strMessages. True when no line failed.
bool ReadZephraParams(std::FILE* pFile, ZephraParams& sParams, std::string& strMessages);
