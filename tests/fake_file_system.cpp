// FakeFileSystem: every call goes to the real file system unless a fault, a limit or a pause
// the test set applies to it.
#include "fake_file_system.h"

#include <algorithm>
#include <new>
#include <thread>
#include <utility>

#include "read/large_file_gate.h"

namespace {

// Matches anywhere in the path, so an empty part matches every path.
bool Holds(const std::string& path, const std::string& part) {
  return path.find(part) != std::string::npos;
}

// The size test comes first because the subtraction would wrap for a path shorter than the end.
bool EndsWith(const std::string& path, const std::string& end) {
  return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// A folder the real file system holds, counted against the limit while held.
class FakeFileSystem::HeldFolder : public Folder {
 public:
  // Its path as the fake lists it, for the faults: the real one may keep none.
  HeldFolder(FakeFileSystem& fake, std::string path, std::unique_ptr<Folder> real)
      : Folder(std::move(path)), fake_(fake), real_(std::move(real)) {}
  ~HeldFolder() override { fake_.ReleaseDescriptor(); }

  // The real folder behind one the fake gave.
  static const Folder* RealOf(const Folder* folder) {
    // The cast of a null pointer gives null, so a null folder comes back as null, which
    // ListFolderAt relies on. A folder that is no HeldFolder comes back as it is.
    const auto* held = dynamic_cast<const HeldFolder*>(folder);
    return held != nullptr ? held->real_.get() : folder;
  }

 private:
  FakeFileSystem& fake_;
  const std::unique_ptr<Folder> real_;
};

class FakeFileSystem::Listing : public FolderListing {
 public:
  // Counts the listing only; OpenListing has already taken its descriptor.
  Listing(FakeFileSystem& fake, std::string path, std::unique_ptr<FolderListing> real)
      : fake_(fake), path_(std::move(path)), real_(std::move(real)) {
    std::lock_guard<std::mutex> lock(fake_.mutex_);
    ++fake_.listingsNow_;
  }
  ~Listing() override {
    {
      // The inner block must end before ReleaseDescriptor, which locks the same mutex and would
      // otherwise deadlock.
      std::lock_guard<std::mutex> lock(fake_.mutex_);
      --fake_.listingsNow_;
    }
    fake_.ReleaseDescriptor();
  }

  bool Next(FolderEntry& entry) override {
    fake_.PauseIfAsked(path_, given_);
    if (fake_.entryDelay_.count() > 0) std::this_thread::sleep_for(fake_.entryDelay_);
    if (const Fault* fault = fake_.Hit(Call::kNextEntry, path_)) {
      if (fault->effect == Effect::kThrow) throw std::bad_alloc();
      status_ = fault->status;
      return false;
    }
    if (!real_->Next(entry)) {
      status_ = real_->Status();
      return false;
    }
    ++given_;
    const std::string path = path_ + "\\" + entry.name;
    for (const auto& [part, kind] : fake_.kinds_)
      if (Holds(path, part)) entry.kind = kind;
    // As the system's listing does when a look at an entry fails.
    if (const Fault* fault = fake_.Hit(Call::kExamine, path)) {
      if (fault->effect == Effect::kThrow) throw std::bad_alloc();
      if (fault->status == FileStatus::kTryAgain) {
        status_ = fault->status;
        return false;
      }
      entry.kind =
          fault->status == FileStatus::kMissing ? EntryKind::kOther : EntryKind::kUnexamined;
      entry.status = fault->status;
    }
    return true;
  }

  FileStatus Status() const override { return status_; }
  // As IdentityOf would tell it: a folder the fake mounts has the identity of the one mounted
  // there, and a fault on the identity or the index of its path keeps the listing from telling
  // it (without counting as a call).
  bool Identity(FileIdentity& identity) const override {
    if (fake_.WouldHit(Call::kIdentityOf, path_) || fake_.WouldHit(Call::kIndexOf, path_))
      return false;
    for (const auto& [end, mounted] : fake_.mounts_)
      if (EndsWith(path_, end))
        return fake_.real_->IdentityOf(mounted, identity) == FileStatus::kOk;
    return real_->Identity(identity);
  }

  // Counted against the limit like any descriptor.
  FileStatus Keep(std::unique_ptr<Folder>& folder) override {
    if (!fake_.TakeDescriptor()) return FileStatus::kTryAgain;
    std::unique_ptr<Folder> real;
    const FileStatus status = real_->Keep(real);
    if (status != FileStatus::kOk) {
      fake_.ReleaseDescriptor();
      return status;
    }
    folder = std::make_unique<HeldFolder>(fake_, path_, std::move(real));
    return FileStatus::kOk;
  }

 private:
  FakeFileSystem& fake_;
  const std::string path_;
  const std::unique_ptr<FolderListing> real_;
  // Entries handed out so far, compared with pauseAfter_; calls that a fault or the end cut off do
  // not add to it.
  std::size_t given_ = 0;
  FileStatus status_ = FileStatus::kOk;
};

class FakeFileSystem::Readable : public ReadableFile {
 public:
  // OpenReadable has already taken the descriptor and raised readableNow_; the destructor undoes
  // both.
  Readable(FakeFileSystem& fake, std::string path, std::unique_ptr<ReadableFile> real)
      : fake_(fake), path_(std::move(path)), real_(std::move(real)) {}
  ~Readable() override {
    // Only a file whose first Read counted it as large takes itself off that count.
    if (countedLarge_) fake_.NoteLargeRead(false);
    {
      std::lock_guard<std::mutex> lock(fake_.mutex_);
      --fake_.readableNow_;
    }
    fake_.ReleaseDescriptor();
  }

  FileStatus Size(std::uint64_t& size) override { return Look(size, nullptr); }
  FileStatus Version(FileVersion& version) override { return Look(version.size, &version); }

  FileStatus Read(void* buffer, std::uint32_t n, std::uint32_t& got) override {
    if (fake_.readDelay_.count() > 0) std::this_thread::sleep_for(fake_.readDelay_);
    {
      std::unique_lock<std::mutex> lock(fake_.mutex_);
      if (!fake_.readsLetGo_.wait_for(lock, std::chrono::seconds(2),
                                      [&] { return fake_.holdReadsUntil_ == 0; }))
        fake_.holdReadsUntil_ = 0;
    }
    // Sized for the count alone, apart from what the caller asks.
    std::uint64_t size = 0;
    if (!lookedAtSize_ && real_->Size(size) == FileStatus::kOk && size > kLargeFileSize) {
      countedLarge_ = true;
      fake_.NoteLargeRead(true);
    }
    lookedAtSize_ = true;
    if (const Fault* fault = fake_.Hit(Call::kRead, path_)) {
      switch (fault->effect) {
        case Effect::kThrow:
          throw std::bad_alloc();
        case Effect::kComeShort:
          return real_->Read(buffer, n / 2, got);
        case Effect::kStatus:
          got = 0;
          return fault->status;
      }
    }
    const FileStatus status = real_->Read(buffer, n, got);
    if (status == FileStatus::kOk && fake_.afterRead_) fake_.afterRead_(path_);
    return status;
  }

 private:
  FileStatus Look(std::uint64_t& size, FileVersion* version) {
    if (const Fault* fault = fake_.Hit(Call::kSize, path_)) {
      if (fault->effect == Effect::kThrow) throw std::bad_alloc();
      return fault->status;
    }
    return version != nullptr ? real_->Version(*version) : real_->Size(size);
  }

 private:
  FakeFileSystem& fake_;
  const std::string path_;
  const std::unique_ptr<ReadableFile> real_;
  bool lookedAtSize_ = false;
  bool countedLarge_ = false;
};

class FakeFileSystem::Writable : public WritableFile {
 public:
  Writable(FakeFileSystem& fake, std::string path, std::unique_ptr<WritableFile> real)
      : fake_(fake), path_(std::move(path)), real_(std::move(real)) {}
  ~Writable() override {
    // After Close the descriptor has already been given back, and a second release would make
    // openNow_ too low.
    if (!closed_) fake_.ReleaseDescriptor();
  }

  bool NamedBy(const std::string& path) override { return real_->NamedBy(path); }

  bool Write(const void* data, std::uint32_t n) override {
    if (const Fault* fault = fake_.Hit(Call::kWrite, path_)) {
      if (fault->effect == Effect::kThrow) throw std::bad_alloc();
      // Every effect but a throw shows as false here, and the data does not reach the real file.
      return false;
    }
    return real_->Write(data, n);
  }

  // A close that fails (a delayed write error, a quota) still gives the handle up.
  bool Close() override {
    if (!closed_) fake_.ReleaseDescriptor();
    closed_ = true;
    // The real close is called before the fault is looked at, so a fault changes what the caller
    // hears but not whether the close was made.
    const bool closed = real_->Close();
    if (const Fault* fault = fake_.Hit(Call::kClose, path_)) {
      if (fault->effect == Effect::kThrow) throw std::bad_alloc();
      return false;
    }
    return closed;
  }

 private:
  FakeFileSystem& fake_;
  const std::string path_;
  const std::unique_ptr<WritableFile> real_;
  bool closed_ = false;
};

// The limits start as the real ones until a test sets others. They are read through real_, so the
// class must declare real_ before them.
FakeFileSystem::FakeFileSystem(std::unique_ptr<FileSystem> real)
    : real_(std::move(real)),
      allowance_(real_->OpenFileAllowance()),
      patience_(real_->Patience()),
      longestPath_(real_->LongestPath()) {}

// A listing still paused waits with no time limit, so the pause is disarmed here.
FakeFileSystem::~FakeFileSystem() { Resume(); }

// Hit gives out pointers to the stored faults that are used after its lock is gone, so add faults
// before other threads make calls.
void FakeFileSystem::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back({fault});
}

void FakeFileSystem::SetOpenFileAllowance(std::size_t allowance) { allowance_ = allowance; }
void FakeFileSystem::LimitOpenFiles(std::size_t most) { openLimit_ = most; }
void FakeFileSystem::SetDeviceSeeks(bool seeks) { deviceSeeks_ = seeks; }
void FakeFileSystem::SetPatience(std::chrono::milliseconds patience) { patience_ = patience; }
void FakeFileSystem::SetLongestPath(std::size_t bytes) { longestPath_ = bytes; }
void FakeFileSystem::SetKind(const std::string& pathPart, EntryKind kind) {
  kinds_.emplace_back(pathPart, kind);
}
void FakeFileSystem::MountAsFolder(const std::string& pathEnd, const std::string& mounted) {
  mounts_.emplace_back(pathEnd, mounted);
}
void FakeFileSystem::SlowListing(std::chrono::microseconds perEntry) { entryDelay_ = perEntry; }
void FakeFileSystem::SlowReads(std::chrono::microseconds perRead) { readDelay_ = perRead; }

void FakeFileSystem::AfterEachRead(std::function<void(const std::string& path)> changed) {
  afterRead_ = std::move(changed);
}
void FakeFileSystem::HoldReadsUntilOpen(std::size_t files) { holdReadsUntil_ = files; }

// The pause falls in the Next call after the given number of entries: with 2, two entries come out
// and the third call blocks until Resume.
void FakeFileSystem::PauseListing(const std::string& pathEnd, std::size_t entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  pauseAt_ = pathEnd;
  pauseAfter_ = entries;
  pauseArmed_ = true;
}

// Has no time limit, so PauseListing must have been armed for a listing that does reach that
// entry.
void FakeFileSystem::WaitUntilPaused() {
  std::unique_lock<std::mutex> lock(mutex_);
  pauseChanged_.wait(lock, [&] { return paused_; });
}

void FakeFileSystem::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // PauseIfAsked waits for this flag, not for the notification alone, so a Resume that comes
    // before the listing gets there also lets it through.
    pauseArmed_ = false;
  }
  pauseChanged_.notify_all();
}

