// The file system over the Win32 wide file functions: every path goes to them in the \\?\ form,
// and each name a listing gives is converted to the ANSI code page here.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "format/line_bytes.h"
#include "platform/file_identity_win32.h"
#include "platform/file_system.h"
#include "platform/path_win32.h"
#include "platform/retry.h"
#include "platform/storage.h"

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& information) {
  return {
      information.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

namespace {

// The most one ReadFile call asks for: one huge read fails on some network shares.
constexpr std::uint32_t kMaxReadPiece = 16 * 1024 * 1024;
// Handles are limited by memory alone; this only bounds the files kept in flight.
constexpr std::size_t kOpenFileAllowance = 16384;
// NtQueryInformationFile's class for the file index (FILE_INTERNAL_INFORMATION).
constexpr auto kFileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);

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

// The characters a manifest line cannot carry, as UTF-16 units. Windows takes none of them in a
// name, but Wine lists Linux names holding them as they are.
constexpr std::array<wchar_t, sizeof kUncarriableBytes> kUncarriedInALine = [] {
  std::array<wchar_t, sizeof kUncarriableBytes> units{};
  for (std::size_t at = 0; at < units.size(); ++at)
    units[at] = static_cast<unsigned char>(kUncarriableBytes[at]);
  return units;
}();

// A name as a report shows it: the ANSI bytes of each character the code page carries exactly,
// \u{XXXX} (the code point, a surrogate pair as one) for each other and for each a line cannot
// carry, so that each backslash of a shown name begins such an escape.
std::string ShownName(const wchar_t* wide, int length) {
  return EscapedAnsi(wide, length, '\\', kUncarriedInALine.data());
}

// The characters of a shown name.
std::wstring WideOfShown(const std::string& shown) { return WideOfEscaped(shown, '\\'); }

// Whether Win32 path handling takes the name for a device: CON, PRN, AUX, NUL, COM1-9 and
// LPT1-9 (the superscript digits count too), with any extension, in any case.
bool IsDeviceName(const wchar_t* name) {
  std::wstring stem(name, std::wcscspn(name, L"."));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") return true;
  if (stem.size() != 4 || (stem.compare(0, 3, L"COM") != 0 && stem.compare(0, 3, L"LPT") != 0))
    return false;
  const wchar_t digit = stem[3];
  return (digit >= L'1' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// Whether Win32 path handling would take the name of length characters for another: a trailing
// dot or space is dropped, a device's name is the device.
bool WouldChange(const wchar_t* name, std::size_t length) {
  return length != 0 &&
         (name[length - 1] == L'.' || name[length - 1] == L' ' || IsDeviceName(name));
}

// Lists with the wide search functions and converts each name itself, so that a name the code
// page cannot carry exactly is never turned into another (best-fit) name.
class Win32FolderListing : public FolderListing {
 public:
  // folderLength: the characters of the folder's \\?\ path without a trailing separator, for
  // the path limit; 0 for a folder out of reach, whose entries are only ever shown.
  Win32FolderListing(HANDLE search, const WIN32_FIND_DATAW& first, std::size_t folderLength)
      : search_(search),
        entry_(first),
        pending_(search != INVALID_HANDLE_VALUE),
        folderLength_(folderLength) {}
  ~Win32FolderListing() override {
    if (search_ != INVALID_HANDLE_VALUE) FindClose(search_);
  }
  Win32FolderListing(const Win32FolderListing&) = delete;
  Win32FolderListing& operator=(const Win32FolderListing&) = delete;

  bool Next(FolderEntry& entry) override {
    while (pending_ || Advance()) {
      pending_ = false;
      const wchar_t* name = entry_.cFileName;
      if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) continue;
      const DWORD attributes = entry_.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        entry.kind = EntryKind::kFile;
        entry.size = (static_cast<std::uint64_t>(entry_.nFileSizeHigh) << 32) | entry_.nFileSizeLow;
      } else {
        entry.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kLinkOrMount
                                                                      : EntryKind::kFolder;
        entry.size = kSizeUnknown;
      }
      Name(name, entry);
      return true;
    }
    return false;
  }

  FileStatus Status() const override { return status_; }

 private:
  void Name(const wchar_t* name, FolderEntry& entry) const {
    const int length = static_cast<int>(std::wcslen(name));
    entry.carriable = false;
    if (std::wcspbrk(name, kUncarriedInALine.data()) != nullptr) {
      entry.name = ShownName(name, length);
      entry.problem = NameProblem::kLineCannotCarry;
      return;
    }
    if (!ExactAnsi(name, length, entry.name)) {
      entry.name = ShownName(name, length);
      entry.problem = NameProblem::kOutsideCodePage;
      return;
    }
    // A folder is searched with the pattern folder\*, which must fit too.
    const std::size_t path = folderLength_ + 1 + static_cast<std::size_t>(length) +
                             (entry.kind == EntryKind::kFile ? 0 : std::wcslen(L"\\*"));
    if (WouldChange(name, static_cast<std::size_t>(length)))
      entry.problem = NameProblem::kSystemWouldChange;
    else if (folderLength_ != 0 && path >= kLongestPath)
      entry.problem = NameProblem::kPathTooLong;
    else
      entry.carriable = true;
  }

  bool Advance() {
    if (search_ == INVALID_HANDLE_VALUE) return false;
    if (FindNextFileW(search_, &entry_) != FALSE) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) status_ = StatusOf(error);
    return false;
  }

  const HANDLE search_;
  WIN32_FIND_DATAW entry_;
  bool pending_;  // entry_ holds the first entry, not yet handed out
  const std::size_t folderLength_;
  FileStatus status_ = FileStatus::kOk;
};

// A listing by path of a folder whose handle was looked at first, with its identity; kept as its
// path.
class CheckedListing : public FolderListing {
 public:
  CheckedListing(std::string path, FileIdentity identity, std::unique_ptr<FolderListing> listing)
      : path_(std::move(path)), identity_(identity), listing_(std::move(listing)) {}

  bool Next(FolderEntry& entry) override { return listing_->Next(entry); }
  FileStatus Status() const override { return listing_->Status(); }
  bool Identity(FileIdentity& identity) const override {
    identity = identity_;
    return true;
  }
  FileStatus Keep(std::unique_ptr<Folder>& folder) override {
    folder = std::make_unique<Folder>(path_);
    return FileStatus::kOk;
  }

 private:
  const std::string path_;
  const FileIdentity identity_;
  const std::unique_ptr<FolderListing> listing_;
};

std::int64_t TimeOf(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

std::int64_t TimeOf(const LARGE_INTEGER& time) { return static_cast<std::int64_t>(time.QuadPart); }

// The handle's size, last write and change time, from the file opened alone: no look at its name,
// which a file removed or renamed meanwhile (under Wine, by a Linux program) may no longer have.
FileStatus VersionOf(HANDLE handle, FileVersion& version) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == FALSE ||
      GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == FALSE)
    return LastStatus();
  version.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  version.written = TimeOf(basic.LastWriteTime);
  version.changed = TimeOf(basic.ChangeTime);
  return FileStatus::kOk;
}

