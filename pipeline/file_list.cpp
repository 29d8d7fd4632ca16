// The growing file list: chunks that never move, entries published one by one, freed chunk
// by chunk once consumed.
#include "pipeline/file_list.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// Waking every waiting thread for each entry would cost more than the entries' digests.
constexpr std::size_t kBatch = 256;
constexpr auto kMostDelay = std::chrono::milliseconds(1);
// Released chunks kept for the entries to come.
constexpr std::size_t kMostSpare = 2;

}  // namespace

FileList::FileList(std::size_t mostHeld, std::size_t mostBytes, unsigned chunkBits)
    : chunkBits_(chunkBits),
      chunkSize_(std::size_t{1} << chunkBits),
      chunks_(std::make_unique<Chunk[]>(kMostChunks)),
      holdLimit_(std::max<std::size_t>(mostHeld, 1)),
      byteLimit_(mostBytes) {}

FileList::FileList(const std::vector<std::string>& paths) : FileList() {
  for (const std::string& path : paths) Add(path);
  Close();
}

// An entry not released always has room, however long its path; the bytes released are
// loaded after the entries, so that they are never of fewer entries than those.
bool FileList::HasRoom() const {
  const std::size_t released = released_.load();
  return added_ == released ||
         (added_ - released < holdLimit_ && addedBytes_ - releasedBytes_.load() < byteLimit_);
}

bool FileList::Add(std::string path, std::uint64_t size, const Folder* folder,
                   std::size_t folderPrefix) {
  if (abandoned_.load()) return false;
  if (!HasRoom() && !AwaitRoom()) return false;
  const std::size_t index = added_;
  if (InChunk(index) == 0) {
    if (ChunkOf(index) == kMostChunks) throw std::length_error("too many files");
    chunks_[ChunkOf(index)] = MakeChunk();
  }
  Entry& entry = chunks_[ChunkOf(index)][InChunk(index)];
  entry.path = std::move(path);
  entry.size.store(size, std::memory_order_relaxed);
  entry.turn.store(IsLargeSize(size) ? kQueuedLarge : kOpen, std::memory_order_relaxed);
  entry.folder = folder;
  entry.folderPrefix = folderPrefix;
  addedBytes_ += entry.path.size();
  size_.store(++added_, std::memory_order_release);
  const std::size_t held = added_ - released_.load();
  if (held > mostHeld_.load(std::memory_order_relaxed))
    mostHeld_.store(held, std::memory_order_relaxed);
  if (IsLargeSize(size)) QueueLarge(size, index);
  if (waiting_.load() > 0 &&
      (added_ - woken_ >= kBatch || std::chrono::steady_clock::now() - lastWoken_ >= kMostDelay))
    WakeWaiters();
  return true;
}

// Waiting readers are woken first: the entries they wait for are what frees the room.
bool FileList::AwaitRoom() {
  WakeWaiters();
  adderWaiting_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!(HasRoom() || abandoned_.load())) room_.wait_for(lock, kMostDelay);
  adderWaiting_ = false;
  return !abandoned_.load();
}

void FileList::WakeWaiters() {
  woken_ = added_;
  lastWoken_ = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  published_.notify_all();
}

void FileList::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  published_.notify_all();
}

// A waiter that misses a wake-up (it counted itself waiting after the adding thread looked)
// sees the entry at its next look, at most kMostDelay later.
// The writer asks for every entry: one already there costs no std::function.
bool FileList::Await(std::size_t index) const {
  return (index < Size() && !abandoned_.load()) || Await(index, [] { return false; });
}

bool FileList::Await(std::size_t index, const std::function<bool()>& alsoWhen) const {
  if (abandoned_.load()) return false;
  if (index < Size()) return true;
  ++waiting_;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!(index < Size() || closed_.load() || abandoned_.load() || alsoWhen()))
    published_.wait_for(lock, kMostDelay);
  --waiting_;
  return !abandoned_.load() && (index < Size() || alsoWhen());
}

void FileList::QueueLarge(std::uint64_t size, std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  large_.emplace_back(size, index);
  std::push_heap(large_.begin(), large_.end());
  largeFound_.fetch_add(1, std::memory_order_release);
}

bool FileList::ClaimInTurn(std::size_t index) {
  std::atomic<std::uint8_t>& turn = EntryAt(index).turn;
  for (;;) {
    std::uint8_t seen = turn.load();
    if (seen == kQueuedLarge) return false;
    if (seen == kSizing) {
      std::this_thread::yield();  // one call's time
      continue;
    }
    if (seen == kInTurn || turn.compare_exchange_weak(seen, kInTurn)) return true;
  }
}

