// The walk's file list, filled by the walk on one thread while digest threads read it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Relative paths in walk order. One thread adds; any thread may wait for an entry and read it.
// Entries never move once added. Each is published as it is added; waiting readers are woken
// for batches of them, and look again every millisecond on their own, so that an entry reaches
// them within a millisecond even while the adding thread waits on a slow folder.
class FileList {
 public:
  FileList();
  explicit FileList(const std::vector<std::string>& paths);  // complete from the start
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  // The adding thread only.
  void Add(std::string path);
  // No entry comes after those added: all are published, and waiters past the end let go.
  void Close();

  // Waits until entry index is there, or the list is closed without it (false).
  bool Await(std::size_t index) const;
  // An entry that Await has seen.
  const std::string& operator[](std::size_t index) const;
  // Entries are held in chunks of kChunkSize, at most kMostChunks: room for 2^30 paths, far
  // more than any memory holds. The table of chunks is made whole at the start and never
  // moves, so readers may index it while chunks are added.
  static constexpr std::size_t kChunkSize = 16384;
  static constexpr std::size_t kMostChunks = std::size_t{1} << 16;

  // The entries published so far; all of them once closed.
  std::size_t Size() const { return size_.load(std::memory_order_acquire); }
  bool Closed() const { return closed_.load(); }

 private:
  using Chunk = std::unique_ptr<std::string[]>;

  void WakeWaiters();

  const std::unique_ptr<Chunk[]> chunks_;
  std::size_t added_ = 0;  // the adding thread's own count
  std::size_t woken_ = 0;  // entries added when waiters were last woken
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
  mutable std::mutex mutex_;  // only for waking waiters
  mutable std::condition_variable published_;
};
