// The walk's file list, filled by the walk on one thread while digest threads read it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

// Relative paths in walk order, each with the size the walk saw (kSizeUnknown where it saw
// none) and a folder it is in or below where the walk holds one open, with the bytes of its path
// that lead there. One thread adds; any thread may wait for an entry and read it; one consumer
// releases the entries it no longer needs. Entries never move once added. Each is published as
// it is added; waiting readers are woken for batches of them, and look again every millisecond
// on their own, so that an entry reaches them within a millisecond even while the adding thread
// waits on a slow folder.
//
// Files of kLargeFile bytes or more are also queued by size, so that they can be started
// before the files listed ahead of them: largest first. An entry added without a size may be
// sized later by any thread (SizeAhead), until a reader claims it in its turn (ClaimInTurn):
// whichever comes first decides whether it is large.
//
// A list made with limits holds at most that many entries not yet released (and a chunk), and
// at most that many bytes of their paths (always one entry): the adding thread waits for room,
// so that the memory follows the work in flight, not the tree, however long its paths.
class FileList {
 public:
  static constexpr std::uint64_t kLargeFile = 4 * 1024 * 1024;
  static constexpr std::size_t kUnlimited = ~std::size_t{0};

  explicit FileList(std::size_t mostHeld = kUnlimited)
      : FileList(mostHeld, kUnlimited, kChunkBits) {}
  // Chunks of 2^chunkBits entries instead of kChunkSize: for tests that cross chunks, and reuse
  // them, in a few entries.
  FileList(std::size_t mostHeld, unsigned chunkBits) : FileList(mostHeld, kUnlimited, chunkBits) {}
  FileList(std::size_t mostHeld, std::size_t mostBytes, unsigned chunkBits);
  explicit FileList(const std::vector<std::string>& paths);  // complete from the start
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  // The adding thread only. Waits while the list holds its most entries or bytes; false, and the
  // entry dropped, once the consumer has abandoned the list. The first folderPrefix bytes of
  // path lead to folder.
  bool Add(std::string path, std::uint64_t size = kSizeUnknown, const Folder* folder = nullptr,
           std::size_t folderPrefix = 0);
  // The adding thread only: whether Add would take an entry now without waiting.
  bool HasRoom() const;
  // No entry comes after those added: all are published, and waiters past the end let go.
  void Close();

  // Waits until entry index is there, or the list is closed without it or abandoned (false:
  // an abandoned list gives no more entries to anyone).
  bool Await(std::size_t index) const;
  // The same, but also ends the wait, true, as soon as alsoWhen() holds (looked at every
  // millisecond): for a thread that may take other work than the entry it waits for.
  bool Await(std::size_t index, const std::function<bool()>& alsoWhen) const;
  // An entry that Await has seen and that is not released.
  const std::string& operator[](std::size_t index) const { return EntryAt(index).path; }
  std::uint64_t SizeOf(std::size_t index) const { return EntryAt(index).size.load(); }
  // Whether entry index is queued as large: final once it is claimed in turn or taken.
  bool IsLarge(std::size_t index) const { return EntryAt(index).turn.load() == kQueuedLarge; }
  // The folder of entry index, held by the list; null where the walk held none.
  const Folder* FolderOf(std::size_t index) const { return EntryAt(index).folder; }
  // The path of entry index from its folder on (names joined by backslashes).
  const char* PathInFolder(std::size_t index) const {
    const Entry& entry = EntryAt(index);
    return entry.path.c_str() + entry.folderPrefix;
  }

  // The adding thread: the list holds folder open for the entries that will name it, until
  // FolderDone(kept) and the release of every entry added before that: a held folder costs one
  // hold and one release, not a count for each of its files.
  std::size_t HoldFolder(std::shared_ptr<const Folder> folder);
  void FolderDone(std::size_t kept);
  static bool IsLargeSize(std::uint64_t size) { return size != kSizeUnknown && size >= kLargeFile; }

  // A reader whose turn has come to entry index: true where it is to be read in turn, false
  // where it is queued as large (passed over). Waits while another thread sizes it.
  bool ClaimInTurn(std::size_t index);
  // Any thread, for an entry published that may not be claimed yet: where it is neither sized
  // nor claimed, sizes it with sizeOf (false: no size), and queues it if large. Entries
  // released are left alone, however far the consumer has come meanwhile. True where it was
  // sized.
  // sizeOf gets the entry's path from its folder on, where it has one, and the whole path
  // otherwise.
  using SizeOfEntry =
      std::function<bool(const char* pathInFolder, const Folder* folder, std::uint64_t& size)>;
  bool SizeAhead(std::size_t index, const SizeOfEntry& sizeOf);

  // Large files published so far, and the largest of them not yet taken: false when every
  // one published is taken. Any thread.
  std::size_t LargeFound() const { return largeFound_.load(std::memory_order_acquire); }
  bool TakeLargest(std::size_t& index);

