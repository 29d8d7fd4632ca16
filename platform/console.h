// Standard output and standard error of a console program: bytes in the system's code page.
#pragma once

#include <string_view>

enum class StandardStream { kOutput, kError };

// Writes text whole; false when that failed (a full disk, a file size limit, a closed pipe).
// On a Windows console the ANSI code page's bytes are shown as the characters they stand for;
// redirected, and on POSIX, the bytes go out as they are. It never throws, and allocates
// nothing where memory has run out: a message that says so still goes out.
bool WriteStandard(StandardStream stream, std::string_view text);

// True when the stream is a terminal (a console on Windows), not a file or a pipe.
bool IsTerminal(StandardStream stream);
