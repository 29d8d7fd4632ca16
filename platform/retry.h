// Waiting out a file-system call that has no descriptor, handle or memory for now.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "platform/file_system.h"

// Thrown where a call was refused for want of descriptors, handles or memory for longer than
// the file system's patience, while nothing else it did moved: nothing the run holds is coming
// free, and it cannot go on.
class NoProgress : public std::runtime_error {
 public:
  NoProgress() : std::runtime_error("refused for want of resources while nothing moved") {}
};

// The waits between tries of one refused call: each a little longer (up to 10 ms), as
// descriptors come free when other threads close their files. They give up once stop, where
// given, is set, and throw NoProgress once the file system has made no progress for its
// patience.
class TryAgainWait {
 public:
  TryAgainWait(const FileSystem& fileSystem, const std::atomic<bool>* stop)
      : fileSystem_(fileSystem), stop_(stop), progress_(fileSystem.Progress()) {}

  // Waits before the next try; false, without waiting, once stop is set.
  bool Wait() {
    if (stop_ != nullptr && stop_->load()) return false;
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t progress = fileSystem_.Progress();
    if (progress != progress_ || since_ == std::chrono::steady_clock::time_point()) {
      progress_ = progress;
      since_ = now;
    } else if (now - since_ >= fileSystem_.Patience()) {
      throw NoProgress();
    }
    std::this_thread::sleep_for(pause_);
    pause_ = std::min<std::chrono::microseconds>(pause_ * 2, std::chrono::milliseconds(10));
    return true;
  }

 private:
  const FileSystem& fileSystem_;
  const std::atomic<bool>* const stop_;
  std::uint64_t progress_;
  std::chrono::steady_clock::time_point since_;  // of the last progress seen; none before
  std::chrono::microseconds pause_{100};
};

// Waits before the next try as wait does; false, without throwing, once it would give up: for a
// caller that ends in order, as a write that cuts off what it wrote of its bytes.
inline bool WaitOrGiveUp(TryAgainWait& wait) {
  try {
    return wait.Wait();
  } catch (const NoProgress&) {
    return false;
  }
}

// The waits for a lock that another writer of the file holds: each a little longer (up to
// 50 ms), for as long as the file moves (its size or last write change: a writer that holds it
// writes lines). A lock that anyone who may read the file can take would otherwise keep a
// writer out for ever.
class WhileFileMoves {
 public:
  explicit WhileFileMoves(std::chrono::milliseconds patience) : patience_(patience) {}

  // Waits before the next try, given the file as it is now; false, without waiting, once it has
  // not moved for patience.
  bool Wait(const FileVersion& now) {
    const auto at = std::chrono::steady_clock::now();
    if (!looked_ || now.size != seen_.size || now.written != seen_.written) {
      seen_ = now;
      looked_ = true;
      since_ = at;
    } else if (at - since_ >= patience_) {
      return false;
    }
    std::this_thread::sleep_for(pause_);
    pause_ = std::min<std::chrono::milliseconds>(pause_ * 2, std::chrono::milliseconds(50));
    return true;
  }

 private:
  const std::chrono::milliseconds patience_;
  FileVersion seen_;
  bool looked_ = false;
  std::chrono::steady_clock::time_point since_;
  std::chrono::milliseconds pause_{1};
};

// Calls call() until it gives anything but kTryAgain, waiting between tries as above: kTryAgain
// only once stop is set.
template <typename Call>
FileStatus RetryWhileBusy(const FileSystem& fileSystem, Call call,
                          const std::atomic<bool>* stop = nullptr) {
  TryAgainWait wait(fileSystem, stop);
  for (;;) {
    const FileStatus status = call();
    if (status != FileStatus::kTryAgain || !wait.Wait()) return status;
  }
}
