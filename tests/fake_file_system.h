// FakeFileSystem: the system's file system over a test's tree, with the faults, limits and
// pauses a test sets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"

class FakeFileSystem : public FileSystem {
 public:
  enum class Call {
    kListFolder,
    kNextEntry,       // FolderListing::Next
    kExamine,         // a listing's look at what an entry is, by the entry's path: kTryAgain ends
                      // the listing so (Next false), kMissing leaves the entry out (kOther), any
                      // other status makes it kUnexamined
    kOpenForReading,  // either way of opening for reading
    kRead,
    kSize,  // ReadableFile::Size and Version: a look at a file open for reading
    kCreateForWriting,
    kWrite,
    kClose,       // WritableFile::Close
    kIdentityOf,  // FileSystem::IdentityOf, and a listing telling its folder's identity
    kIndexOf,
  };

  // What a fault does to the calls it hits.
  enum class Effect {
    kStatus,    // the call gives status (Write, Close: false; Next: false, then Status() is status)
    kThrow,     // the call throws std::bad_alloc, as when memory runs out
    kComeShort  // a read gives half what was asked, as if the file had shrunk
  };

  static constexpr std::size_t kAlways = ~std::size_t{0};

  // Hits the calls of kind call on paths holding pathPart ("" for every path): of those, the
  // from-th (counting from 1) and the times - 1 after it. A listing's entries count as the
  // calls on its folder's path, all its listings together.
  struct Fault {
    Call call;
    const char* pathPart = "";
    std::size_t from = 1;
    std::size_t times = 1;
    FileStatus status = FileStatus::kFailed;
    Effect effect = Effect::kStatus;
  };

  explicit FakeFileSystem(std::unique_ptr<FileSystem> real = MakeSystemFileSystem());
  ~FakeFileSystem() override;

  void AddFault(const Fault& fault);
  // What OpenFileAllowance() says.
  void SetOpenFileAllowance(std::size_t allowance);
  // Emulates a descriptor limit: an open while most files, folders being listed and files
  // being written are open gives kTryAgain.
  void LimitOpenFiles(std::size_t most);
  // What DeviceSeeks() says.
  void SetDeviceSeeks(bool seeks);
  // What Patience() says: how long a try-again is asked again while nothing moves.
  void SetPatience(std::chrono::milliseconds patience);
  // What LongestPath() says; a call that takes a longer path finds nothing there (kMissing), as
  // POSIX refuses such a path with ENAMETOOLONG. Calls relative to a folder held are not held
  // to it.
  void SetLongestPath(std::size_t bytes);
  // Entries listed under paths holding pathPart are of kind instead of what they are.
  void SetKind(const std::string& pathPart, EntryKind kind);
  // A mount as Wine lists it: the folder at a path ending in pathEnd is a plain folder with the
  // identity (and index) of the folder at mounted, on a system that says it lists mounts as
  // folders.
  void MountAsFolder(const std::string& pathEnd, const std::string& mounted);
  // Every entry and every read takes at least this long: a slow walk, a slow device.
  void SlowListing(std::chrono::microseconds perEntry);
  void SlowReads(std::chrono::microseconds perRead);
  // Called after every read that gave its bytes, with the path of the file read, before the
  // read returns: a test changes the file there. Set before any file is read.
  void AfterEachRead(std::function<void(const std::string& path)> changed);
  // Every read waits until files files are open for reading at once, the first time, or at
  // most for a few seconds: a run that never opens as many still ends.
  void HoldReadsUntilOpen(std::size_t files);

  // The listing of the folder whose path ends in pathEnd stops after entries entries, until
  // Resume(). WaitUntilPaused() returns once it has stopped there.
  void PauseListing(const std::string& pathEnd, std::size_t entries);
  void WaitUntilPaused();
  void Resume();

  std::size_t Calls(Call call) const;
  // Calls of that kind made after the first fault hit.
  std::size_t CallsAfterFirstFault(Call call) const;
  // Files open for reading now, and the most ever open at once of everything counted against
  // the limit.
  std::size_t ReadableOpenNow() const;
  // Listings open now.
  std::size_t ListingsOpenNow() const;
  std::size_t MostOpen() const;
  // Files larger than kLargeFileSize between their first read and their closing, most at once.
  std::size_t MostLargeBeingRead() const;
  // How often a path holding pathPart was opened for reading or listed.
  std::size_t OpensOf(const std::string& pathPart) const;

