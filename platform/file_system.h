// The file-system services the tool uses, behind one interface: one implementation per system
// (file_system_posix.cpp, file_system_win32.cpp) and a fake for tests.
//
// Paths are in the tool's own form: components joined by backslashes, as Windows writes them.
// The POSIX implementation turns them into slashes, which is lossless because it never lists a
// name holding a backslash as carriable. On Windows the names are the ANSI code page's bytes;
// a character of the base directory that the code page cannot carry is escaped, so that the
// tree may lie anywhere (see path_win32.h). A base of "" (POSIX) or "C:" (Windows) names the
// root.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// What a call on a file or folder came to. Only kTryAgain says that the same call may succeed
// later; the tool then waits and asks again instead of taking the file for absent.
enum class FileStatus {
  kOk,
  kMissing,   // nothing there, or a path that cannot reach anything
  kDenied,    // no permission, or held open by another program in a way that excludes reading
  kNotAFile,  // there, but not a regular file: a folder, a device, a FIFO, a socket
  kTryAgain,  // out of file descriptors, handles or memory for now
  kFailed,    // anything else, such as a read error of the device
  kLink,      // a link (or a reparse point) where a folder was to be opened without following one
};

// Whether opening a folder goes through a link (symbolic link, junction) in its last name.
enum class Links : std::uint8_t { kFollow, kDoNotFollow };

// What a folder entry is, as the listing tells it, links followed.
enum class EntryKind : std::uint8_t {
  kFile,
  kFolder,
  kLinkOrMount,  // a link to a folder (symbolic link, junction) or a folder where a mount starts:
                 // it may lead round to a folder above, so its identity is checked
  kOther,        // a device, FIFO, socket or dangling link: never opened; on POSIX also a file
                 // this process holds open for writing, in a listing that keeps its folder
  kUnexamined,   // there, but what it is could not be told (FolderEntry::status says why): a
                 // link or an entry the listing names without its kind, never opened
};

constexpr std::uint64_t kSizeUnknown = ~std::uint64_t{0};

// Why an entry is not carriable.
enum class NameProblem : std::uint8_t {
  kLineCannotCarry,    // a byte a manifest line cannot carry (POSIX: \, LF, CR, 0x01, 0x1A), or
                       // a name at the top of the tree that begins like a drive (POSIX: C:x)
  kOutsideCodePage,    // Windows: the ANSI code page has no exact bytes for a character
  kSystemWouldChange,  // Windows: a trailing dot or space, or a device name such as CON or aux.txt
  kPathTooLong,        // Windows: the path is past the system's limit of 32,767 characters
};
constexpr std::size_t kNameProblemKinds = 4;

struct FolderEntry {
  // Where the entry is not carriable, the name as a report shows it: what the manifest cannot
  // carry is escaped, \u{XXXX} for a character outside the code page (Windows), \xHH for a byte
  // (POSIX). Such a name is only ever given back to ListOutOfReach.
  std::string name;
  EntryKind kind = EntryKind::kOther;
  std::uint64_t size = kSizeUnknown;  // a file's size, where the listing gives it
  // False for a name the manifest cannot carry exactly, or whose path the other calls cannot
  // take: such an entry gets no line, and a folder of that name is not walked.
  bool carriable = true;
  NameProblem problem = NameProblem::kLineCannotCarry;  // where carriable is false
  FileStatus status = FileStatus::kOk;                  // why an entry is kUnexamined
};

// Which file or folder a path reaches, whatever path led to it: device and inode on POSIX,
// volume serial number and file index on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
  bool operator<(const FileIdentity& other) const {
    return std::tie(volume, index) < std::tie(other.volume, other.index);
  }
};

// A folder held open past its listing, for opening what is in it: where the system gives a
// handle (POSIX), files and folders in it are opened relative to that, however long their paths
// and whatever the folder's path names meanwhile, and it keeps no path (Path() is empty where it
// was opened relative to another); elsewhere it is its path.
class Folder {
 public:
  explicit Folder(std::string path) : path_(std::move(path)) {}
  virtual ~Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  const std::string path_;
};

// One folder's entries, one at a time; "." and ".." never come.
class FolderListing {
 public:
  virtual ~FolderListing() = default;
  // False at the end, or when the listing failed on the way: Status() tells which.
  virtual bool Next(FolderEntry& entry) = 0;
  virtual FileStatus Status() const = 0;
  // The identity of the folder listed, from the folder opened itself; false where the listing
  // cannot tell it (then IdentityOf tells that of its path).
  virtual bool Identity(FileIdentity&) const { return false; }
  // Holds the folder listed open past the listing. kTryAgain where no descriptor is free for it
  // now; kFailed where this listing holds no folder to keep.
  virtual FileStatus Keep(std::unique_ptr<Folder>&) { return FileStatus::kFailed; }
};