// Sized when opened: a file opened without write sharing cannot change while it is open, and a
// read that asks for no more than is left gives it in one call, with no second to find the end.
// A file shared for writing is read to the size it had when opened.
class Win32ReadableFile : public ReadableFile {
 public:
  Win32ReadableFile(HANDLE handle, std::uint64_t size) : handle_(handle), size_(size) {}
  ~Win32ReadableFile() override { CloseHandle(handle_); }
  Win32ReadableFile(const Win32ReadableFile&) = delete;
  Win32ReadableFile& operator=(const Win32ReadableFile&) = delete;

  FileStatus Size(std::uint64_t& size) override {
    size = size_;
    return FileStatus::kOk;
  }

  // What the handle tells now (two calls): a program the sharing modes do not bind (under Wine,
  // a Linux one) may still have changed the file.
  FileStatus Version(FileVersion& version) override { return VersionOf(handle_, version); }

  // A read refused for now gives kTryAgain from where this call began.
  FileStatus Read(void* buffer, std::uint32_t n, std::uint32_t& got) override {
    auto* bytes = static_cast<unsigned char*>(buffer);
    got = 0;
    n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, size_ - read_));
    while (got < n) {
      DWORD count = 0;
      if (ReadFile(handle_, bytes + got, std::min(n - got, kMaxReadPiece), &count, nullptr) ==
          FALSE) {
        const FileStatus status = LastStatus();
        if (status != FileStatus::kTryAgain) return status;
        LARGE_INTEGER began;
        began.QuadPart = static_cast<LONGLONG>(read_);
        got = 0;
        return SetFilePointerEx(handle_, began, nullptr, FILE_BEGIN) != FALSE ? status
                                                                              : FileStatus::kFailed;
      }
      if (count == 0) break;  // the end of the file
      got += count;
    }
    read_ += got;
    return FileStatus::kOk;
  }

 private:
  const HANDLE handle_;
  const std::uint64_t size_;
  std::uint64_t read_ = 0;
};

