// The file system over POSIX calls, with the Windows behaviour the tool relies on: a read that
// grants no write sharing fails on a file this process holds open for writing, and names a
// manifest line cannot carry are marked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "format/line_bytes.h"
#include "platform/file_system.h"
#include "platform/retry.h"
#include "platform/ring.h"
#include "platform/storage.h"
#include "platform/thread.h"

namespace {

// The most files the tool asks to hold open, however high the hard limit.
constexpr rlim_t kMostOpenFiles = 65536;
// Descriptors left for what the process holds besides the files it reads.
constexpr std::size_t kReservedDescriptors = 32;

// Opens ask the system to leave access times alone where it can: updating one costs a write of
// the inode, on the first read of a file or folder after it was written (Linux relatime), and
// that took about as long as the open and read themselves.
#ifdef O_NOATIME
constexpr int kNoAccessTime = O_NOATIME;
#else
constexpr int kNoAccessTime = 0;
#endif
// The most bytes Linux moves in one read; a larger read comes back short.
constexpr std::uint32_t kMostInOneRead = 0x7ffff000;
// Opens refused that flag in a row, after which it is no longer asked.
constexpr int kMostAccessTimeRefusals = 64;

std::string PosixPath(const std::string& path) {
  if (path.empty()) return "/";
  std::string posix = path;
  std::replace(posix.begin(), posix.end(), '\\', '/');
  return posix;
}

FileStatus StatusOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return FileStatus::kMissing;
    case EACCES:
    case EPERM:
      return FileStatus::kDenied;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EINTR:
    case EAGAIN:
      return FileStatus::kTryAgain;
    case EISDIR:
    case ENXIO:
    case ESPIPE:  // a positioned read of a FIFO
      return FileStatus::kNotAFile;
    default:
      return FileStatus::kFailed;
  }
}

FileIdentity IdentityFrom(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool IsCarriableName(const char* name) { return std::strpbrk(name, kUncarriableBytes) == nullptr; }

// The name as a report shows it: each byte a line cannot carry as \xHH, the backslash included,
// so that every backslash of a shown name begins such an escape.
std::string ShownName(const char* name) {
  std::string shown;
  for (const char* at = name; *at != '\0'; ++at) {
    if (std::strchr(kUncarriableBytes, *at) == nullptr) {
      shown.push_back(*at);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(*at));
      shown.append(escape);
    }
  }
  return shown;
}

// The system's name behind a shown one.
std::string NameShownAs(const std::string& shown) {
  std::string name;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    if (shown[at] == '\\' && at + 3 < shown.size()) {
      const char digits[3] = {shown[at + 2], shown[at + 3], '\0'};
      name.push_back(static_cast<char>(std::strtoul(digits, nullptr, 16)));
      at += 3;
    } else {
      name.push_back(shown[at]);
    }
  }
  return name;
}

// Whether the subfolder name of the open folder is the root of a mount: 0 and startsAMount,
// or the errno of the look that failed. Linux's statx says so for every mount, bind mounts of a
// folder of the same file system included (from Linux 5.8; mask 0 and no sync: only the
// attribute is wanted); elsewhere a device other than the folder's tells where another file
// system starts.
int LookForAMount(int folder, const char* name, bool& startsAMount) {
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx facts;
  if (statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, 0, &facts) ==
          0 &&
      (facts.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    startsAMount = (facts.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return 0;
  }
#endif
  struct stat own, above;
  if (fstatat(folder, name, &own, AT_SYMLINK_NOFOLLOW) != 0 || fstat(folder, &above) != 0)
    return errno;
  startsAMount = own.st_dev != above.st_dev;
  return 0;
}

// A path of the tool's form below a folder as the system's relative path: name itself where it
// is one name, as a file's mostly is, otherwise in posix.
const char* RelativePosixPath(const char* name, std::string& posix) {
  if (std::strchr(name, '\\') == nullptr) return name;
  posix = name;
  std::replace(posix.begin(), posix.end(), '\\', '/');
  return posix.c_str();
}

// The byte a file written is locked at, far past any end it will have, so that the lock keeps
// out none of the reads and writes of other programs, only a second writer of ours.
constexpr off_t kLockedByte = off_t{1} << 62;

// The size, last write and change of a file, as its status tells them.
FileVersion VersionFrom(const struct stat& status) {
  constexpr std::int64_t kBillion = 1000000000;
  FileVersion version;
  version.size = static_cast<std::uint64_t>(status.st_size);
  version.written = status.st_mtim.tv_sec * kBillion + status.st_mtim.tv_nsec;
  version.changed = status.st_ctim.tv_sec * kBillion + status.st_ctim.tv_nsec;
  return version;
}

// Locks fd's file for this descriptor alone. An open file description's lock (Linux,
// F_OFD_SETLK) excludes another descriptor of this process too, and is not let go when another
// descriptor of the file closes; where the system has none, the process's lock. Tried without
// waiting, again and again while the file moves: a read lock on the whole file, which anyone
// who may read it can take, would keep a waiting lock out for ever.
FileStatus LockPastTheEnd(int fd, std::chrono::milliseconds patience) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockedByte;
  lock.l_len = 1;
  int command = F_SETLK;
#ifdef F_OFD_SETLK
  command = F_OFD_SETLK;
#endif
  WhileFileMoves wait(patience);
  for (;;) {
    if (fcntl(fd, command, &lock) == 0) return FileStatus::kOk;
    if (errno == EINVAL && command != F_SETLK) {
      command = F_SETLK;  // a system or emulator without open file description locks
      continue;
    }
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) return FileStatus::kFailed;
    struct stat now;
    if (fstat(fd, &now) != 0) return FileStatus::kFailed;
    if (!wait.Wait(VersionFrom(now))) return FileStatus::kDenied;
  }
}