bool FileList::SizeAhead(std::size_t index, const SizeOfEntry& sizeOf) {
  bool sized = false;
  ++sizing_;
  if (index >= released_.load() && index < Size()) {
    Entry& entry = EntryAt(index);
    std::uint8_t open = kOpen;
    if (entry.size.load(std::memory_order_relaxed) == kSizeUnknown &&
        entry.turn.compare_exchange_strong(open, kSizing)) {
      std::uint64_t size = kSizeUnknown;
      try {
        sized = sizeOf(entry.path.c_str() + entry.folderPrefix, entry.folder, size);
      } catch (...) {
        sized = false;  // memory ran out: the entry is read as one of unknown size
      }
      if (sized) entry.size.store(size, std::memory_order_relaxed);
      // Queued before a reader whose turn has come sees it large, so that every entry passed
      // over is one a thread can take.
      if (sized && IsLargeSize(size)) {
        try {
          QueueLarge(size, index);
          entry.turn.store(kQueuedLarge);
        } catch (...) {
          entry.turn.store(kOpen);
        }
      } else {
        entry.turn.store(kOpen);
      }
    }
  }
  --sizing_;
  return sized;
}

bool FileList::TakeLargest(std::size_t& index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (large_.empty()) return false;
  std::pop_heap(large_.begin(), large_.end());
  index = large_.back().second;
  large_.pop_back();
  return true;
}

void FileList::Release(std::size_t upTo) {
  upTo = std::min(upTo, Size());
  if (upTo <= released_.load()) return;
  // The paths go now, not with their chunk: a chunk of long paths is most of the memory.
  // Every entry released has been claimed or taken, so that no sizer reads its path.
  std::size_t bytes = 0;
  for (std::size_t index = released_.load(); index < upTo; ++index) {
    std::string& path = EntryAt(index).path;
    bytes += path.size();
    std::string().swap(path);
  }
  releasedBytes_.fetch_add(bytes);
  released_ = upTo;
  for (; releasedChunks_ < ChunkOf(upTo) && sizing_.load() == 0; ++releasedChunks_) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.size() < kMostSpare) spare_.push_back(std::move(chunks_[releasedChunks_]));
    chunks_[releasedChunks_].reset();
  }
  if (adderWaiting_.load()) {
    std::lock_guard<std::mutex> lock(mutex_);
    room_.notify_one();
  }
  LetGoOfFoldersBelow(upTo);
}

std::size_t FileList::HoldFolder(std::shared_ptr<const Folder> folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (freeSlots_.empty()) {
    folders_.push_back(std::move(folder));
    return folders_.size() - 1;
  }
  const std::size_t slot = freeSlots_.back();
  freeSlots_.pop_back();
  folders_[slot] = std::move(folder);
  return slot;
}

void FileList::FolderDone(std::size_t kept) {
  std::shared_ptr<const Folder> letGo;  // let go outside the lock: that may close it
  std::lock_guard<std::mutex> lock(mutex_);
  freeSlots_.push_back(kept);
  if (added_ <= released_.load()) {
    letGo = std::move(folders_[kept]);  // every entry naming it is released already
    return;
  }
  done_.emplace_back(added_, std::move(folders_[kept]));
  if (done_.size() == 1) nextLetGo_ = added_;
}

// The consumer, as it releases entries: a look at one atomic while no folder is due.
void FileList::LetGoOfFoldersBelow(std::size_t upTo) {
  while (upTo >= nextLetGo_.load()) {
    std::shared_ptr<const Folder> letGo;  // let go outside the lock: that may close it
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_.empty() || done_.front().first > upTo) return;
    letGo = std::move(done_.front().second);
    done_.pop_front();
    nextLetGo_ = done_.empty() ? kNoFolderDue : done_.front().first;
  }
}

// A chunk released before, if there is one: an allocator that takes fresh memory for each
// chunk lets the process grow with the tree (glibc's raised mapping threshold did).
FileList::Chunk FileList::MakeChunk() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      Chunk chunk = std::move(spare_.back());
      spare_.pop_back();
      return chunk;
    }
  }
  return std::make_unique<Entry[]>(chunkSize_);
}

void FileList::Abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
  }
  room_.notify_one();
  published_.notify_all();
}
