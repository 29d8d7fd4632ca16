// FileHandle over CreateFileA, GetFileSize, ReadFile, WriteFile and CloseHandle.
#include "manifest/file_handle.h"

// Keeps at most one Win32 handle, with INVALID_HANDLE_VALUE meaning none. The opening methods all
// go through Open, which first closes any earlier handle. The destructor drops the result of
// closing, so a writer that must know calls Close itself.
FileHandle::~FileHandle() { Close(); }

bool FileHandle::Open(const std::string& name, DWORD access, DWORD shareMode, DWORD disposition) {
  Close();
  handle_ = CreateFileA(name.c_str(), access, shareMode, nullptr, disposition,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle_ != INVALID_HANDLE_VALUE;
}

bool FileHandle::OpenForReading(const std::string& name) {
  // Without write sharing, the open fails while a writer holds the file, and new writers are
  // refused until Close.
  return Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

bool FileHandle::OpenForReadingShared(const std::string& name) {
  return Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

bool FileHandle::OpenForWriting(const std::string& name) {
  return Open(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS);
}

bool FileHandle::GetSize(std::uint32_t& size) const {
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  const DWORD low = GetFileSize(handle_, nullptr);
  if (low == INVALID_FILE_SIZE) return false;
  size = low;
  return true;
}

bool FileHandle::Read(void* buffer, std::uint32_t n, std::uint32_t& got) {
  DWORD count = 0;
  const bool read =
      handle_ != INVALID_HANDLE_VALUE && ReadFile(handle_, buffer, n, &count, nullptr) != FALSE;
  // True with got at 0 means the end of the file.
  got = read ? count : 0;
  return read;
}

bool FileHandle::ReadExact(void* buffer, std::uint32_t n) {
  std::uint32_t got = 0;
  // With 60 bytes left, asking for 100 returns false, though those 60 are consumed.
  return Read(buffer, n, got) && got == n;
}

bool FileHandle::WriteAll(const void* data, std::uint32_t n) {
  DWORD written = 0;
  return handle_ != INVALID_HANDLE_VALUE &&
         WriteFile(handle_, data, n, &written, nullptr) != FALSE && written == n;
}

bool FileHandle::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return true;
  const bool closed = CloseHandle(handle_) != FALSE;
  // Reset even after a failed close, so the destructor does not close the handle again.
  handle_ = INVALID_HANDLE_VALUE;
  return closed;
}