// What tells whether a file open for reading changed: its size and, where the system tells
// them, the times of its last write and of its last change of any kind, in the system's units.
struct FileVersion {
  std::uint64_t size = 0;
  std::int64_t written = 0;
  std::int64_t changed = 0;
  bool operator==(const FileVersion& other) const {
    return size == other.size && written == other.written && changed == other.changed;
  }
  bool operator!=(const FileVersion& other) const { return !(*this == other); }
};

// A file open for reading. Opening it asks nothing more of the system: a read that gives fewer
// bytes than it asked for has found the file's end, and Size asks the system only when called.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads the next n bytes, fewer only where the file ends; got says how many came. kNotAFile
  // where what was opened turns out to be no regular file (a folder, a FIFO). kTryAgain, with
  // nothing read and the position where it was, where the same read may succeed later (a
  // signal, memory); the caller asks again.
  virtual FileStatus Read(void* buffer, std::uint32_t n, std::uint32_t& got) = 0;
  // The file's size now, as the system tells it: kNotAFile where it is no regular file.
  virtual FileStatus Size(std::uint64_t& size) = 0;
  // Its size and times now, from the file opened: the size alone where the system tells no
  // times.
  virtual FileStatus Version(FileVersion& version) {
    version = FileVersion();
    return Size(version.size);
  }
};

// The time now as the times of a FileVersion count it, never ahead of the clock the system
// stamps files with: a file changed since it was taken has times no earlier.
std::int64_t FileClockNow();

// A file open for writing.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // True only when all n bytes were written. A write refused for now (a signal, memory) is
  // made again while the file system's patience lasts.
  virtual bool Write(const void* data, std::uint32_t n) = 0;
  // Whether path, its last name not followed where it is a link, still leads to this file:
  // false once the file or a folder above it was renamed or removed, or another put there.
  virtual bool NamedBy(const std::string& path) = 0;
  // Cuts the file to what this object wrote (another program may have written past that) and
  // closes it; false when that failed (the last writes may be lost).
  virtual bool Close() = 0;
};

// A file of a batch opened and read together (FileSystem::FirstPieces): the file called name in
// the folder in, its first capacity bytes read into buffer.
struct FirstPiece {
  const Folder* in = nullptr;
  const char* name = nullptr;
  unsigned char* buffer = nullptr;
  std::uint32_t capacity = 0;
  FileStatus opened = FileStatus::kOk;  // as OpenForReadingAt tells it
  FileStatus read = FileStatus::kOk;    // where opened, as the file's Read tells it
  std::uint32_t got = 0;                // where read, the bytes that came
  // Where opened, the file past the bytes read; null once a read found its end (it is closed).
  std::unique_ptr<ReadableFile> file;
};

// Opens files and reads their first pieces, several at once, for the thread that asked for it.
class FirstPieceReader {
 public:
  virtual ~FirstPieceReader() = default;
  // Fills in each piece's results, as OpenForReadingAt then one Read would have.
  virtual void Read(FirstPiece* pieces, std::size_t count) = 0;
};