// The descriptors held for files read and folders listed, which come free as their readers
// end, with the opens under way. An open that finds no descriptor while no other is held or
// being taken, and none came free meanwhile, would wait for ever: the limit leaves the tool
// nothing (ulimit -n 4), and that is a failure of the run, not a file to wait for.
class HeldDescriptors {
 public:
  // Counts an open under way: true when open() gave a descriptor, which counts until
  // Released(); false, with errno kept, when it did not. Throws where waiting could never help.
  template <typename Open>
  bool Took(Open open) {
    const std::uint64_t before = count_.fetch_add(1) + 1;
    if (open()) return true;
    const int error = errno;
    const bool alone = (before & kHeldMask) == 1 && count_.load() == before;
    Released();
    if (error == EMFILE && alone)
      throw std::system_error(error, std::generic_category(), "no file descriptor can be had");
    errno = error;
    return false;
  }
  void Released() { count_.fetch_add(kOneReleased - 1); }
  // Counts a descriptor that another call gave, until Released().
  void Adopted() { count_.fetch_add(1); }

 private:
  // The descriptors held in the low half, the releases so far above: two counts that one load
  // reads together, so that a look before and after an open sees whether any other came or went.
  static constexpr std::uint64_t kHeldMask = 0xFFFFFFFF;
  static constexpr std::uint64_t kOneReleased = kHeldMask + 1;
  std::atomic<std::uint64_t> count_{0};
};

// The files this process holds open for writing, by identity: POSIX opens know no sharing
// modes, so a read that grants no write sharing looks them up here.
class WriterTable {
 public:
  void Add(FileIdentity identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    writers_.push_back(identity);
    count_ = writers_.size();
  }
  void Remove(FileIdentity identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find(writers_.begin(), writers_.end(), identity);
    if (found != writers_.end()) writers_.erase(found);
    count_ = writers_.size();
  }
  bool Empty() const { return count_.load(std::memory_order_relaxed) == 0; }
  bool Holds(FileIdentity identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(writers_.begin(), writers_.end(), identity) != writers_.end();
  }
  // Whether a file of this index, on any device, is held.
  bool HoldsIndex(std::uint64_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(writers_.begin(), writers_.end(),
                       [index](const FileIdentity& held) { return held.index == index; });
  }

 private:
  std::mutex mutex_;
  std::vector<FileIdentity> writers_;
  std::atomic<std::size_t> count_{0};
};

// A folder held open by a descriptor of its own, which files and folders in it are opened at.
class PosixFolder : public Folder {
 public:
  PosixFolder(std::string path, int fd, HeldDescriptors& held)
      : Folder(std::move(path)), fd_(fd), held_(held) {}
  ~PosixFolder() override {
    close(fd_);
    held_.Released();
  }
  int Descriptor() const { return fd_; }

 private:
  const int fd_;
  HeldDescriptors& held_;
};

// A listing, and where it was opened at (ListFolderAt), the identity of the folder opened and
// its path in the tool's form, for keeping it. Files in a folder kept are opened at it without
// a look at what they are, so such a listing tells the files this process writes (kOther): by
// the inode each entry names, and where the entries' inodes may not be the files' own (the
// folder's "." names another than the folder's, or before "." is listed, the first file looked
// at another than its own), by a look at each file.
class PosixFolderListing : public FolderListing {
 public:
  PosixFolderListing(DIR* directory, bool withSizes, HeldDescriptors& held,
                     std::atomic<std::uint64_t>& progress)
      : directory_(directory), withSizes_(withSizes), held_(held), progress_(progress) {}
  PosixFolderListing(DIR* directory, std::string path, FileIdentity identity, bool withSizes,
                     HeldDescriptors& held, std::atomic<std::uint64_t>& progress,
                     WriterTable& writers)
      : PosixFolderListing(directory, withSizes, held, progress) {
    path_ = std::move(path);
    identity_ = identity;
    identified_ = true;
    writers_ = &writers;
  }
  ~PosixFolderListing() override {
    closedir(directory_);
    held_.Released();
  }
  PosixFolderListing(const PosixFolderListing&) = delete;
  PosixFolderListing& operator=(const PosixFolderListing&) = delete;

