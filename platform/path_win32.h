// Windows: the tool's path form and the system's UTF-16 one, both ways, for the Windows files
// of this folder alone.
//
// The tool's form is the ANSI code page's bytes joined by backslashes. A character the code
// page cannot carry exactly, which only the names of the base directory and of the paths given
// on a command line hold (a name below the base that the code page cannot carry is never
// walked), is written as the byte 0x01 and u{XXXX}, its code point in hex: 0x01 is in no
// Windows name, and it is no byte of a double-byte character either.
#pragma once

#include <cstddef>
#include <string>

// The longest path the wide functions take, in characters with the terminator, \\?\ included.
constexpr std::size_t kLongestPath = 32767;

// The characters of ANSI text.
std::wstring WideOf(const std::string& ansi);

// The ANSI bytes of wide, where the code page carries each character exactly: no best-fit
// character, no default character, and the bytes give back the same characters.
bool ExactAnsi(const wchar_t* wide, int length, std::string& ansi);

// The ANSI bytes of wide, with each character the code page cannot carry exactly, and each one
// in alsoEscaped, written as lead and u{XXXX} (the code point, a surrogate pair as one).
std::string EscapedAnsi(const wchar_t* wide, int length, char lead, const wchar_t* alsoEscaped);

// The characters of text written by EscapedAnsi with lead.
std::wstring WideOfEscaped(const std::string& text, char lead);

// A path in the tool's form, from the system's, and back.
std::string ToolPathOfWide(const std::wstring& wide);
std::wstring WideOfToolPath(const std::string& toolPath);

// The full path of path, as Win32 makes it: from the current folder, slashes turned, . and ..
// resolved, trailing dots and spaces dropped. False, with the system's error, where it cannot.
bool MadeFull(const std::wstring& path, std::wstring& full);

// A path in the tool's form as the wide functions take it: full, with the \\?\ prefix (and
// \\?\UNC for a share), which reaches past MAX_PATH and takes each name as it is. "C:" is the
// drive's root. A path that is not already full and plain (relative, drive-relative, with slashes
// or with . or .. among its names) is made full first, as Win32 makes it.
std::wstring LongPathOf(const std::string& toolPath);
