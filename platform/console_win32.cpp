// Windows: a console is written in UTF-16, so that ANSI code page bytes show as the characters
// they stand for; a redirected stream gets the bytes as they are.
#include <windows.h>

#include <new>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace {

HANDLE HandleOf(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

}  // namespace

bool WriteStandard(StandardStream stream, std::string_view text) {
  const HANDLE handle = HandleOf(stream);
  if (text.empty()) return true;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  if (IsConsole(handle)) {
    const int size = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring converted;
    try {
      if (wide > 0) converted.resize(static_cast<std::size_t>(wide));
    } catch (const std::bad_alloc&) {
    }  // no memory for the characters: the bytes as they are
    if (!converted.empty()) {
      MultiByteToWideChar(CP_ACP, 0, text.data(), size, converted.data(), wide);
      DWORD written = 0;
      return WriteConsoleW(handle, converted.data(), static_cast<DWORD>(wide), &written, nullptr) !=
             FALSE;
    }
  }
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, at, static_cast<DWORD>(left), &written, nullptr) || written == 0)
      return false;
    at += written;
    left -= written;
  }
  return true;
}

bool IsTerminal(StandardStream stream) { return IsConsole(HandleOf(stream)); }