  bool Identity(FileIdentity& identity) const override {
    identity = identity_;
    return identified_;
  }

  // A descriptor of its own, as closing the listing closes the listing's.
  FileStatus Keep(std::unique_ptr<Folder>& folder) override {
    if (!identified_) return FileStatus::kFailed;
    int fd = -1;
    if (!held_.Took([&] { return (fd = fcntl(dirfd(directory_), F_DUPFD_CLOEXEC, 0)) >= 0; }))
      return StatusOf(errno);
    folder = std::make_unique<PosixFolder>(path_, fd, held_);
    return FileStatus::kOk;
  }

  // An entry whose kind a look failed to tell for want of memory, or that a signal cut short,
  // ends the listing with kTryAgain, so that it is started again past the entries taken; one
  // that is gone meanwhile is left out (kOther); for any other failure it is kUnexamined.
  bool Next(FolderEntry& entry) override {
    errno = 0;
    while (const dirent* found = readdir(directory_)) {
      const char* name = found->d_name;
      if (std::strcmp(name, ".") == 0) {
        inodesTrusted_ = identified_ && found->d_ino == identity_.index;
        dotSeen_ = true;
        continue;
      }
      if (std::strcmp(name, "..") == 0) continue;
      entry.size = kSizeUnknown;
      int failed = 0;
      entry.kind = KindOf(*found, entry.size, failed);
      entry.status = FileStatus::kOk;
      if (failed != 0) {
        entry.status = StatusOf(failed);
        if (entry.status == FileStatus::kTryAgain) {
          status_ = FileStatus::kTryAgain;
          return false;
        }
        entry.kind =
            entry.status == FileStatus::kMissing ? EntryKind::kOther : EntryKind::kUnexamined;
      }
      entry.carriable = IsCarriableName(name);
      entry.problem = NameProblem::kLineCannotCarry;
      entry.name = entry.carriable ? name : ShownName(name);
      return true;
    }
    if (errno != 0)
      status_ = StatusOf(errno);
    else
      progress_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }

  FileStatus Status() const override { return status_; }