  // The consumer: entries below upTo are not read again, by anyone. They no longer count
  // against the limit, and the chunks wholly below upTo are freed.
  void Release(std::size_t upTo);
  // Nobody wants more entries (the consumer gave up, or the run failed): the adding thread and
  // every reader wait no more. Any thread.
  void Abandon();
  bool Abandoned() const { return abandoned_.load(); }

  // Entries are held in chunks of kChunkSize, at most kMostChunks: room for 2^30 paths, far
  // more than any memory holds. The table of chunks is made whole at the start and never
  // moves, so readers may index it while chunks are added.
  static constexpr unsigned kChunkBits = 14;
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
  static constexpr std::size_t kMostChunks = std::size_t{1} << 16;

  // The entries published so far; all of them once closed.
  std::size_t Size() const { return size_.load(std::memory_order_acquire); }
  bool Closed() const { return closed_.load(); }
  // The entries released, and those published and not released.
  std::size_t Released() const { return released_.load(); }
  std::size_t Held() const { return Size() - Released(); }
  // The most entries held at once, for tests and benchmarks.
  std::size_t MostHeld() const { return mostHeld_.load(); }

 private:
  enum Turn : std::uint8_t { kOpen, kSizing, kInTurn, kQueuedLarge };
  struct Entry {
    std::string path;
    std::atomic<std::uint64_t> size{kSizeUnknown};
    std::atomic<std::uint8_t> turn{kOpen};
    const Folder* folder = nullptr;  // held in folders_
    std::size_t folderPrefix = 0;    // the bytes of path that lead to folder
  };
  using Chunk = std::unique_ptr<Entry[]>;

  Entry& EntryAt(std::size_t index) const { return chunks_[ChunkOf(index)][InChunk(index)]; }
  std::size_t ChunkOf(std::size_t index) const { return index >> chunkBits_; }
  std::size_t InChunk(std::size_t index) const { return index & (chunkSize_ - 1); }
  void QueueLarge(std::uint64_t size, std::size_t index);
  void WakeWaiters();
  bool AwaitRoom();
  void LetGoOfFoldersBelow(std::size_t upTo);
  Chunk MakeChunk();

  const unsigned chunkBits_;
  const std::size_t chunkSize_;
  const std::unique_ptr<Chunk[]> chunks_;
  const std::size_t holdLimit_;  // entries not released, at most (and a chunk)
  const std::size_t byteLimit_;  // bytes of their paths, at most (and one entry)
  std::size_t added_ = 0;        // the adding thread's own count
  std::size_t addedBytes_ = 0;   // of the paths added, the adding thread's own count
  std::size_t woken_ = 0;        // entries added when waiters were last woken
  std::chrono::steady_clock::time_point lastWoken_ = std::chrono::steady_clock::now();
  // Published: a reader that loads a size (acquire) sees every entry below it whole, and the
  // chunk that holds it, as the adding thread stores the size (release) only after making the
  // chunk and writing the entry.
  std::atomic<std::size_t> size_{0};
  // Stored (sequentially consistent, so a release) only after the last size: a reader that
  // loads it true (an acquire) and then the size sees every entry there will be. Await looks at
  // closed_ before its last look at the size for this reason.
  std::atomic<bool> closed_{false};
  // Counted before a reader waits; the adding thread loads it after storing a size. The size's
  // store is only a release, so the two may miss each other: the waiter's own look every
  // millisecond covers that.
  mutable std::atomic<unsigned> waiting_{0};
  mutable std::mutex mutex_;  // for waking waiters, the room and the queue of large files
  mutable std::condition_variable published_;

  std::atomic<std::size_t> released_{0};       // entries below it are not read again
  std::atomic<std::size_t> releasedBytes_{0};  // of their paths, stored before released_
  std::size_t releasedChunks_ = 0;             // chunks freed: those wholly below released_
  // Threads in SizeAhead: while any is, no chunk is freed. Each counts itself (sequentially
  // consistent) before it looks at released_, and the consumer stores released_ before it
  // looks at the count: either the sizer sees the entry released, or the consumer sees the
  // sizer and keeps the chunks for a later release.
  std::atomic<unsigned> sizing_{0};
  std::atomic<bool> adderWaiting_{false};
  std::vector<Chunk> spare_;  // released chunks, under mutex_
  std::atomic<bool> abandoned_{false};
  std::atomic<std::size_t> mostHeld_{0};
  std::condition_variable room_;

  std::vector<std::pair<std::uint64_t, std::size_t>> large_;  // a heap by size, under mutex_
  std::atomic<std::size_t> largeFound_{0};

  // The folders held, under mutex_: those the walk still adds entries of, by slot, and those
  // it is done with, each with the entries added by then, in that order.
  std::vector<std::shared_ptr<const Folder>> folders_;
  std::vector<std::size_t> freeSlots_;
  std::deque<std::pair<std::size_t, std::shared_ptr<const Folder>>> done_;
  static constexpr std::size_t kNoFolderDue = ~std::size_t{0};
  std::atomic<std::size_t> nextLetGo_{kNoFolderDue};  // done_'s first, where there is one
};
