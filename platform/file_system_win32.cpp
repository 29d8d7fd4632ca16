// The file system over the ANSI Win32 file functions.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/file_system.h"
#include "platform/storage.h"

namespace {

// The most one ReadFile call asks for: one huge read fails on some network shares.
constexpr std::uint32_t kMaxReadPiece = 16 * 1024 * 1024;
// Handles are limited by memory alone; this only bounds the files kept in flight.
constexpr std::size_t kOpenFileAllowance = 16384;

FileStatus StatusOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
      return FileStatus::kMissing;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileStatus::kDenied;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_WORKING_SET_QUOTA:
      return FileStatus::kTryAgain;
    default:
      return FileStatus::kFailed;
  }
}

FileStatus LastStatus() { return StatusOf(GetLastError()); }

// A drive alone ("C:") names the current folder there; its root needs the separator.
std::string FolderPath(const std::string& path) {
  return path.empty() || path.back() == ':' ? path + "\\" : path;
}

class Win32FolderListing : public FolderListing {
 public:
  Win32FolderListing(HANDLE search, const WIN32_FIND_DATAA& first)
      : search_(search), entry_(first), pending_(search != INVALID_HANDLE_VALUE) {}
  ~Win32FolderListing() override {
    if (search_ != INVALID_HANDLE_VALUE) FindClose(search_);
  }
  Win32FolderListing(const Win32FolderListing&) = delete;
  Win32FolderListing& operator=(const Win32FolderListing&) = delete;

  bool Next(FolderEntry& entry) override {
    while (pending_ || Advance()) {
      pending_ = false;
      const char* name = entry_.cFileName;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      entry.name = name;
      entry.carriable = true;
      const DWORD attributes = entry_.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        entry.kind = EntryKind::kFile;
        entry.size = (static_cast<std::uint64_t>(entry_.nFileSizeHigh) << 32) | entry_.nFileSizeLow;
      } else {
        entry.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kLinkedFolder
                                                                      : EntryKind::kFolder;
        entry.size = kSizeUnknown;
      }
      return true;
    }
    return false;
  }

  FileStatus Status() const override { return status_; }

 private:
  bool Advance() {
    if (search_ == INVALID_HANDLE_VALUE) return false;
    if (FindNextFileA(search_, &entry_) != FALSE) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) status_ = StatusOf(error);
    return false;
  }

  const HANDLE search_;
  WIN32_FIND_DATAA entry_;
  bool pending_;  // entry_ holds the first entry, not yet handed out
  FileStatus status_ = FileStatus::kOk;
};

class Win32ReadableFile : public ReadableFile {
 public:
  Win32ReadableFile(HANDLE handle, std::uint64_t size) : handle_(handle), size_(size) {}
  ~Win32ReadableFile() override { CloseHandle(handle_); }
  Win32ReadableFile(const Win32ReadableFile&) = delete;
  Win32ReadableFile& operator=(const Win32ReadableFile&) = delete;

  std::uint64_t Size() const override { return size_; }

  FileStatus Read(void* buffer, std::uint32_t n, std::uint32_t& got) override {
    auto* bytes = static_cast<unsigned char*>(buffer);
    got = 0;
    while (got < n) {
      DWORD count = 0;
      if (ReadFile(handle_, bytes + got, std::min(n - got, kMaxReadPiece), &count, nullptr) ==
          FALSE) {
        const FileStatus status = LastStatus();
        return status == FileStatus::kTryAgain ? FileStatus::kFailed : status;
      }
      if (count == 0) break;  // the end of the file
      got += count;
    }
    return FileStatus::kOk;
  }

 private:
  const HANDLE handle_;
  const std::uint64_t size_;
};

class Win32WritableFile : public WritableFile {
 public:
  explicit Win32WritableFile(HANDLE handle) : handle_(handle) {}
  ~Win32WritableFile() override { Close(); }
  Win32WritableFile(const Win32WritableFile&) = delete;
  Win32WritableFile& operator=(const Win32WritableFile&) = delete;

  bool Write(const void* data, std::uint32_t n) override {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    if (WriteFile(handle_, data, n, &written, nullptr) != FALSE && written == n) {
      whole_ += n;
      return true;
    }
    // A write that stopped part-way (a full disk) is cut off again, so that the file ends
    // with the last whole write.
    if (written > 0) {
      LARGE_INTEGER end;
      end.QuadPart = static_cast<LONGLONG>(whole_);
      if (SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN) != FALSE) SetEndOfFile(handle_);
    }
    return false;
  }

  bool Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    const bool closed = CloseHandle(handle_) != FALSE;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
  std::uint64_t whole_ = 0;  // bytes of whole writes: the file was emptied when opened
};

class Win32FileSystem : public FileSystem {
 public:
  FileStatus ListFolder(const std::string& path, bool,
                        std::unique_ptr<FolderListing>& listing) override {
    // "*.*" matches names without a dot too. A pattern past MAX_PATH cannot be searched.
    const std::string pattern = path + "\\*.*";
    if (pattern.size() >= MAX_PATH) return FileStatus::kMissing;
    WIN32_FIND_DATAA first;
    const HANDLE search = FindFirstFileA(pattern.c_str(), &first);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A drive's empty root has no "." entry: nothing matches there.
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) return StatusOf(error);
    }
    listing = std::make_unique<Win32FolderListing>(search, first);
    return FileStatus::kOk;
  }

  FileStatus OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) override {
    return OpenReadable(path, FILE_SHARE_READ, file);
  }

  FileStatus OpenForReadingShared(const std::string& path,
                                  std::unique_ptr<ReadableFile>& file) override {
    return OpenReadable(path, FILE_SHARE_READ | FILE_SHARE_WRITE, file);
  }

  FileStatus CreateForWriting(const std::string& path,
                              std::unique_ptr<WritableFile>& file) override {
    // CREATE_ALWAYS refuses an existing hidden or system file unless the same attributes are
    // asked for: open whatever is there, then empty it.
    const HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastStatus();
    if (SetEndOfFile(handle) == FALSE) {
      const FileStatus status = LastStatus();
      CloseHandle(handle);
      return status;
    }
    file = std::make_unique<Win32WritableFile>(handle);
    return FileStatus::kOk;
  }

  FileStatus IdentityOf(const std::string& path, FileIdentity& identity) override {
    // No access rights and backup semantics: folders open too, and nobody is kept out.
    const HANDLE handle = CreateFileA(FolderPath(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastStatus();
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(handle, &information) != FALSE;
    const FileStatus status = known ? FileStatus::kOk : LastStatus();
    CloseHandle(handle);
    if (known)
      identity = {information.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                      information.nFileIndexLow};
    return status;
  }

  std::size_t OpenFileAllowance() const override { return kOpenFileAllowance; }

  bool DeviceSeeks(const std::string& path) override { return DeviceReportsSeekPenalty(path); }

 private:
  FileStatus OpenReadable(const std::string& path, DWORD shareMode,
                          std::unique_ptr<ReadableFile>& file) {
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastStatus();
    LARGE_INTEGER size;
    FileStatus status = FileStatus::kOk;
    if (GetFileType(handle) != FILE_TYPE_DISK)
      status = FileStatus::kNotAFile;
    else if (GetFileSizeEx(handle, &size) == FALSE)
      status = LastStatus();
    if (status != FileStatus::kOk) {
      CloseHandle(handle);
      return status;
    }
    file = std::make_unique<Win32ReadableFile>(handle, static_cast<std::uint64_t>(size.QuadPart));
    return FileStatus::kOk;
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeSystemFileSystem() { return std::make_unique<Win32FileSystem>(); }
