// Windows: the tool's path form and the system's UTF-16 one.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/path_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <utility>

namespace {

// UTF-16 from the system becomes the tool's bytes through EscapedAnsi, which tries ExactAnsi on
// the whole text and then character by character, and WideOfEscaped turns such bytes back.
// LongPathOf sits on top: it decodes a tool path, makes it full where needed and adds the long
// prefix.
constexpr char kToolEscape = '\x01';
constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";

// A text shorter than the prefix compares unequal, so callers need no length check.
bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// Whether path is full and needs no making full: a drive's root and names, or a share's, with
// no slash, no empty name and no . or .. among them.
bool IsPlainFullPath(const std::wstring& path) {
  std::size_t names = 0;
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
      ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')))
    names = 3;
  else if (StartsWith(path, L"\\\\") && path.size() > 2 && path[2] != L'?' && path[2] != L'.')
    names = 2;
  else
    return false;
  if (path.find(L'/') != std::wstring::npos) return false;
  // A single trailing backslash passes, since at then equals the size, while a doubled one gives
  // an empty name and fails. Names ending in a dot or space count as plain, so LongPathOf keeps
  // them as they are.
  for (std::size_t at = names; at < path.size();) {
    const std::size_t end = std::min(path.find(L'\\', at), path.size());
    const std::size_t length = end - at;
    if (length == 0 || (length == 1 && path[at] == L'.') ||
        (length == 2 && path[at] == L'.' && path[at + 1] == L'.'))
      return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

bool MadeFull(const std::wstring& path, std::wstring& full) {
  // With no buffer the call returns the size with the terminator, 5 for "C:\a", or 0 on failure.
  full.assign(GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
  if (full.empty()) return false;
  const DWORD length =
      GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // On success the length excludes the terminator (4 for "C:\a"); a value no smaller than the
  // buffer means the path no longer fitted, as when the current folder changed between the calls.
  if (length == 0 || length >= full.size()) return false;
  full.resize(length);
  return true;
}

std::wstring WideOf(const std::string& ansi) {
  if (ansi.empty()) return {};
  const int size = static_cast<int>(ansi.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, wide.data(), length);
  return wide;
}

// On false, ansi may hold a partial or inexact result, so callers must not use it.
bool ExactAnsi(const wchar_t* wide, int length, std::string& ansi) {
  ansi.clear();
  // The conversion call reports 0 for an empty input as for a failure, so empty text is settled
  // here.
  if (length == 0) return true;
  // UTF-8, which an ANSI code page can be, takes neither the flag nor the default's report.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* const usedDefaultReport = utf8 ? nullptr : &usedDefault;
  const int size =
      WideCharToMultiByte(CP_ACP, flags, wide, length, nullptr, 0, nullptr, usedDefaultReport);
  if (size <= 0) return false;
  ansi.resize(static_cast<std::size_t>(size));
  if (WideCharToMultiByte(CP_ACP, flags, wide, length, ansi.data(), size, nullptr,
                          usedDefaultReport) != size ||
      usedDefault != FALSE)
    return false;
  // The round trip is the check that works for UTF-8 too: a lone surrogate becomes U+FFFD there
  // without any report, and comes back different.
  const std::wstring back = WideOf(ansi);
  return back.size() == static_cast<std::size_t>(length) &&
         std::wmemcmp(back.data(), wide, static_cast<std::size_t>(length)) == 0;
}

std::string EscapedAnsi(const wchar_t* wide, int length, char lead, const wchar_t* alsoEscaped) {
  std::string escaped;
  if (std::find_first_of(wide, wide + length, alsoEscaped,
                         alsoEscaped + std::wcslen(alsoEscaped)) == wide + length &&
      ExactAnsi(wide, length, escaped))
    return escaped;  // the whole text at once, as nearly every name and path is
  escaped.clear();
  std::string character;
  for (int at = 0; at < length;) {
    const int units =
        IS_HIGH_SURROGATE(wide[at]) && at + 1 < length && IS_LOW_SURROGATE(wide[at + 1]) ? 2 : 1;
    if (std::wcschr(alsoEscaped, wide[at]) == nullptr && ExactAnsi(wide + at, units, character)) {
      escaped += character;
    } else {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written u{1F600} after lead; a
      // lone surrogate is written as its own value.
      const unsigned long codePoint =
          units == 2 ? 0x10000 + ((static_cast<unsigned long>(wide[at]) - 0xD800) << 10) +
                           (static_cast<unsigned long>(wide[at + 1]) - 0xDC00)
                     : static_cast<unsigned long>(wide[at]);
      char escape[16];
      std::snprintf(escape, sizeof escape, "%cu{%04lX}", lead, codePoint);
      escaped += escape;
    }
    at += units;
  }
  return escaped;
}

std::wstring WideOfEscaped(const std::string& text, char lead) {
  const char opening[] = {lead, 'u', '{', '\0'};
  std::wstring wide;
  std::string ansi;  // the ANSI bytes since the last escape
  for (std::size_t at = 0; at < text.size();) {
    // An opening with no closing brace after it is kept as ordinary text.
    const std::size_t close =
        text.compare(at, 3, opening) == 0 ? text.find('}', at) : std::string::npos;
    if (close != std::string::npos) {
      // The bytes before the escape go first to keep the order, and are converted as one run so
      // that a multi-byte UTF-8 character, appended byte by byte below, is not split.
      wide += WideOf(ansi);
      ansi.clear();
      unsigned long codePoint =
          std::strtoul(text.substr(at + 3, close - at - 3).c_str(), nullptr, 16);
      if (codePoint >= 0x10000) {
        codePoint -= 0x10000;
        // 0x1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its low ten, 0x200,
        // give DE00.
        wide.push_back(static_cast<wchar_t>(0xD800 + (codePoint >> 10)));
        codePoint = 0xDC00 + (codePoint & 0x3FF);
      }
      wide.push_back(static_cast<wchar_t>(codePoint));
      at = close + 1;
    } else {
      // A trail byte of a double-byte character begins no escape.
      const std::size_t length =
          IsDBCSLeadByte(static_cast<BYTE>(text[at])) != FALSE && at + 1 < text.size() ? 2 : 1;
      ansi.append(text, at, length);
      at += length;
    }
  }
  return wide + WideOf(ansi);
}

std::string ToolPathOfWide(const std::wstring& wide) {
  // The escape byte is itself escaped, so one in the input cannot be read back as the start of an
  // escape.
  const wchar_t escaped[] = {static_cast<wchar_t>(kToolEscape), L'\0'};
  return EscapedAnsi(wide.data(), static_cast<int>(wide.size()), kToolEscape, escaped);
}

std::wstring WideOfToolPath(const std::string& toolPath) {
  return toolPath.find(kToolEscape) == std::string::npos ? WideOf(toolPath)
                                                         : WideOfEscaped(toolPath, kToolEscape);
}

std::wstring LongPathOf(const std::string& toolPath) {
  std::wstring path = WideOfToolPath(toolPath);
  if (StartsWith(path, kLongPrefix) || StartsWith(path, L"\\\\.\\")) return path;
  // Without the backslash, Win32 would take it as the current folder on that drive.
  if (path.size() == 2 && path[1] == L':') path.push_back(L'\\');  // "C:" is the drive's root
  // Where it cannot be made full, the system says what is wrong with it when it is used.
  std::wstring full;
  if (!IsPlainFullPath(path) && MadeFull(path, full)) path = std::move(full);
  // Making a path full can itself give a device path, as "NUL" may become "\\.\NUL", which must
  // not get a second prefix.
  if (StartsWith(path, kLongPrefix) || StartsWith(path, L"\\\\.\\")) return path;
  // "\\server\share" loses its two backslashes and becomes "\\?\UNC\server\share".
  if (StartsWith(path, L"\\\\")) return kLongUncPrefix + path.substr(2);
  return kLongPrefix + path;
}
