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
// Entries never move once added. They are published to readers in batches, or after a
// millisecond, so that waiting readers are not woken for every entry.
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
  // more than any memory holds; the table of chunks is only reserved.
  static constexpr std::size_t kChunkSize = 16384;
  static constexpr std::size_t kMostChunks = std::size_t{1} << 16;

  // The entries published so far; all of them once closed.
  std::size_t Size() const { return size_.load(); }
  bool Closed() const { return closed_.load(); }

 private:
  using Chunk = std::unique_ptr<std::string[]>;

  void Publish();

  std::vector<Chunk> chunks_;  // reserved once, so that readers never see it move
  std::size_t added_ = 0;      // the adding thread's own count
  std::chrono::steady_clock::time_point lastPublished_ = std::chrono::steady_clock::now();
  std::atomic<std::size_t> size_{0};  // published
  std::atomic<bool> closed_{false};
  mutable std::atomic<unsigned> waiting_{0};
  mutable std::mutex mutex_;  // only for waking waiters
  mutable std::condition_variable published_;
};
