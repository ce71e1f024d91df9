#pragma once
// Fatal errors and collected warnings, used by every part of the demo.

#include <functional>
#include <string>
#include <vector>

// Formats (at most 1023 characters), shows "FATAL ERROR:\n" + message + "\n" in a box
// and on standard error, and ends the process with exit code -1.
[[noreturn]] void FatalError(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

// Formats the same way and appends the text to the warning list.
void Warning(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

// One box (and standard error) with "WARNINGS:\n" and the first ten entries; the list
// is kept.
void ShowWarnings();

const std::vector<std::string>& GetWarnings();
void ClearWarnings();

// The text ShowWarnings would show for the current list (empty when there are none).
std::string FormatWarnings();

// Replaces the end of the process after a fatal error. The handler receives the whole
// text shown; tests and fuzzers install one that throws so they can watch a fatal error
// without the process ending. A handler that returns still ends the process.
using FatalErrorHandler = std::function<void(const std::string& strText)>;
void SetFatalErrorHandler(FatalErrorHandler fnHandler);

// Thrown by the handler tests install (see tests); carries the whole shown text.
struct SFatalErrorException
{
    std::string m_strText;
};