  FileStatus ListFolder(const std::string& path, bool withSizes,
                        std::unique_ptr<FolderListing>& listing) override;
  FileStatus ListFolderAt(const Folder* in, const std::string& name, Links links, bool withSizes,
                          std::unique_ptr<FolderListing>& listing) override;
  FileStatus OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) override;
  FileStatus OpenForReadingAt(const Folder& in, const char* name,
                              std::unique_ptr<ReadableFile>& file) override;
  FileStatus SizeAt(const Folder& in, const char* name, std::uint64_t& size) override;
  FileStatus OpenForReadingShared(const std::string& path,
                                  std::unique_ptr<ReadableFile>& file) override;
  FileStatus CreateForWriting(const std::string& path,
                              std::unique_ptr<WritableFile>& file) override;
  FileStatus IdentityOf(const std::string& path, FileIdentity& identity) override;
  FileStatus IndexOf(const std::string& path, std::uint64_t& index) override;
  bool ListsMountsAsFolders() const override;
  FileStatus ListOutOfReach(const std::string& path, const std::vector<std::string>& names,
                            std::unique_ptr<FolderListing>& listing) override;
  std::size_t OpenFileAllowance() const override;
  std::size_t LongestPath() const override;
  std::uint64_t Progress() const override;
  std::chrono::milliseconds Patience() const override;
  bool DeviceSeeks(const std::string& path) override;

 private:
  class Listing;
  class HeldFolder;
  class Readable;
  class Writable;

  struct ArmedFault {
    Fault fault;
    std::size_t seen = 0;
  };

  // The fault that hits this call of kind call on path, if any; counts the call.
  const Fault* Hit(Call call, const std::string& path);
  // Whether a call of kind call on path would be hit now; counts nothing.
  bool WouldHit(Call call, const std::string& path) const;
  // Counts a file opened against the limit; false when the limit is reached.
  bool TakeDescriptor();
  void ReleaseDescriptor();
  void NoteLargeRead(bool started);
  void PauseIfAsked(const std::string& path, std::size_t entriesGiven);
  // Counts and faults the listing of path, which list() then opens in the real file system.
  template <typename List>
  FileStatus OpenListing(const std::string& path, std::unique_ptr<FolderListing>& listing,
                         List list);
  // Counts and faults the opening of path, which open() then opens in the real file system.
  template <typename Open>
  FileStatus OpenReadable(const std::string& path, std::unique_ptr<ReadableFile>& file, Open open);

  const std::unique_ptr<FileSystem> real_;
  mutable std::mutex mutex_;
  std::condition_variable pauseChanged_;
  std::vector<ArmedFault> faults_;
  std::map<Call, std::size_t> calls_;
  std::map<Call, std::size_t> callsAtFirstFault_;
  bool faultHit_ = false;
  std::map<std::string, std::size_t> opens_;
  std::size_t allowance_;
  std::size_t openLimit_ = kAlways;
  std::size_t openNow_ = 0;
  std::size_t mostOpen_ = 0;
  std::size_t readableNow_ = 0;
  std::size_t largeNow_ = 0;
  std::size_t mostLarge_ = 0;
  bool deviceSeeks_ = false;
  std::chrono::milliseconds patience_;
  std::size_t longestPath_;
  std::size_t listingsNow_ = 0;
  std::vector<std::pair<std::string, EntryKind>> kinds_;
  std::vector<std::pair<std::string, std::string>> mounts_;  // path end, folder mounted
  std::chrono::microseconds entryDelay_{0};
  std::chrono::microseconds readDelay_{0};
  std::function<void(const std::string&)> afterRead_;
  std::size_t holdReadsUntil_ = 0;  // under mutex_; 0 once reached
  std::condition_variable readsLetGo_;
  std::string pauseAt_;
  std::size_t pauseAfter_ = 0;
  bool pauseArmed_ = false;
  bool paused_ = false;
};