class Win32WritableFile : public WritableFile {
 public:
  Win32WritableFile(HANDLE handle, const FileSystem& fileSystem)
      : handle_(handle), fileSystem_(fileSystem) {}
  ~Win32WritableFile() override { Close(); }
  Win32WritableFile(const Win32WritableFile&) = delete;
  Win32WritableFile& operator=(const Win32WritableFile&) = delete;

  // A write refused for now (memory, system resources) is made again while the file system's
  // patience lasts.
  bool Write(const void* data, std::uint32_t n) override {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    TryAgainWait wait(fileSystem_, nullptr);
    for (;;) {
      written = 0;
      if (WriteFile(handle_, data, n, &written, nullptr) != FALSE && written == n) {
        whole_ += n;
        return true;
      }
      if (written > 0 || LastStatus() != FileStatus::kTryAgain || !WaitOrGiveUp(wait)) break;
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

  // The file at path itself, a reparse point not followed, against the handle written.
  bool NamedBy(const std::string& path) override {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    const HANDLE named = CreateFileW(
        LongPathOf(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION own;
    BY_HANDLE_FILE_INFORMATION found;
    const bool same = GetFileInformationByHandle(handle_, &own) != FALSE &&
                      GetFileInformationByHandle(named, &found) != FALSE &&
                      (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                      IdentityFrom(own) == IdentityFrom(found);
    CloseHandle(named);
    return same;
  }

  // Cut to what this file wrote: another program may have written past it meanwhile. Closing
  // the handle lets go of its lock.
  bool Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(whole_);
    const bool cut = SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN) != FALSE &&
                     SetEndOfFile(handle_) != FALSE;
    const bool closed = CloseHandle(handle_) != FALSE;
    handle_ = INVALID_HANDLE_VALUE;
    return cut && closed;
  }

 private:
  HANDLE handle_;
  const FileSystem& fileSystem_;
  std::uint64_t whole_ = 0;  // bytes of whole writes: the file was emptied when opened
};

// Locks the byte far past the end for this handle, tried without waiting again and again while
// the file moves (its size or last write change: a run that holds it writes lines); kDenied
// once it showed no progress for patience.
FileStatus LockPastTheEnd(HANDLE handle, std::chrono::milliseconds patience) {
  WhileFileMoves wait(patience);
  for (;;) {
    OVERLAPPED lockedByte = {};
    lockedByte.OffsetHigh = 0x40000000;  // 2^62
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &lockedByte) != FALSE)
      return FileStatus::kOk;
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return StatusOf(error);
    FileVersion now;
    if (VersionOf(handle, now) != FileStatus::kOk) return FileStatus::kFailed;
    if (!wait.Wait(now)) return FileStatus::kDenied;
  }
}

class Win32FileSystem : public FileSystem {
 public:
  FileStatus ListFolder(const std::string& path, bool,
                        std::unique_ptr<FolderListing>& listing) override {
    // A pattern past the longest path cannot be searched.
    const std::wstring folder = WithoutTrailingSeparator(LongPathOf(path));
    if (folder.size() + std::wcslen(L"\\*") >= kLongestPath) return FileStatus::kMissing;
    return Search(folder, folder.size(), listing);
  }