void FakeFileSystem::PauseIfAsked(const std::string& path, std::size_t entriesGiven) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!pauseArmed_ || entriesGiven != pauseAfter_ || !EndsWith(path, pauseAt_)) return;
  paused_ = true;
  // The waiting test and the paused listing share one condition variable, so each change wakes all
  // waiters and each checks its own condition.
  pauseChanged_.notify_all();
  pauseChanged_.wait(lock, [&] { return !pauseArmed_; });
  paused_ = false;
}

// Counts the call whether or not a fault applies, then gives the first matching fault that is due,
// or null. Each fault counts its own matching calls: with from 3 and times 2, calls 1 and 2 pass,
// 3 and 4 fail, and 5 passes. A fault that is returned ends the search, so those added after it do
// not see that call.
const FakeFileSystem::Fault* FakeFileSystem::Hit(Call call, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_[call];
  for (ArmedFault& armed : faults_) {
    const Fault& fault = armed.fault;
    if (fault.call != call || !Holds(path, fault.pathPart)) continue;
    const std::size_t seen = ++armed.seen;
    // Testing seen against from first keeps the unsigned subtraction from wrapping, and
    // subtracting instead of adding from and times avoids overflow when times is huge.
    if (seen < fault.from || seen - fault.from >= fault.times) continue;
    if (!faultHit_) {
      faultHit_ = true;
      // Copied after the count went up, so the failing call itself is not among the calls after
      // the fault.
      callsAtFirstFault_ = calls_;
    }
    return &fault;
  }
  return nullptr;
}

