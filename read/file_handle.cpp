// FileHandle over CreateFileA, GetFileSizeEx, ReadFile, WriteFile and CloseHandle.
#include "read/file_handle.h"

#include <algorithm>

namespace {

// The most one ReadFile call asks for.
constexpr std::uint32_t kMaxReadPiece = 16 * 1024 * 1024;

}  // namespace

// Wraps one platform handle and releases it on destruction. The public opens differ only in the
// access, sharing and flags they pass to the private Open, which first closes what was held, so an
// object can be reused. The other calls check for a held handle first and report failure through
// their result.
FileHandle::~FileHandle() { Close(); }

bool FileHandle::Open(const std::string& name, DWORD access, DWORD shareMode, DWORD disposition,
                      DWORD flags) {
  Close();
  handle_ = CreateFileA(name.c_str(), access, shareMode, nullptr, disposition, flags, nullptr);
  return handle_ != INVALID_HANDLE_VALUE;
}

bool FileHandle::OpenForReading(const std::string& name) {
  return Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

// The POSIX CreateFileA recognises a folder open by zero access, OPEN_EXISTING and this flag
// together, so none of them can be changed alone.
bool FileHandle::OpenFolder(const std::string& name) {
  return Open(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
              FILE_FLAG_BACKUP_SEMANTICS);
}

bool FileHandle::OpenForReadingShared(const std::string& name) {
  return Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
              FILE_ATTRIBUTE_NORMAL);
}

bool FileHandle::OpenForWriting(const std::string& name) {
  return Open(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS,
              FILE_ATTRIBUTE_NORMAL);
}

bool FileHandle::GetSize(std::uint64_t& size) const {
  LARGE_INTEGER whole;
  if (handle_ == INVALID_HANDLE_VALUE || GetFileSizeEx(handle_, &whole) == FALSE) return false;
  size = static_cast<std::uint64_t>(whole.QuadPart);
  return true;
}

bool FileHandle::GetIdentity(FileIdentity& identity) const {
  BY_HANDLE_FILE_INFORMATION information;
  if (handle_ == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle_, &information) == FALSE)
    return false;
  identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
              information.nFileIndexLow};
  return true;
}

// A read of 40 MiB is made as 16, 16 and 8 MiB. Ending early still returns true, so a caller must
// compare got with n; on failure got counts the pieces that came before.
bool FileHandle::Read(void* buffer, std::uint32_t n, std::uint32_t& got) {
  got = 0;
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (got < n) {
    const DWORD wanted = std::min(n - got, kMaxReadPiece);
    DWORD count = 0;
    if (ReadFile(handle_, bytes + got, wanted, &count, nullptr) == FALSE) return false;
    got += count;
    if (count == 0) break;  // the end of the file
  }
  return true;
}

bool FileHandle::ReadExact(void* buffer, std::uint32_t n) {
  std::uint32_t got = 0;
  return Read(buffer, n, got) && got == n;
}

bool FileHandle::WriteAll(const void* data, std::uint32_t n) {
  DWORD written = 0;
  return handle_ != INVALID_HANDLE_VALUE &&
         WriteFile(handle_, data, n, &written, nullptr) != FALSE && written == n;
}

// The handle is forgotten even when closing fails, so the destructor cannot close it twice. Call
// this directly after writing to learn of a failure, as the destructor drops the result.
bool FileHandle::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return true;
  const bool closed = CloseHandle(handle_) != FALSE;
  handle_ = INVALID_HANDLE_VALUE;
  return closed;
}
