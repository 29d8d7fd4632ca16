// The growing file list: chunks that never move, entries published one by one.
#include "pipeline/file_list.h"

#include <stdexcept>
#include <utility>

namespace {

// Waking every waiting thread for each entry would cost more than the entries' digests.
constexpr std::size_t kBatch = 256;
constexpr auto kMostDelay = std::chrono::milliseconds(1);

}  // namespace

FileList::FileList() { chunks_.reserve(kMostChunks); }

FileList::FileList(const std::vector<std::string>& paths) : FileList() {
  for (const std::string& path : paths) Add(path);
  Close();
}

void FileList::Add(std::string path) {
  const std::size_t index = added_;
  if (index % kChunkSize == 0) {
    if (chunks_.size() == kMostChunks) throw std::length_error("too many files");
    chunks_.push_back(std::make_unique<std::string[]>(kChunkSize));
  }
  chunks_[index / kChunkSize][index % kChunkSize] = std::move(path);
  ++added_;
  if (added_ - size_.load(std::memory_order_relaxed) >= kBatch ||
      std::chrono::steady_clock::now() - lastPublished_ >= kMostDelay)
    Publish();
}

void FileList::Publish() {
  lastPublished_ = std::chrono::steady_clock::now();
  // A waiter either sees the new size, or is seen waiting here and woken.
  size_.store(added_);
  if (waiting_.load() > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    published_.notify_all();
  }
}

void FileList::Close() {
  Publish();
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  published_.notify_all();
}

bool FileList::Await(std::size_t index) const {
  if (index < size_.load()) return true;
  ++waiting_;
  std::unique_lock<std::mutex> lock(mutex_);
  published_.wait(lock, [&] { return index < size_.load() || closed_.load(); });
  --waiting_;
  return index < size_.load();
}

const std::string& FileList::operator[](std::size_t index) const {
  return chunks_[index / kChunkSize][index % kChunkSize];
}