// Answers for the next matching call without advancing seen or calls_, so asking does not shift
// when a fault comes due.
bool FakeFileSystem::WouldHit(Call call, const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ArmedFault& armed : faults_) {
    const Fault& fault = armed.fault;
    const std::size_t next = armed.seen + 1;
    if (fault.call == call && Holds(path, fault.pathPart) && next >= fault.from &&
        next - fault.from < fault.times)
      return true;
  }
  return false;
}

// Each success must be matched by exactly one ReleaseDescriptor, made here on a failed open or by
// the object that then holds the descriptor.
bool FakeFileSystem::TakeDescriptor() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (openNow_ >= openLimit_) return false;
  mostOpen_ = std::max(mostOpen_, ++openNow_);
  return true;
}

void FakeFileSystem::ReleaseDescriptor() {
  std::lock_guard<std::mutex> lock(mutex_);
  --openNow_;
}

void FakeFileSystem::NoteLargeRead(bool started) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started)
    mostLarge_ = std::max(mostLarge_, ++largeNow_);
  else
    --largeNow_;
}

std::size_t FakeFileSystem::Calls(Call call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = calls_.find(call);
  return found == calls_.end() ? 0 : found->second;
}

std::size_t FakeFileSystem::CallsAfterFirstFault(Call call) const {
  // Calls locks the mutex itself, so it must run before the lock below is taken.
  const std::size_t now = Calls(call);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!faultHit_) return 0;
  // A kind not called before the first fault had made no call then.
  const auto found = callsAtFirstFault_.find(call);
  return now - (found != callsAtFirstFault_.end() ? found->second : 0);
}

