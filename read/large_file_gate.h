// When large files are read one at a time: where seeks cost, so that a disk's heads stay on one
// file while small files may still be read around it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// How large files share the storage.
enum class SeekMode {
  kDetect,        // one at a time where the device says seeks cost and reads are seen slow
  kOneLargeFile,  // always one at a time
  kManyFiles,     // as many at once as there are reads in flight
};

class LargeFileGate {
 public:
  // base: the folder whose device is asked, in kDetect mode.
  LargeFileGate(SeekMode mode, const std::string& base);

  // Held while one large file is read; in one-at-a-time mode, the others wait for it. A thread
  // may try for a second pass while it holds one (it is refused), but must not wait for one.
  class Pass {
   public:
    explicit Pass(LargeFileGate& gate);
    // Without waiting: Held() tells whether the turn was free.
    Pass(LargeFileGate& gate, std::try_to_lock_t);
    ~Pass();
    bool Held() const { return held_; }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    void Enter();

    LargeFileGate& gate_;
    bool turn_ = false;  // this pass took the one-at-a-time turn
    bool held_ = true;
  };

  // How long a read of count bytes took: what tells a disk with heads from a cache.
  void NoteRead(std::uint32_t count, std::chrono::steady_clock::duration took);

  // The most large files that were ever read at once.
  std::size_t MostAtOnce() const { return mostAtOnce_.load(); }

  // Whether large files are read one at a time now.
  bool OneAtATime() const;

 private:
  const SeekMode mode_;
  const bool deviceSeeks_;
  // A running mean of the reads' time beyond their transfer, in microseconds.
  std::atomic<std::int64_t> accessMicros_;
  bool turnTaken_ = false;  // under mutex_
  std::mutex mutex_;
  std::condition_variable turnFree_;
  std::atomic<std::size_t> atOnce_{0};
  std::atomic<std::size_t> mostAtOnce_{0};
};