  // Whatever the folder's parent listed, the folder's own handle tells what it is now: a
  // folder that has become a reparse point is one, and anything else is no folder.
  FileStatus ListFolderAt(const Folder* in, const std::string& name, Links links, bool withSizes,
                          std::unique_ptr<FolderListing>& listing) override {
    std::string path = in != nullptr ? in->Path() + "\\" + name : name;
    BY_HANDLE_FILE_INFORMATION information;
    FileStatus status = InformationOf(path, links, information);
    if (status != FileStatus::kOk) return status;
    if (links == Links::kDoNotFollow &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return FileStatus::kLink;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FileStatus::kMissing;
    std::unique_ptr<FolderListing> byPath;
    status = ListFolder(path, withSizes, byPath);
    if (status == FileStatus::kOk)
      listing = std::make_unique<CheckedListing>(std::move(path), IdentityFrom(information),
                                                 std::move(byPath));
    return status;
  }

  FileStatus ListOutOfReach(const std::string& path, const std::vector<std::string>& names,
                            std::unique_ptr<FolderListing>& listing) override {
    std::wstring folder = WithoutTrailingSeparator(LongPathOf(path));
    for (const std::string& name : names) folder.append(L"\\").append(WideOfShown(name));
    return Search(folder, 0, listing);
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
    // asked for: open whatever is there, then empty it. A reparse point of that name is opened
    // itself, never followed: the writes go to no file elsewhere.
    const HANDLE handle = CreateFileW(
        LongPathOf(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastStatus();
    BY_HANDLE_FILE_INFORMATION information;
    FileStatus status = FileStatus::kOk;
    if (GetFileType(handle) != FILE_TYPE_DISK)
      status = FileStatus::kNotAFile;
    else if (GetFileInformationByHandle(handle, &information) == FALSE)
      status = LastStatus();
    else if ((information.dwFileAttributes &
              (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
      status = FileStatus::kNotAFile;
    // Emptied only once it is this caller's: an earlier one may still be writing it. The byte
    // locked lies far past any end the file will have, so that the lock keeps out none of the
    // reads and writes of other programs, only a second writer of ours.
    if (status == FileStatus::kOk) status = LockPastTheEnd(handle, Patience());
    if (status == FileStatus::kOk && SetEndOfFile(handle) == FALSE) status = LastStatus();
    if (status != FileStatus::kOk) {
      CloseHandle(handle);
      return status;
    }
    file = std::make_unique<Win32WritableFile>(handle, *this);
    return FileStatus::kOk;
  }

  FileStatus IdentityOf(const std::string& path, FileIdentity& identity) override {
    BY_HANDLE_FILE_INFORMATION information;
    const FileStatus status = InformationOf(path, Links::kFollow, information);
    if (status == FileStatus::kOk) identity = IdentityFrom(information);
    return status;
  }

  // The file index alone, which is the file system's own (FileInternalInformation) and costs no
  // look at the volume: under Wine a third of the identity's time.
  FileStatus IndexOf(const std::string& path, std::uint64_t& index) override {
    const HANDLE handle = OpenForIdentity(path);
    if (handle == INVALID_HANDLE_VALUE) return LastStatus();
    IO_STATUS_BLOCK done;
    LARGE_INTEGER internal;
    const NTSTATUS status =
        NtQueryInformationFile(handle, &done, &internal, sizeof internal, kFileInternalInformation);
    CloseHandle(handle);
    if (status < 0) return StatusOf(RtlNtStatusToDosError(status));
    index = static_cast<std::uint64_t>(internal.QuadPart);
    return FileStatus::kOk;
  }

  // Windows shows its own mounted folders as reparse points, but Wine shows a Linux mount as a
  // plain folder with the volume serial number and file index of the folder mounted (one right
  // below that folder as a reparse point): only its identity tells it.
  bool ListsMountsAsFolders() const override { return true; }

  std::size_t OpenFileAllowance() const override { return kOpenFileAllowance; }

  std::chrono::milliseconds Patience() const override { return patience_; }

  bool DeviceSeeks(const std::string& path) override { return DeviceReportsSeekPenalty(path); }

 private:
  // No access rights and backup semantics: folders open too, and nobody is kept out; a reparse
  // point itself rather than its target where links is kDoNotFollow.
  static HANDLE OpenForIdentity(const std::string& path, Links links = Links::kFollow) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                        (links == Links::kDoNotFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return CreateFileW(LongPathOf(path).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
  }

  // What the file or folder at path is, its attributes and identity.
  static FileStatus InformationOf(const std::string& path, Links links,
                                  BY_HANDLE_FILE_INFORMATION& information) {
    const HANDLE handle = OpenForIdentity(path, links);
    if (handle == INVALID_HANDLE_VALUE) return LastStatus();
    const bool known = GetFileInformationByHandle(handle, &information) != FALSE;
    const FileStatus status = known ? FileStatus::kOk : LastStatus();
    CloseHandle(handle);
    return status;
  }

  // A drive's root keeps its separator in the \\?\ form ("\\?\C:" is the volume itself);
  // the names below it are joined with one.
  static std::wstring WithoutTrailingSeparator(std::wstring path) {
    if (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
  }

  // Lists the folder at the \\?\ path folder, which has no trailing separator.
  FileStatus Search(const std::wstring& folder, std::size_t folderLength,
                    std::unique_ptr<FolderListing>& listing) {
    const std::wstring pattern = folder + L"\\*";
    WIN32_FIND_DATAW first;
    // No short names asked for, and the entries fetched in large pieces.
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &first,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
      search = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &first, FindExSearchNameMatch,
                                nullptr, 0);  // before Windows 7
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) return StatusOf(error);
      // A drive's empty root has no "." entry: nothing matches there. A file matches nothing
      // either, and is no folder.
      const DWORD attributes = GetFileAttributesW((folder + L"\\").c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return FileStatus::kMissing;
    }
    listing = std::make_unique<Win32FolderListing>(search, first, folderLength);
    return FileStatus::kOk;
  }

  FileStatus OpenReadable(const std::string& path, DWORD shareMode,
                          std::unique_ptr<ReadableFile>& file) {
    const HANDLE handle = CreateFileW(LongPathOf(path).c_str(), GENERIC_READ, shareMode, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

  const std::chrono::milliseconds patience_ = SystemPatience();
};

}  // namespace

// Two seconds before the system's time: FAT stamps last writes to two seconds.
std::int64_t FileClockNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return TimeOf(now) - 2 * 10000000;
}

bool ToolPathOf(const std::string& systemPath, std::string& toolPath) {
  // A slash is never the trail byte of a double-byte character.
  toolPath = systemPath;
  std::replace(toolPath.begin(), toolPath.end(), '/', '\\');
  return true;
}

FileStatus FullPathOf(const std::string& systemPath, std::string& fullPath) {
  std::wstring full;
  if (!MadeFull(WideOfToolPath(systemPath), full)) return LastStatus();
  fullPath = ToolPathOfWide(full);
  return FileStatus::kOk;
}

// Each 0x01 of a tool path begins the escape of a character the code page cannot carry, shown
// as a report shows it.
bool SystemWouldChangeName(std::string_view name) {
  // Names are asked about as the listing asks, in the characters they stand for; only those
  // that may be a device's, short before their first dot, or that end in a dot or a space, are
  // converted, as every name of a manifest is asked about.
  constexpr std::size_t kLongestDeviceStem = 8;  // "COM1", spaces, a two-byte digit
  const std::size_t stem = std::min(name.find('.'), name.size());
  const bool mayBeDevice = stem >= 3 && stem <= kLongestDeviceStem;
  if (name.empty() || (!mayBeDevice && name.back() != '.' && name.back() != ' ')) return false;
  const std::wstring wide = WideOf(std::string(name));
  return WouldChange(wide.c_str(), wide.size());
}

std::string SystemPathOf(const std::string& toolPath) {
  std::string shown = toolPath;
  std::replace(shown.begin(), shown.end(), '\x01', '\\');
  return shown;
}

std::unique_ptr<FileSystem> MakeSystemFileSystem() { return std::make_unique<Win32FileSystem>(); }