std::size_t FakeFileSystem::ReadableOpenNow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readableNow_;
}

std::size_t FakeFileSystem::ListingsOpenNow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listingsNow_;
}

std::size_t FakeFileSystem::MostOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mostOpen_;
}

std::size_t FakeFileSystem::MostLargeBeingRead() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mostLarge_;
}

// Counts attempts to list or to open for reading, including those that a fault, the limit or the
// real file system then refused.
std::size_t FakeFileSystem::OpensOf(const std::string& pathPart) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t opens = 0;
  for (const auto& [path, count] : opens_)
    if (Holds(path, pathPart)) opens += count;
  return opens;
}

// The list argument makes the real call, so both ways of listing share one order: count the
// attempt, apply a fault, take a descriptor, then go to the real file system. A fault therefore
// uses up no descriptor.
template <typename List>
FileStatus FakeFileSystem::OpenListing(const std::string& path,
                                       std::unique_ptr<FolderListing>& listing, List list) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++opens_[path];
  }
  if (const Fault* fault = Hit(Call::kListFolder, path)) {
    if (fault->effect == Effect::kThrow) throw std::bad_alloc();
    return fault->status;
  }
  if (!TakeDescriptor()) return FileStatus::kTryAgain;
  std::unique_ptr<FolderListing> real;
  const FileStatus status = list(real);
  if (status != FileStatus::kOk) {
    // No Listing exists yet whose destructor would release the descriptor, so it is given back
    // here.
    ReleaseDescriptor();
    return status;
  }
  listing = std::make_unique<Listing>(*this, path, std::move(real));
  return FileStatus::kOk;
}

