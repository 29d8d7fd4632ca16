// POSIX implementation of the Win32 services declared in win32_posix.h.
#include "platform/win32_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Serves Win32 file, directory-search and CPU-affinity calls through POSIX ones. A file or folder
// handle is the descriptor itself cast to a pointer, while a search handle is a DIR pointer, so
// each kind must go back to its own closing call. Regular files opened for reading or writing are
// entered in one process-wide table: a read open consults it for writers, GetFileSizeEx takes
// sizes from it, and CloseHandle drops the entry before closing the descriptor. Paths have their
// backslashes turned into slashes on the way in, and the directory search skips names this would
// garble.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  // An inode number is unique only within its device, so both must match.
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

FileIdentity IdentityOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// What this process holds open, as the Windows kernel remembers it for every handle. POSIX
// opens know no sharing modes, so the files held open for writing are looked up here. A read
// handle's size is the one it had when opened: on Windows, a file opened for reading without
// write sharing cannot change while it is open, and looking it up again would cost a call.
// Read handles are many and come and go on every digest thread at once, so they are spread
// over shards of their own; handles for writing are few and rarely change.
class OpenFileTable {
 public:
  // A descriptor goes into one of the two stores, never both, which lets Remove stop at the first
  // hit. The caller adds it right after the open, while the descriptor is still its own.
  void Add(int fd, const struct stat& status, bool writing) {
    if (writing) {
      std::unique_lock<std::shared_mutex> lock(writersMutex_);
      writers_.push_back({fd, IdentityOf(status)});
      return;
    }
    Shard& shard = ShardOf(fd);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.sizes[fd] = status.st_size;
  }
  // Looks among the readers first, so closing a read handle never touches the writers' lock. A
  // descriptor found in neither store, such as a folder's, is simply ignored.
  void Remove(int fd) {
    {
      // The inner block releases the shard's lock before the writers' lock is taken, so the two
      // are never held together and cannot deadlock.
      Shard& shard = ShardOf(fd);
      std::lock_guard<std::mutex> lock(shard.mutex);
      if (shard.sizes.erase(fd) > 0) return;
    }
    std::unique_lock<std::shared_mutex> lock(writersMutex_);
    writers_.erase(std::remove_if(writers_.begin(), writers_.end(),
                                  [fd](const Writer& writer) { return writer.fd == fd; }),
                   writers_.end());
  }
  // A shared lock lets many opens search at once; they wait only while a writer is being added or
  // removed.
  bool HeldForWriting(FileIdentity identity) {
    std::shared_lock<std::shared_mutex> lock(writersMutex_);
    return std::any_of(writers_.begin(), writers_.end(),
                       [&](const Writer& writer) { return writer.identity == identity; });
  }
  // False for a handle not opened for reading.
  bool SizeAtOpen(int fd, off_t& size) {
    Shard& shard = ShardOf(fd);
    std::lock_guard<std::mutex> lock(shard.mutex);
    const auto found = shard.sizes.find(fd);
    if (found == shard.sizes.end()) return false;
    size = found->second;
    return true;
  }

 private:
  struct Writer {
    int fd;
    FileIdentity identity;
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<int, off_t> sizes;  // by descriptor
  };
  static constexpr int kShards = 64;

  // The unsigned cast keeps the index in range even for a negative descriptor: 70 falls in shard
  // 6, and -1 becomes 4294967295, which falls in shard 63.
  Shard& ShardOf(int fd) { return shards_[static_cast<unsigned>(fd) % kShards]; }

  Shard shards_[kShards];
  std::shared_mutex writersMutex_;
  std::vector<Writer> writers_;
};

// Built on first use, which C++ makes safe when several threads arrive together.
OpenFileTable& OpenFiles() {
  static OpenFileTable table;
  return table;
}

