// The file system over POSIX calls, with the Windows behaviour the tool relies on: a read that
// grants no write sharing fails on a file this process holds open for writing, and names a
// manifest line cannot carry are marked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/file_system.h"
#include "platform/storage.h"

namespace {

// The most files the tool asks to hold open, however high the hard limit.
constexpr rlim_t kMostOpenFiles = 65536;
// Descriptors left for what the process holds besides the files it reads.
constexpr std::size_t kReservedDescriptors = 32;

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
      return FileStatus::kNotAFile;
    default:
      return FileStatus::kFailed;
  }
}

FileIdentity IdentityFrom(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Bytes that Windows forbids in names and that would break a manifest line or a path.
bool IsCarriableName(const char* name) { return std::strpbrk(name, "\\\n\r\x01\x1a") == nullptr; }

// The files this process holds open for writing, by identity: POSIX opens know no sharing
// modes, so a read that grants no write sharing looks them up here.
class WriterTable {
 public:
  void Add(FileIdentity identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    writers_.push_back(identity);
  }
  void Remove(FileIdentity identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find(writers_.begin(), writers_.end(), identity);
    if (found != writers_.end()) writers_.erase(found);
  }
  bool Holds(FileIdentity identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(writers_.begin(), writers_.end(), identity) != writers_.end();
  }

 private:
  std::mutex mutex_;
  std::vector<FileIdentity> writers_;
};

class PosixFolderListing : public FolderListing {
 public:
  PosixFolderListing(DIR* directory, bool withSizes)
      : directory_(directory), withSizes_(withSizes) {}
  ~PosixFolderListing() override { closedir(directory_); }
  PosixFolderListing(const PosixFolderListing&) = delete;
  PosixFolderListing& operator=(const PosixFolderListing&) = delete;

  bool Next(FolderEntry& entry) override {
    errno = 0;
    while (const dirent* found = readdir(directory_)) {
      const char* name = found->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      entry.name = name;
      entry.size = kSizeUnknown;
      entry.kind = KindOf(*found, entry.size);
      entry.carriable = IsCarriableName(name);
      return true;
    }
    if (errno != 0) status_ = StatusOf(errno);
    return false;
  }

  FileStatus Status() const override { return status_; }

 private:
  // A link counts as what it leads to; a dangling link as something that is not a file.
  EntryKind KindOf(const dirent& found, std::uint64_t& size) const {
    struct stat status;
    switch (found.d_type) {
      case DT_DIR:
        return EntryKind::kFolder;
      case DT_REG:
        if (withSizes_ &&
            fstatat(dirfd(directory_), found.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
          size = static_cast<std::uint64_t>(status.st_size);
        return EntryKind::kFile;
      case DT_LNK:
      case DT_UNKNOWN:
        break;
      default:
        return EntryKind::kOther;
    }
    if (fstatat(dirfd(directory_), found.d_name, &status, 0) != 0) return EntryKind::kOther;
    if (S_ISREG(status.st_mode)) {
      size = static_cast<std::uint64_t>(status.st_size);
      return EntryKind::kFile;
    }
    if (!S_ISDIR(status.st_mode)) return EntryKind::kOther;
    struct stat own;
    const bool link = found.d_type == DT_LNK ||
                      (fstatat(dirfd(directory_), found.d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISLNK(own.st_mode));
    return link ? EntryKind::kLinkedFolder : EntryKind::kFolder;
  }

  DIR* const directory_;
  const bool withSizes_;
  FileStatus status_ = FileStatus::kOk;
};

class PosixReadableFile : public ReadableFile {
 public:
  PosixReadableFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixReadableFile() override { close(fd_); }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;

  std::uint64_t Size() const override { return size_; }

  FileStatus Read(void* buffer, std::uint32_t n, std::uint32_t& got) override {
    auto* bytes = static_cast<char*>(buffer);
    got = 0;
    while (got < n) {
      const ssize_t count = read(fd_, bytes + got, n - got);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0)
        return StatusOf(errno) == FileStatus::kTryAgain ? FileStatus::kFailed : StatusOf(errno);
      if (count == 0) break;
      got += static_cast<std::uint32_t>(count);
    }
    return FileStatus::kOk;
  }

 private:
  const int fd_;
  const std::uint64_t size_;  // when opened: a file opened without write sharing cannot change
};

class PosixWritableFile : public WritableFile {
 public:
  PosixWritableFile(int fd, FileIdentity identity, WriterTable& writers)
      : fd_(fd), identity_(identity), writers_(writers) {}
  ~PosixWritableFile() override { Close(); }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  bool Write(const void* data, std::uint32_t n) override {
    if (fd_ < 0) return false;
    const auto* bytes = static_cast<const char*>(data);
    std::uint32_t done = 0;
    while (done < n) {
      const ssize_t put = write(fd_, bytes + done, n - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        // A write that stopped part-way (a full disk, a file size limit) is cut off again,
        // so that the file ends with the last whole write.
        if (done > 0) {
          const int cut = ftruncate(fd_, static_cast<off_t>(written_));
          static_cast<void>(cut);  // should that fail too, the run fails all the same
        }
        return false;
      }
      done += static_cast<std::uint32_t>(put);
    }
    written_ += n;
    return true;
  }

  bool Close() override {
    if (fd_ < 0) return true;
    writers_.Remove(identity_);
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
  const FileIdentity identity_;
  WriterTable& writers_;
  std::uint64_t written_ = 0;  // by whole writes: the file was created empty
};

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem() : allowance_(RaiseOpenFileLimit()) {}

  FileStatus ListFolder(const std::string& path, bool withSizes,
                        std::unique_ptr<FolderListing>& listing) override {
    const int fd = open(PosixPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return StatusOf(errno);
    DIR* directory = fdopendir(fd);
    if (directory == nullptr) {
      const int error = errno;
      close(fd);
      // This ENOMEM is the process's own allocation failing, which waiting does not cure.
      if (error == ENOMEM) throw std::bad_alloc();
      return StatusOf(error);
    }
    listing = std::make_unique<PosixFolderListing>(directory, withSizes);
    return FileStatus::kOk;
  }

  FileStatus OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) override {
    return OpenReadable(path, false, file);
  }

  FileStatus OpenForReadingShared(const std::string& path,
                                  std::unique_ptr<ReadableFile>& file) override {
    return OpenReadable(path, true, file);
  }

  FileStatus CreateForWriting(const std::string& path,
                              std::unique_ptr<WritableFile>& file) override {
    const int fd =
        open(PosixPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return StatusOf(errno);
    struct stat status;
    if (fstat(fd, &status) != 0) {
      const int error = errno;
      close(fd);
      return StatusOf(error);
    }
    writers_.Add(IdentityFrom(status));
    file = std::make_unique<PosixWritableFile>(fd, IdentityFrom(status), writers_);
    return FileStatus::kOk;
  }

  FileStatus IdentityOf(const std::string& path, FileIdentity& identity) override {
    struct stat status;
    if (stat(PosixPath(path).c_str(), &status) != 0) return StatusOf(errno);
    identity = IdentityFrom(status);
    return FileStatus::kOk;
  }

  std::size_t OpenFileAllowance() const override { return allowance_; }

  bool DeviceSeeks(const std::string& path) override { return DeviceReportsSeekPenalty(path); }

 private:
  // Raises the soft limit on open files to the hard one, as many runtimes do at start, and
  // tells how many of them the tool may use.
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
    return soft > 2 * kReservedDescriptors ? soft - kReservedDescriptors : soft / 2;
  }

  FileStatus OpenReadable(const std::string& path, bool shared,
                          std::unique_ptr<ReadableFile>& file) {
    // O_NONBLOCK keeps a FIFO that appeared since the listing from blocking the open.
    const int fd = open(PosixPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return StatusOf(errno);
    struct stat status;
    FileStatus result = FileStatus::kOk;
    if (fstat(fd, &status) != 0)
      result = StatusOf(errno);
    else if (!S_ISREG(status.st_mode))
      result = FileStatus::kNotAFile;
    else if (!shared && writers_.Holds(IdentityFrom(status)))
      result = FileStatus::kDenied;
    if (result != FileStatus::kOk) {
      close(fd);
      return result;
    }
    file = std::make_unique<PosixReadableFile>(fd, static_cast<std::uint64_t>(status.st_size));
    return FileStatus::kOk;
  }

  const std::size_t allowance_;
  WriterTable writers_;
};

}  // namespace

std::unique_ptr<FileSystem> MakeSystemFileSystem() { return std::make_unique<PosixFileSystem>(); }