FileStatus FakeFileSystem::ListFolder(const std::string& path, bool withSizes,
                                      std::unique_ptr<FolderListing>& listing) {
  // A path that is too long is refused as missing before anything is counted, so it shows neither
  // in Calls nor in OpensOf.
  if (path.size() > longestPath_) return FileStatus::kMissing;
  return OpenListing(path, listing, [&](std::unique_ptr<FolderListing>& real) {
    return real_->ListFolder(path, withSizes, real);
  });
}

FileStatus FakeFileSystem::ListFolderAt(const Folder* in, const std::string& name, Links links,
                                        bool withSizes, std::unique_ptr<FolderListing>& listing) {
  const std::string path = in != nullptr ? in->Path() + "\\" + name : name;
  // Only a name given without a folder is held to the longest path. Within a folder the joined
  // path serves for faults and counts, while the real call gets the folder and the name.
  if (in == nullptr && path.size() > longestPath_) return FileStatus::kMissing;
  return OpenListing(path, listing, [&](std::unique_ptr<FolderListing>& real) {
    // The real file system must be given the folder it made itself, not the HeldFolder around it.
    return real_->ListFolderAt(HeldFolder::RealOf(in), name, links, withSizes, real);
  });
}

FileStatus FakeFileSystem::OpenForReading(const std::string& path,
                                          std::unique_ptr<ReadableFile>& file) {
  if (path.size() > longestPath_) return FileStatus::kMissing;
  return OpenReadable(path, file, [&](std::unique_ptr<ReadableFile>& real) {
    return real_->OpenForReading(path, real);
  });
}

FileStatus FakeFileSystem::OpenForReadingAt(const Folder& in, const char* name,
                                            std::unique_ptr<ReadableFile>& file) {
  return OpenReadable(in.Path() + "\\" + name, file, [&](std::unique_ptr<ReadableFile>& real) {
    return real_->OpenForReadingAt(*HeldFolder::RealOf(&in), name, real);
  });
}

// Sizes only order the work: no fault reaches them.
FileStatus FakeFileSystem::SizeAt(const Folder& in, const char* name, std::uint64_t& size) {
  return real_->SizeAt(*HeldFolder::RealOf(&in), name, size);
}

// Counts and faults as kOpenForReading like the other two ways to open, but without a check of the
// path length.
FileStatus FakeFileSystem::OpenForReadingShared(const std::string& path,
                                                std::unique_ptr<ReadableFile>& file) {
  return OpenReadable(path, file, [&](std::unique_ptr<ReadableFile>& real) {
    return real_->OpenForReadingShared(path, real);
  });
}

