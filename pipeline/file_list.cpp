// The growing file list: chunks that never move, entries published one by one.
#include "pipeline/file_list.h"

#include <stdexcept>
#include <utility>

namespace {

// Waking every waiting thread for each entry would cost more than the entries' digests.
constexpr std::size_t kBatch = 256;
constexpr auto kMostDelay = std::chrono::milliseconds(1);

}  // namespace

FileList::FileList() : chunks_(std::make_unique<Chunk[]>(kMostChunks)) {}

FileList::FileList(const std::vector<std::string>& paths) : FileList() {
  for (const std::string& path : paths) Add(path);
  Close();
}

void FileList::Add(std::string path) {
  const std::size_t index = added_;
  if (index % kChunkSize == 0) {
    if (index / kChunkSize == kMostChunks) throw std::length_error("too many files");
    chunks_[index / kChunkSize] = std::make_unique<std::string[]>(kChunkSize);
  }
  chunks_[index / kChunkSize][index % kChunkSize] = std::move(path);
  size_.store(++added_, std::memory_order_release);
  if (waiting_.load() > 0 &&
      (added_ - woken_ >= kBatch || std::chrono::steady_clock::now() - lastWoken_ >= kMostDelay))
    WakeWaiters();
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
bool FileList::Await(std::size_t index) const {
  if (index < Size()) return true;
  ++waiting_;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!(index < Size() || closed_.load())) published_.wait_for(lock, kMostDelay);
  --waiting_;
  return index < Size();
}

const std::string& FileList::operator[](std::size_t index) const {
  return chunks_[index / kChunkSize][index % kChunkSize];
}