 private:
  // What the entry is; failed the errno of a look that could not tell.
  EntryKind KindOf(const dirent& found, std::uint64_t& size, int& failed) {
    struct stat status;
    switch (found.d_type) {
      case DT_DIR:
        return FolderKind(found.d_name, failed);
      case DT_REG:
        if (MayBeWritten(found)) {
          // Whether it is a file this process writes must be told: a file not looked at is read.
          if (fstatat(dirfd(directory_), found.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            failed = errno;
            return EntryKind::kOther;
          }
        } else if (!withSizes_ ||
                   fstatat(dirfd(directory_), found.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
          return EntryKind::kFile;  // a size is only asked for, never needed
        }
        // Hashed folders (ext4) list "." anywhere: until then, the first file looked at
        // tells whether the entries' inodes are the files' own.
        if (!dotSeen_) inodesTrusted_ = identified_ && found.d_ino == status.st_ino;
        if (Written(status)) return EntryKind::kOther;
        size = static_cast<std::uint64_t>(status.st_size);
        return EntryKind::kFile;
      case DT_LNK:
        return LinkKind(found.d_name, size, failed);
      case DT_UNKNOWN:
        break;
      default:
        return EntryKind::kOther;
    }
    if (fstatat(dirfd(directory_), found.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      failed = errno;
      return EntryKind::kOther;
    }
    if (S_ISLNK(status.st_mode)) return LinkKind(found.d_name, size, failed);
    if (S_ISDIR(status.st_mode)) return FolderKind(found.d_name, failed);
    if (!S_ISREG(status.st_mode) || Written(status)) return EntryKind::kOther;
    size = static_cast<std::uint64_t>(status.st_size);
    return EntryKind::kFile;
  }

  // Whether the entry, a file, may be one this process writes: a look at it tells.
  bool MayBeWritten(const dirent& found) const {
    return writers_ != nullptr && !writers_->Empty() &&
           (!inodesTrusted_ || writers_->HoldsIndex(found.d_ino));
  }
  bool Written(const struct stat& status) const {
    return writers_ != nullptr && !writers_->Empty() && writers_->Holds(IdentityFrom(status));
  }

  // A link counts as what it leads to; a dangling link (ENOENT) as something that is not a file.
  EntryKind LinkKind(const char* name, std::uint64_t& size, int& failed) const {
    struct stat target;
    if (fstatat(dirfd(directory_), name, &target, 0) != 0) {
      failed = errno;
      return EntryKind::kOther;
    }
    if (S_ISDIR(target.st_mode)) return EntryKind::kLinkOrMount;
    if (!S_ISREG(target.st_mode) || Written(target)) return EntryKind::kOther;
    size = static_cast<std::uint64_t>(target.st_size);
    return EntryKind::kFile;
  }

  // A folder where another file system or a bind mount starts counts as a link to a folder, as
  // a mounted folder (a reparse point) does on Windows, so that a folder mounted below itself is
  // a cycle. This costs one call per subfolder, none per file.
  EntryKind FolderKind(const char* name, int& failed) const {
    bool startsAMount = false;
    failed = LookForAMount(dirfd(directory_), name, startsAMount);
    return startsAMount ? EntryKind::kLinkOrMount : EntryKind::kFolder;
  }

  DIR* const directory_;
  const bool withSizes_;
  HeldDescriptors& held_;
  std::atomic<std::uint64_t>& progress_;
  FileStatus status_ = FileStatus::kOk;
  std::string path_;
  FileIdentity identity_;
  bool identified_ = false;
  WriterTable* writers_ = nullptr;  // where files of the folder kept are opened at it
  bool inodesTrusted_ = false;      // the entries' inodes are the files' own
  bool dotSeen_ = false;            // "." was listed, and told that
};

// Read with pread at the offset it has come to: a FIFO put in a file's place since its folder
// was listed refuses it (ESPIPE), where read would take the FIFO's bytes, or none, for the
// file's. (Only a device could still give a read; only a privileged process makes one.)
class PosixReadableFile : public ReadableFile {
 public:
  PosixReadableFile(int fd, HeldDescriptors& held, std::atomic<std::uint64_t>& progress,
                    off_t offset = 0)
      : fd_(fd), offset_(offset), held_(held), progress_(progress) {}
  ~PosixReadableFile() override {
    close(fd_);
    held_.Released();
    progress_.fetch_add(1, std::memory_order_relaxed);
  }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;

  FileStatus Size(std::uint64_t& size) override {
    FileVersion version;
    const FileStatus status = Version(version);
    size = version.size;
    return status;
  }

  FileStatus Version(FileVersion& version) override {
    struct stat status;
    if (fstat(fd_, &status) != 0) return StatusOf(errno);
    if (!S_ISREG(status.st_mode)) return FileStatus::kNotAFile;
    version = VersionFrom(status);
    return FileStatus::kOk;
  }

  // A regular file gives fewer bytes than asked only at its end, or where a signal caught
  // during the read cut it short (on NFS, FUSE): on a thread that holds signals off, a short
  // read is the end, and a file read whole in one piece takes one call. Elsewhere the end is the
  // read that gives nothing. A read refused for now (EINTR, ENOMEM, EAGAIN) gives kTryAgain
  // from where this call began: the caller asks again, as long as its patience lasts.
  FileStatus Read(void* buffer, std::uint32_t n, std::uint32_t& got) override {
    auto* bytes = static_cast<char*>(buffer);
    const bool shortReadEnds = Thread::SignalsHeldOff();
    const off_t began = offset_;
    got = 0;
    while (got < n) {
      const std::uint32_t asked = std::min(n - got, kMostInOneRead);
      const ssize_t count = pread(fd_, bytes + got, asked, offset_);
      if (count < 0) {
        const FileStatus status = StatusOf(errno);
        if (status != FileStatus::kTryAgain) return status;
        offset_ = began;
        got = 0;
        return status;
      }
      if (count == 0) break;
      got += static_cast<std::uint32_t>(count);
      offset_ += count;
      if (shortReadEnds && static_cast<std::uint32_t>(count) < asked) break;
    }
    if (got > 0) progress_.fetch_add(1, std::memory_order_relaxed);
    return FileStatus::kOk;
  }

 private:
  const int fd_;
  off_t offset_ = 0;
  HeldDescriptors& held_;
  std::atomic<std::uint64_t>& progress_;
};

// First pieces through a ring of this thread's own: each file opened and read with no descriptor
// in the process's table, unless its first piece comes full. Whatever a ring's call refused is
// done again with the plain calls (plain_), which tell it as they always have: kTryAgain for want
// of descriptors or memory, the access-time flag refused, not a file. A ring that fails gives
// way to the plain calls for good.
class RingFirstPieces : public FirstPieceReader {
 public:
  RingFirstPieces(std::unique_ptr<OpenReadRing> ring, unsigned most,
                  std::unique_ptr<FirstPieceReader> plain, HeldDescriptors& held,
                  std::atomic<std::uint64_t>& progress, const std::atomic<int>& refusals)
      : ring_(std::move(ring)),
        plain_(std::move(plain)),
        reads_(most),
        pieces_(most),
        held_(held),
        progress_(progress),
        accessTimeRefusals_(refusals) {}

  void Read(FirstPiece* pieces, std::size_t count) override {
    for (std::size_t at = 0; at < count; at += reads_.size())
      ReadSome(pieces + at, std::min(count - at, reads_.size()));
  }

 private:
  void ReadSome(FirstPiece* pieces, std::size_t count) {
    // No O_CLOEXEC: a direct descriptor is in no table that exec keeps, and Linux refuses it.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY |
                      (accessTimeRefusals_.load(std::memory_order_relaxed) < kMostAccessTimeRefusals
                           ? kNoAccessTime
                           : 0);
    std::size_t ringed = 0;
    for (FirstPiece* piece = pieces; piece != pieces + count; ++piece) {
      const auto* folder = dynamic_cast<const PosixFolder*>(piece->in);
      if (ring_ == nullptr || folder == nullptr) {
        plain_->Read(piece, 1);
        continue;
      }
      RingRead& read = reads_[ringed];
      read.folder = folder->Descriptor();
      read.name = piece->name;
      read.flags = flags;
      read.buffer = piece->buffer;
      read.capacity = piece->capacity;
      pieces_[ringed++] = piece;
    }
    if (ringed == 0) return;
    const bool ran = ring_->Run(reads_.data(), ringed);
    for (std::size_t i = 0; i < ringed; ++i) {
      const RingRead& read = reads_[i];
      FirstPiece& piece = *pieces_[i];
      // A FIFO put in a file's place since the listing reads through the ring as an empty
      // file: an empty one is opened again with the plain calls, whose pread tells them apart.
      if (!ran || read.result <= 0) {
        if (read.fd >= 0) close(read.fd);
        plain_->Read(&piece, 1);
        continue;
      }
      piece.opened = FileStatus::kOk;
      piece.read = FileStatus::kOk;
      piece.got = static_cast<std::uint32_t>(read.result);
      if (piece.got > 0) progress_.fetch_add(1, std::memory_order_relaxed);
      if (read.fd >= 0) {
        held_.Adopted();
        piece.file = std::make_unique<PosixReadableFile>(read.fd, held_, progress_, piece.got);
      } else {
        piece.file.reset();
        progress_.fetch_add(1, std::memory_order_relaxed);  // a file read and closed
      }
    }
    if (!ran) ring_.reset();
  }

  std::unique_ptr<OpenReadRing> ring_;  // null once it failed
  const std::unique_ptr<FirstPieceReader> plain_;
  std::vector<RingRead> reads_;
  std::vector<FirstPiece*> pieces_;  // of reads_
  HeldDescriptors& held_;
  std::atomic<std::uint64_t>& progress_;
  const std::atomic<int>& accessTimeRefusals_;
};

class PosixWritableFile : public WritableFile {
 public:
  PosixWritableFile(int fd, FileIdentity identity, WriterTable& writers,
                    const FileSystem& fileSystem)
      : fd_(fd), identity_(identity), writers_(writers), fileSystem_(fileSystem) {}
  ~PosixWritableFile() override { Close(); }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  // A write refused for now (EINTR, EAGAIN, ENOMEM) is made again, while the file system's
  // patience lasts.
  bool Write(const void* data, std::uint32_t n) override {
    if (fd_ < 0 || refused_) return false;
    const auto* bytes = static_cast<const char*>(data);
    std::uint32_t done = 0;
    TryAgainWait wait(fileSystem_, nullptr);
    while (done < n) {
      const ssize_t put = write(fd_, bytes + done, n - done);
      if (put < 0 && StatusOf(errno) == FileStatus::kTryAgain && errno != EMFILE &&
          errno != ENFILE) {
        if (WaitOrGiveUp(wait)) continue;
        refused_ = true;
      }
      if (put <= 0) {
        // A write that stopped part-way (a full disk, a file size limit) is cut off again,
        // so that the file ends with the last whole write.
        if (done > 0) {
          // Back to where this write began, so that a later, shorter write may still fit.
          const bool cut = ftruncate(fd_, static_cast<off_t>(written_)) == 0 &&
                           lseek(fd_, static_cast<off_t>(written_), SEEK_SET) >= 0;
          static_cast<void>(cut);  // should that fail too, the run fails all the same
        }
        return false;
      }
      done += static_cast<std::uint32_t>(put);
    }
    written_ += n;
    return true;
  }

  bool NamedBy(const std::string& path) override {
    struct stat named;
    return fd_ >= 0 &&
           fstatat(AT_FDCWD, PosixPath(path).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(named.st_mode) && IdentityFrom(named) == identity_;
  }

  // Cut to what this file wrote: another program may have written past it meanwhile.
  bool Close() override {
    if (fd_ < 0) return true;
    writers_.Remove(identity_);
    const bool cut = ftruncate(fd_, static_cast<off_t>(written_)) == 0;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    return cut && closed;
  }

 private:
  int fd_;
  const FileIdentity identity_;
  WriterTable& writers_;
  const FileSystem& fileSystem_;
  std::uint64_t written_ = 0;  // by whole writes: the file was created empty
  // A write refused until the patience ran out: the lines tried one at a time after the
  // block are refused at once, not each after another wait.
  bool refused_ = false;
};

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem() : allowance_(RaiseOpenFileLimit()), ringWanted_(RingWanted()) {
    GrowDescriptorTable();
  }

  FileStatus ListFolder(const std::string& path, bool withSizes,
                        std::unique_ptr<FolderListing>& listing) override {
    return List(PosixPath(path), withSizes, listing);
  }

  FileStatus List(const std::string& posixPath, bool withSizes,
                  std::unique_ptr<FolderListing>& listing) {
    // opendir opens the folder close-on-exec itself; open and fdopendir take two calls more,
    // which is more than a subfolder's mount check costs.
    DIR* directory = nullptr;
    if (!held_.Took([&] { return (directory = opendir(posixPath.c_str())) != nullptr; })) {
      // This ENOMEM is the process's own allocation failing, which waiting does not cure.
      if (errno == ENOMEM) throw std::bad_alloc();
      return StatusOf(errno);
    }
    listing = std::make_unique<PosixFolderListing>(directory, withSizes, held_, progress_);
    return FileStatus::kOk;
  }

  // openat, then fdopendir: two calls more than opendir, for a listing that tells the identity
  // of the folder it opened and is opened at its parent's descriptor.
  FileStatus ListFolderAt(const Folder* in, const std::string& name, Links links, bool withSizes,
                          std::unique_ptr<FolderListing>& listing) override {
    const auto* parent = dynamic_cast<const PosixFolder*>(in);
    // A folder opened relative to one held keeps no path: only its descriptor is ever used, and
    // the paths of a deep tree's folders would take memory in proportion to its depth twice.
    std::string path = parent != nullptr ? std::string()
                       : in != nullptr   ? in->Path() + "\\" + name
                                         : name;
    std::string relative;
    const std::string where =
        parent != nullptr ? RelativePosixPath(name.c_str(), relative) : PosixPath(path);
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY |
                      (links == Links::kDoNotFollow ? O_NOFOLLOW : 0);
    const int at = parent != nullptr ? parent->Descriptor() : AT_FDCWD;
    int fd = -1;
    if (!held_.Took([&] { return (fd = OpenAt(at, where.c_str(), flags)) >= 0; })) {
      // Linux refuses a link with ENOTDIR where O_DIRECTORY is asked, as it refuses a file.
      const int error = errno;
      struct stat found;
      if (links == Links::kDoNotFollow && (error == ELOOP || error == ENOTDIR) &&
          fstatat(at, where.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(found.st_mode))
        return FileStatus::kLink;
      return StatusOf(error);
    }
    struct stat status;
    const bool looked = fstat(fd, &status) == 0;
    DIR* directory = looked ? fdopendir(fd) : nullptr;
    if (directory == nullptr) {
      const int error = errno;
      close(fd);
      held_.Released();
      // fdopendir's ENOMEM is the process's own allocation failing, which waiting does not
      // cure; fstat's is the system's, refused for now as any call may be.
      if (looked && error == ENOMEM) throw std::bad_alloc();
      return StatusOf(error);
    }
    listing = std::make_unique<PosixFolderListing>(directory, std::move(path), IdentityFrom(status),
                                                   withSizes, held_, progress_, writers_);
    return FileStatus::kOk;
  }

  FileStatus ListOutOfReach(const std::string& path, const std::vector<std::string>& names,
                            std::unique_ptr<FolderListing>& listing) override {
    std::string posix = PosixPath(path);
    for (const std::string& name : names) posix.append("/").append(NameShownAs(name));
    return List(posix, false, listing);
  }

  FileStatus OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) override {
    return OpenReadable(AT_FDCWD, PosixPath(path).c_str(), Look::kFileNotWritten, file);
  }

  FileStatus OpenForReadingAt(const Folder& in, const char* name,
                              std::unique_ptr<ReadableFile>& file) override {
    if (const auto* folder = dynamic_cast<const PosixFolder*>(&in)) {
      std::string relative;
      return OpenReadable(folder->Descriptor(), RelativePosixPath(name, relative), Look::kNone,
                          file);
    }
    return OpenForReading(in.Path() + "\\" + name, file);
  }

  // A ring for each thread, unless MFTGEN_NO_RING is set or the system refuses one.
  std::unique_ptr<FirstPieceReader> FirstPieces(unsigned most) override {
    std::unique_ptr<FirstPieceReader> plain = FileSystem::FirstPieces(most);
    if (!ringWanted_ || ringRefused_.load(std::memory_order_relaxed)) return plain;
    std::unique_ptr<OpenReadRing> ring = OpenReadRing::Make(most);
    if (ring == nullptr) {
      ringRefused_.store(true, std::memory_order_relaxed);
      return plain;
    }
    return std::make_unique<RingFirstPieces>(std::move(ring), most, std::move(plain), held_,
                                             progress_, accessTimeRefusals_);
  }

  FileStatus SizeAt(const Folder& in, const char* name, std::uint64_t& size) override {
    const auto* folder = dynamic_cast<const PosixFolder*>(&in);
    if (folder == nullptr) return FileStatus::kFailed;
    struct stat status;
    std::string relative;
    if (fstatat(folder->Descriptor(), RelativePosixPath(name, relative), &status, 0) != 0)
      return StatusOf(errno);
    if (!S_ISREG(status.st_mode)) return FileStatus::kNotAFile;
    size = static_cast<std::uint64_t>(status.st_size);
    return FileStatus::kOk;
  }

  FileStatus OpenForReadingShared(const std::string& path,
                                  std::unique_ptr<ReadableFile>& file) override {
    return OpenReadable(AT_FDCWD, PosixPath(path).c_str(), Look::kFile, file);
  }

  FileStatus CreateForWriting(const std::string& path,
                              std::unique_ptr<WritableFile>& file) override {
    // Counted only while it is taken: a file written stays open to the end, it never comes free.
    // O_NONBLOCK keeps a FIFO of that name from holding the open until a reader comes;
    // O_NOFOLLOW keeps a link of that name from leading the writes to a file elsewhere, and a
    // dangling one from creating its target.
    const std::string posixPath = PosixPath(path);
    int fd = -1;
    if (!held_.Took([&] {
          return (fd = open(posixPath.c_str(),
                            O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                            0666)) >= 0;
        }))
      return errno == ELOOP ? FileStatus::kNotAFile : StatusOf(errno);
    held_.Released();
    // Only a regular file can be cut to the lines written; its writes then wait as ever.
    // Emptied only once it is this caller's: an earlier one may still be writing it.
    struct stat status;
    if (fstat(fd, &status) == 0 && !S_ISREG(status.st_mode)) {
      close(fd);
      return FileStatus::kNotAFile;
    }
    FileStatus locked = FileStatus::kFailed;
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (locked = LockPastTheEnd(fd, Patience())) != FileStatus::kOk || ftruncate(fd, 0) != 0 ||
        fstat(fd, &status) != 0) {
      const int error = errno;
      close(fd);
      return locked != FileStatus::kOk ? locked : StatusOf(error);
    }
    writers_.Add(IdentityFrom(status));
    file = std::make_unique<PosixWritableFile>(fd, IdentityFrom(status), writers_, *this);
    return FileStatus::kOk;
  }

  FileStatus IdentityOf(const std::string& path, FileIdentity& identity) override {
    struct stat status;
    if (stat(PosixPath(path).c_str(), &status) != 0) return StatusOf(errno);
    identity = IdentityFrom(status);
    return FileStatus::kOk;
  }

  // The identity costs no more: one stat.
  FileStatus IndexOf(const std::string& path, std::uint64_t& index) override {
    FileIdentity identity;
    const FileStatus status = IdentityOf(path, identity);
    index = identity.index;
    return status;
  }

  // A mount root is listed as kLinkOrMount (see IsMountRoot).
  bool ListsMountsAsFolders() const override { return false; }

  std::size_t OpenFileAllowance() const override { return allowance_; }

  // PATH_MAX counts the terminating zero.
  std::size_t LongestPath() const override { return PATH_MAX - 1; }

  // Reads that gave bytes, files closed once read, listings read to their end: a call that is
  // refused again and again, or a listing started again and again, counts nothing.
  std::uint64_t Progress() const override { return progress_.load(std::memory_order_relaxed); }
  std::chrono::milliseconds Patience() const override { return patience_; }

  bool DeviceSeeks(const std::string& path) override { return DeviceReportsSeekPenalty(path); }

 private:
  // Raises the soft limit on open files to the hard one, as many runtimes do at start, and
  // tells how many of them the tool may use.
  // Grows the process's table of descriptors once, now, to hold all the tool may hold besides
  // those open: grown later, while other threads open files, each growth waits for the system
  // (Linux: an RCU grace period) with every thread that opens one (a run on 50,000 small files
  // took 1.2 to 1.4 times as long once folders held open took the table past another doubling).
  void GrowDescriptorTable() const {
    const int any = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (any < 0) return;
    const std::size_t highest = std::min<std::size_t>(OpenDescriptors() + allowance_, INT_MAX);
    const int grown = fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (grown >= 0) close(grown);
    close(any);
  }

  // The seam that keeps the plain calls, one file at a time, where a ring would serve: read once.
  static bool RingWanted() {
    const char* refused = std::getenv("MFTGEN_NO_RING");
    return refused == nullptr || *refused == '\0';
  }

  // Descriptors the process inherited count against the limit too.
  static std::size_t RaiseOpenFileLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
    const rlim_t wanted = std::min(limit.rlim_max, kMostOpenFiles);
    if (limit.rlim_cur < wanted) {
      struct rlimit raised = limit;
      raised.rlim_cur = wanted;
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    const auto soft = static_cast<std::size_t>(std::min(limit.rlim_cur, kMostOpenFiles));
    const std::size_t open = std::min(OpenDescriptors(), soft);
    const std::size_t free = soft - open;
    return free > 2 * kReservedDescriptors ? free - kReservedDescriptors : free / 2;
  }

  // The descriptors open now, as the system lists them (Linux /proc, elsewhere /dev/fd);
  // standard input, output and error where it lists none.
  static std::size_t OpenDescriptors() {
    for (const char* listed : {"/proc/self/fd", "/dev/fd"}) {
      DIR* directory = opendir(listed);
      if (directory == nullptr) continue;
      std::size_t open = 0;
      for (const dirent* found; (found = readdir(directory)) != nullptr;)
        if (found->d_name[0] != '.') ++open;
      closedir(directory);
      return open > 0 ? open - 1 : 0;  // the listing's own
    }
    return 3;
  }

  // openat, asking the system to leave access times alone while it grants that: only to the
  // owner of a file (and to a privileged process); refused (EPERM), the open is made again
  // without, and after kMostAccessTimeRefusals refusals in a row no longer asked.
  int OpenAt(int at, const char* where, int flags) {
    if (kNoAccessTime != 0 &&
        accessTimeRefusals_.load(std::memory_order_relaxed) < kMostAccessTimeRefusals) {
      const int fd = openat(at, where, flags | kNoAccessTime);
      if (fd >= 0 && accessTimeRefusals_.load(std::memory_order_relaxed) != 0)
        accessTimeRefusals_.store(0, std::memory_order_relaxed);
      if (fd >= 0 || errno != EPERM) return fd;
      accessTimeRefusals_.fetch_add(1, std::memory_order_relaxed);
    }
    return openat(at, where, flags);
  }

  // What an open for reading looks at before it gives the file.
  enum class Look : std::uint8_t {
    kNone,            // nothing: the listing of the folder it is opened at told what it is
    kFile,            // that it is a regular file
    kFileNotWritten,  // that, and that this process does not hold it open for writing
  };

  FileStatus LookAt(int fd, Look look) {
    struct stat status;
    if (fstat(fd, &status) != 0) return StatusOf(errno);
    if (!S_ISREG(status.st_mode)) return FileStatus::kNotAFile;
    if (look == Look::kFileNotWritten && writers_.Holds(IdentityFrom(status)))
      return FileStatus::kDenied;
    return FileStatus::kOk;
  }

  // The file at where, a path relative to the folder at (or AT_FDCWD). A file opened without
  // a look is found to be no regular file by its first read.
  FileStatus OpenReadable(int at, const char* where, Look look,
                          std::unique_ptr<ReadableFile>& file) {
    // O_NONBLOCK keeps a FIFO that appeared since the listing from blocking the open.
    int fd = -1;
    if (!held_.Took([&] {
          return (fd = OpenAt(at, where, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) >= 0;
        }))
      return StatusOf(errno);
    const FileStatus result = look == Look::kNone ? FileStatus::kOk : LookAt(fd, look);
    if (result != FileStatus::kOk) {
      close(fd);
      held_.Released();
      return result;
    }
    file = std::make_unique<PosixReadableFile>(fd, held_, progress_);
    return FileStatus::kOk;
  }

  const std::size_t allowance_;
  const std::chrono::milliseconds patience_ = SystemPatience();
  const bool ringWanted_;
  std::atomic<bool> ringRefused_{false};    // by the system, once: no thread asks again
  std::atomic<int> accessTimeRefusals_{0};  // in a row
  WriterTable writers_;
  HeldDescriptors held_;
  alignas(64) std::atomic<std::uint64_t> progress_{0};  // apart from the descriptors' count
};

}  // namespace

bool ToolPathOf(const std::string& systemPath, std::string& toolPath) {
  if (systemPath.find('\\') != std::string::npos) return false;
  toolPath = systemPath;
  std::replace(toolPath.begin(), toolPath.end(), '/', '\\');
  return true;
}

std::string SystemPathOf(const std::string& toolPath) { return PosixPath(toolPath); }

// The coarse clock is the one Linux stamps files with: a precise one may be ahead of a stamp.
// Elsewhere a second earlier than the precise clock, for stamps of coarser grain.
std::int64_t FileClockNow() {
  constexpr std::int64_t kBillion = 1000000000;
  struct timespec now = {};
#ifdef CLOCK_REALTIME_COARSE
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return std::int64_t{now.tv_sec} * kBillion + now.tv_nsec;
#else
  clock_gettime(CLOCK_REALTIME, &now);
  return (std::int64_t{now.tv_sec} - 1) * kBillion + now.tv_nsec;
#endif
}

bool SystemWouldChangeName(std::string_view) { return false; }

FileStatus FullPathOf(const std::string& systemPath, std::string& fullPath) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(systemPath.c_str(), nullptr),
                                                             &std::free);
  if (resolved == nullptr) return StatusOf(errno);
  fullPath = resolved.get();
  return FileStatus::kOk;
}

std::unique_ptr<FileSystem> MakeSystemFileSystem() { return std::make_unique<PosixFileSystem>(); }