// The listings and files a file system gives must end before it does.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Starts listing the folder at path. withSizes asks for each file's size where the system
  // does not give it at no cost.
  virtual FileStatus ListFolder(const std::string& path, bool withSizes,
                                std::unique_ptr<FolderListing>& listing) = 0;

  // Lists the folder called name in the folder in, or at the path name where in is null, as
  // ListFolder does; a listing of a folder in one held open reaches it however long its path.
  // name may be a path of several names (joined by backslashes) below in.
  // With Links::kDoNotFollow, a link there is not followed: kLink, and nothing listed. The
  // listing tells the identity of the folder it opened, where the system can, and keeps it.
  // A file system that holds no folders open lists the path.
  virtual FileStatus ListFolderAt(const Folder* in, const std::string& name, Links links,
                                  bool withSizes, std::unique_ptr<FolderListing>& listing);

  // Lists a folder the other calls cannot reach, for telling what a manifest leaves out: the
  // entry names[0] of the folder at path, then names[1] in that, and so on, each as a listing
  // gave it. Every entry of such a listing comes with its name as a report shows it.
  virtual FileStatus ListOutOfReach(const std::string& path, const std::vector<std::string>& names,
                                    std::unique_ptr<FolderListing>& listing) = 0;

  // Opens a regular file for reading without granting write sharing: fails (kDenied) on a file
  // that any handle holds open for writing, the manifest among them.
  virtual FileStatus OpenForReading(const std::string& path,
                                    std::unique_ptr<ReadableFile>& file) = 0;

  // The same for the file called name in the folder in, or at the path name below it (names
  // joined by backslashes): relative to it where it is held open.
  // Where the system knows no sharing modes (POSIX), the listing that kept the folder told the
  // files this process holds open for writing (kOther), and the open does not ask again: a link
  // to such a file made after the folder was listed is read.
  virtual FileStatus OpenForReadingAt(const Folder& in, const char* name,
                                      std::unique_ptr<ReadableFile>& file);

  // A reader of first pieces for the calling thread alone, for up to most files at once, which
  // must end before the file system does. Where the system reads many files at once at less
  // cost (Linux's io_uring), it does; the others open and read them one at a time, with
  // OpenForReadingAt and Read.
  virtual std::unique_ptr<FirstPieceReader> FirstPieces(unsigned most);

  // The size of the file called name in the folder in, links followed, where the system tells
  // it at the cost of one call relative to a folder held open (POSIX): kNotAFile where it is
  // no regular file. A file system whose listings tell sizes, or that holds no folders open,
  // tells none (kFailed).
  virtual FileStatus SizeAt(const Folder& in, const char* name, std::uint64_t& size);

  // The same, while others may write the file: for a settings file an editor holds open, or a
  // manifest being written.
  virtual FileStatus OpenForReadingShared(const std::string& path,
                                          std::unique_ptr<ReadableFile>& file) = 0;

  // Creates the file, or empties an existing one whatever its attributes, for writing; others
  // may still read and write it. Never through a link (or a reparse point) in its last name,
  // nor anything but a regular file: kNotAFile, nothing touched. One caller at a time has it:
  // a second waits until the first has closed it, and only then empties it. It waits while
  // the file shows progress (its size or last write changes: the first writes lines), and
  // gives up (kDenied, nothing emptied) once it shows none for Patience(): a lock held by
  // another program, which writes nothing, stalls no run for ever.
  virtual FileStatus CreateForWriting(const std::string& path,
                                      std::unique_ptr<WritableFile>& file) = 0;

  // The identity of the file or folder at path, links followed.
  virtual FileStatus IdentityOf(const std::string& path, FileIdentity& identity) = 0;

  // The index of the identity of the file or folder at path, alone, where the system tells it
  // at less cost than the whole identity.
  virtual FileStatus IndexOf(const std::string& path, std::uint64_t& index) = 0;

  // Whether a folder where another volume or a bind mount starts may be listed as a plain
  // folder (kFolder), as Wine lists Linux's mounts: the walk then checks every folder for
  // leading round, as it checks links, with a first look at its index.
  virtual bool ListsMountsAsFolders() const = 0;

  // How many files the process may still open at once, all callers together.
  virtual std::size_t OpenFileAllowance() const = 0;

  // The longest path, in bytes, that the calls taking a path reach: what lies deeper is reached
  // through a folder held open.
  virtual std::size_t LongestPath() const { return ~std::size_t{0}; }

  // A count that moves whenever calls get something done (bytes read, a file read and closed,
  // a folder listed to its end; never a refusal, nor a listing begun again), and how long a
  // call refused with kTryAgain is worth asking again while it does not move: after that,
  // nothing the process holds is coming free. A file system that counts nothing gives its
  // callers that long from their first refusal.
  virtual std::uint64_t Progress() const { return 0; }
  virtual std::chrono::milliseconds Patience() const { return std::chrono::seconds(30); }

  // Whether the device holding path says that seeks cost time, as a disk with heads does
  // (virtual disks may say so falsely); false when the system cannot tell.
  virtual bool DeviceSeeks(const std::string& path) = 0;
};

// A path as the user gives it, in the tool's form. False where that form cannot carry it: on
// POSIX a path holding a backslash, which the tool would take for a separator. On Windows each
// slash becomes a backslash.
bool ToolPathOf(const std::string& systemPath, std::string& toolPath);

// The full path of the file or folder at systemPath, as the user gives it, in the system's own
// form: on POSIX with every link, "." and ".." on the way resolved (realpath), the file or
// folder itself included; on Windows made full (GetFullPathName) with backslashes. So the
// folders above a tree are those that a program inside it finds from its own path, whatever
// the path it was given by. kMissing where nothing is there (POSIX), or why the path cannot be
// resolved.
FileStatus FullPathOf(const std::string& systemPath, std::string& fullPath);

// A path in the tool's form as the system writes it, for messages: slashes on POSIX.
std::string SystemPathOf(const std::string& toolPath);

// The patience of the system's file systems: 30 s, or the milliseconds MFTGEN_PATIENCE_MS gives,
// for tests that wait for the bound to pass.
std::chrono::milliseconds SystemPatience();

// Whether the system would take the name (bytes of the ANSI code page) for another, as it does
// on Windows a name ending in a dot or a space (the end is dropped) or a device's (CON, aux.txt):
// a listing leaves such a name out (kSystemWouldChange). Never so on POSIX.
bool SystemWouldChangeName(std::string_view name);

// The system's own file system. On POSIX it first raises the process's soft limit on open
// files to the hard limit.
std::unique_ptr<FileSystem> MakeSystemFileSystem();