// Descriptor -1 becomes INVALID_HANDLE_VALUE, but descriptor 0 becomes a null pointer, so a
// handle's validity must be tested against INVALID_HANDLE_VALUE and not against null.
HANDLE HandleFromFd(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }
int FdFromHandle(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

std::string PosixPath(LPCSTR windowsPath) {
  std::string path(windowsPath);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Bytes that Windows forbids in names and that would break a manifest line or a path.
bool IsCarriableName(const char* name) { return std::strpbrk(name, "\\\n\r\x01\x1a") == nullptr; }

// Returns a registered descriptor or -1. A rejected descriptor is closed before it ever enters the
// table, so no entry is left behind for it.
int OpenForReading(const std::string& path, DWORD shareMode) {
  // O_NONBLOCK keeps a FIFO from blocking the open; non-regular files are refused anyway.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat status;
  // The order matters: status holds nothing until fstat succeeds, and the search for writers is
  // skipped when the caller accepts them.
  bool usable =
      fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      ((shareMode & FILE_SHARE_WRITE) != 0 || !OpenFiles().HeldForWriting(IdentityOf(status)));
  if (!usable) {
    close(fd);
    return -1;
  }
  OpenFiles().Add(fd, status, false);
  return fd;
}

// The identity for the table comes from the opened descriptor, not from the path, so a later read
// open through another name or a link still finds this writer.
int CreateForWriting(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    close(fd);
    return -1;
  }
  OpenFiles().Add(fd, status, true);
  return fd;
}

// The attributes Windows gives an entry: a link counts as what it leads to, and a link to a
// folder is a reparse point, as a Windows symbolic link is.
DWORD AttributesOf(DIR* directory, const dirent* entry) {
  // The entry's own type settles most cases without a system call. Links need a stat for their
  // target, and DT_UNKNOWN means the file system did not report a type.
  if (entry->d_type == DT_DIR) return FILE_ATTRIBUTE_DIRECTORY;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return FILE_ATTRIBUTE_NORMAL;
  struct stat status;  // follows links; a dangling link counts as a file, which will not open
  if (fstatat(dirfd(directory), entry->d_name, &status, 0) != 0 || !S_ISDIR(status.st_mode))
    return FILE_ATTRIBUTE_NORMAL;
  struct stat own;
  // For DT_UNKNOWN the first stat already followed any link, so a second one that does not follow
  // is needed to tell a linked folder from a real one.
  const bool link = entry->d_type == DT_LNK ||
                    (fstatat(dirfd(directory), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISLNK(own.st_mode));
  return FILE_ATTRIBUTE_DIRECTORY | (link ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
}

// Passes over names that cannot be handed out until one fits. False means the directory has ended
// or readdir failed; the two are not told apart.
bool ReadNextEntry(DIR* directory, WIN32_FIND_DATAA* data) {
  while (const dirent* entry = readdir(directory)) {
    const std::size_t length = std::strlen(entry->d_name);
    // A name must leave room for its terminator, which the copy of length + 1 bytes below relies
    // on.
    if (length >= sizeof data->cFileName || !IsCarriableName(entry->d_name)) continue;
    *data = WIN32_FIND_DATAA{};
    data->dwFileAttributes = AttributesOf(directory, entry);
    std::memcpy(data->cFileName, entry->d_name, length + 1);
    return true;
  }
  return false;
}

}  // namespace

// Succeeds only for the null module, the running program, and returns the path's length without
// its terminator.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (hModule != nullptr || nSize == 0) return 0;
  ssize_t length = readlink("/proc/self/exe", lpFilename, nSize);
  if (length <= 0) {
    lpFilename[0] = '\0';
    return 0;
  }
  // readlink adds no terminator and cuts silently, so filling the buffer counts as not fitting:
  // with nSize 10, a path of exactly 10 bytes loses its last byte to the terminator and 10 is
  // returned.
  if (static_cast<DWORD>(length) >= nSize) {
    lpFilename[nSize - 1] = '\0';
    return nSize;
  }
  lpFilename[length] = '\0';
  // This must precede the replacement, after which a backslash from a name could not be told from
  // a separator.
  if (std::memchr(lpFilename, '\\', length) != nullptr) {
    lpFilename[0] = '\0';
    return 0;
  }
  std::replace(lpFilename, lpFilename + length, '/', '\\');
  return static_cast<DWORD>(length);
}

// The access, disposition and flags must match one of three combinations exactly; anything else
// leaves fd at -1 and yields INVALID_HANDLE_VALUE. A folder's descriptor is not entered in the
// table.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPVOID,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  int fd = -1;
  if (dwDesiredAccess == 0 && dwCreationDisposition == OPEN_EXISTING &&
      (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0)
    fd = open(PosixPath(lpFileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  else if (dwDesiredAccess == GENERIC_READ && dwCreationDisposition == OPEN_EXISTING)
    fd = OpenForReading(PosixPath(lpFileName), dwShareMode);
  else if (dwDesiredAccess == GENERIC_WRITE && dwCreationDisposition == CREATE_ALWAYS)
    fd = CreateForWriting(PosixPath(lpFileName));
  return fd < 0 ? INVALID_HANDLE_VALUE : HandleFromFd(fd);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  off_t size = 0;
  struct stat status;
  // Handles for writing and folder handles have no recorded size, so they are asked for their
  // current one.
  if (!OpenFiles().SizeAtOpen(FdFromHandle(hFile), size)) {
    if (fstat(FdFromHandle(hFile), &status) != 0) return FALSE;
    size = status.st_size;
  }
  lpFileSize->QuadPart = size;
  return TRUE;
}

// One read may bring less than was asked, so it repeats until the buffer is full. Reaching the end
// is a success with a smaller count, zero included; an error returns FALSE but still reports the
// bytes that came before it.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPVOID) {
  auto* bytes = static_cast<char*>(lpBuffer);
  DWORD total = 0;
  while (total < nNumberOfBytesToRead) {
    ssize_t got = read(FdFromHandle(hFile), bytes + total, nNumberOfBytesToRead - total);
    // A signal that interrupts the call before any byte came is no error; the same read is tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = total;
      return FALSE;
    }
    if (got == 0) break;
    total += static_cast<DWORD>(got);
  }
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = total;
  return TRUE;
}

// Partial writes are continued from where they stopped. A write that takes nothing ends the loop
// instead of spinning, and the short total then gives FALSE.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPVOID) {
  const auto* bytes = static_cast<const char*>(lpBuffer);
  DWORD total = 0;
  while (total < nNumberOfBytesToWrite) {
    ssize_t put = write(FdFromHandle(hFile), bytes + total, nNumberOfBytesToWrite - total);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    total += static_cast<DWORD>(put);
  }
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = total;
  return total == nNumberOfBytesToWrite ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE hObject) {
  int fd = FdFromHandle(hObject);
  // The entry must go before the descriptor is closed: once closed, its number can be given to
  // another thread's open, whose fresh entry this call would then remove.
  OpenFiles().Remove(fd);
  return close(fd) == 0 ? TRUE : FALSE;
}

BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS, LPVOID lpFileInformation) {
  struct stat status;
  if (stat(PosixPath(lpFileName).c_str(), &status) != 0) return FALSE;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  *data = WIN32_FILE_ATTRIBUTE_DATA{};
  data->dwFileAttributes =
      S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // The size is split into two halves: 5 GiB gives 1 in the high half and 1073741824 in the low
  // one.
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  struct stat status;
  if (fstat(FdFromHandle(hFile), &status) != 0) return FALSE;
  // The inode is split the same way, so both index halves and the volume number must be compared
  // together.
  const auto inode = static_cast<std::uint64_t>(status.st_ino);
  lpFileInformation->dwVolumeSerialNumber = static_cast<DWORD>(status.st_dev);
  lpFileInformation->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  lpFileInformation->nFileIndexLow = static_cast<DWORD>(inode);
  return TRUE;
}

HANDLE GetCurrentProcess() { return HandleFromFd(-1); }  // Windows' pseudo handle, too

BOOL GetProcessAffinityMask(HANDLE, PDWORD_PTR lpProcessAffinityMask,
                            PDWORD_PTR lpSystemAffinityMask) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return FALSE;
  // The allowed CPUs in order, whatever their numbers, as the bits of one group.
  constexpr int kGroupSize = sizeof(DWORD_PTR) * CHAR_BIT;
  // With six CPUs allowed the mask is 0x3F, even if their numbers do not start at 0. A full group
  // is handled apart because shifting by the type's whole width is undefined.
  const int count = std::min(CPU_COUNT(&allowed), kGroupSize);
  *lpProcessAffinityMask = count == kGroupSize ? ~DWORD_PTR{0} : (DWORD_PTR{1} << count) - 1;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // Clamping from below by count keeps the system mask a superset of the process mask, even when
  // sysconf fails with -1.
  const int system = static_cast<int>(std::clamp<long>(online, count, kGroupSize));
  *lpSystemAffinityMask = system == kGroupSize ? ~DWORD_PTR{0} : (DWORD_PTR{1} << system) - 1;
  return TRUE;
}

BOOL SetProcessAffinityMask(HANDLE, DWORD_PTR dwProcessAffinityMask) {
  cpu_set_t wanted;
  CPU_ZERO(&wanted);
  for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * CHAR_BIT; ++cpu) {
    if ((dwProcessAffinityMask >> cpu) & 1) CPU_SET(cpu, &wanted);
  }
  return sched_setaffinity(0, sizeof wanted, &wanted) == 0 ? TRUE : FALSE;
}

// The text after the last slash must be a wildcard for everything; "dir\*.*" becomes directory
// "dir/" and wildcard "*.*". The first entry is read at once, and if there is none the directory
// is closed here, since the caller gets no handle to close.
HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData) {
  std::string pattern = PosixPath(lpFileName);
  std::size_t slash = pattern.rfind('/');
  std::string wildcard = pattern.substr(slash == std::string::npos ? 0 : slash + 1);
  if (wildcard != "*.*" && wildcard != "*") return INVALID_HANDLE_VALUE;
  // Keeping the slash makes "\*" search "/" rather than an empty path.
  std::string directory = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);

  DIR* search = opendir(directory.c_str());
  if (search == nullptr) return INVALID_HANDLE_VALUE;
  if (!ReadNextEntry(search, lpFindFileData)) {
    closedir(search);
    return INVALID_HANDLE_VALUE;
  }
  return static_cast<HANDLE>(search);
}

BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData) {
  return ReadNextEntry(static_cast<DIR*>(hFindFile), lpFindFileData) ? TRUE : FALSE;
}

// The handle is a DIR pointer, so passing it to CloseHandle would treat the pointer as a
// descriptor.
BOOL FindClose(HANDLE hFindFile) {
  return closedir(static_cast<DIR*>(hFindFile)) == 0 ? TRUE : FALSE;
}

LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2) { return std::strcpy(lpString1, lpString2); }

BOOL IsDBCSLeadByte(BYTE) { return FALSE; }