template <typename Open>
FileStatus FakeFileSystem::OpenReadable(const std::string& path,
                                        std::unique_ptr<ReadableFile>& file, Open open) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++opens_[path];
  }
  if (const Fault* fault = Hit(Call::kOpenForReading, path)) {
    if (fault->effect == Effect::kThrow) throw std::bad_alloc();
    return fault->status;
  }
  if (!TakeDescriptor()) return FileStatus::kTryAgain;
  std::unique_ptr<ReadableFile> real;
  const FileStatus status = open(real);
  if (status != FileStatus::kOk) {
    ReleaseDescriptor();
    return status;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts files open at the same moment, not opens in total: with a hold of 3, the third file
    // open together with two others lets all reads go. With no hold set, this writes 0 over 0.
    if (++readableNow_ >= holdReadsUntil_) holdReadsUntil_ = 0;
  }
  readsLetGo_.notify_all();
  file = std::make_unique<Readable>(*this, path, std::move(real));
  return FileStatus::kOk;
}

// Faults and the descriptor limit apply, but the attempt is not added to opens_, so OpensOf does
// not see files being written.
FileStatus FakeFileSystem::CreateForWriting(const std::string& path,
                                            std::unique_ptr<WritableFile>& file) {
  if (const Fault* fault = Hit(Call::kCreateForWriting, path)) {
    if (fault->effect == Effect::kThrow) throw std::bad_alloc();
    return fault->status;
  }
  if (!TakeDescriptor()) return FileStatus::kTryAgain;
  std::unique_ptr<WritableFile> real;
  const FileStatus status = real_->CreateForWriting(path, real);
  if (status != FileStatus::kOk) {
    ReleaseDescriptor();
    return status;
  }
  file = std::make_unique<Writable>(*this, path, std::move(real));
  return FileStatus::kOk;
}

FileStatus FakeFileSystem::IdentityOf(const std::string& path, FileIdentity& identity) {
  if (path.size() > longestPath_) return FileStatus::kMissing;
  if (const Fault* fault = Hit(Call::kIdentityOf, path)) {
    if (fault->effect == Effect::kThrow) throw std::bad_alloc();
    return fault->status;
  }
  // Length and faults go by the path asked for; only the identity comes from the mounted folder.
  for (const auto& [end, mounted] : mounts_)
    if (EndsWith(path, end)) return real_->IdentityOf(mounted, identity);
  return real_->IdentityOf(path, identity);
}

// Takes the index from the same mounted folder as IdentityOf, so that both agree on a mounted
// path.
FileStatus FakeFileSystem::IndexOf(const std::string& path, std::uint64_t& index) {
  if (const Fault* fault = Hit(Call::kIndexOf, path)) {
    if (fault->effect == Effect::kThrow) throw std::bad_alloc();
    return fault->status;
  }
  for (const auto& [end, mounted] : mounts_)
    if (EndsWith(path, end)) return real_->IndexOf(mounted, index);
  return real_->IndexOf(path, index);
}

// One mount set by the test is enough for true, whatever the real file system says.
bool FakeFileSystem::ListsMountsAsFolders() const {
  return !mounts_.empty() || real_->ListsMountsAsFolders();
}

// Passed straight on: the listing is not wrapped, so no fault, pause, count or descriptor limit
// applies to it.
FileStatus FakeFileSystem::ListOutOfReach(const std::string& path,
                                          const std::vector<std::string>& names,
                                          std::unique_ptr<FolderListing>& listing) {
  return real_->ListOutOfReach(path, names, listing);
}

std::size_t FakeFileSystem::OpenFileAllowance() const { return allowance_; }

std::size_t FakeFileSystem::LongestPath() const { return longestPath_; }

// What the real calls got done: a fault or a limit that refuses a call gets nothing done.
std::uint64_t FakeFileSystem::Progress() const { return real_->Progress(); }

std::chrono::milliseconds FakeFileSystem::Patience() const { return patience_; }

// One answer for every path, as set by SetDeviceSeeks; the real device is not asked.
bool FakeFileSystem::DeviceSeeks(const std::string&) { return deviceSeeks_; }
