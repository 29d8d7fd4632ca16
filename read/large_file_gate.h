// When large files are read one at a time: where seeks cost, so that a disk's heads stay on one
// file while small files may still be read around it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// A file larger than this is large: it takes a pass before it is read, and is read ahead when
// it is the last one left. Smaller files are read several at once on any device.
constexpr std::uint64_t kLargeFileSize = 1024 * 1024;

// How large files share the storage.
enum class SeekMode {
  kDetect,        // one at a time where the device says seeks cost and reads are seen slow
  kOneLargeFile,  // always one at a time
  kManyFiles,     // as many at once as there are reads in flight
};

class LargeFileGate {
 public:
  // deviceSeeks: whether the device says seeks cost, which kDetect mode believes until reads
  // show otherwise.
  LargeFileGate(SeekMode mode, bool deviceSeeks);

  // Taken before a large file is read. While large files go one at a time, a pass is sole: no
  // other is held until it is let go, and the others wait for it. A thread may try for a second
  // pass while it holds one (it is refused), but must not wait for one.
  class Pass {
   public:
    explicit Pass(LargeFileGate& gate);
    // Without waiting: Held() tells whether it was given.
    Pass(LargeFileGate& gate, std::try_to_lock_t);
    ~Pass();
    bool Held() const { return held_; }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    LargeFileGate& gate_;
    bool sole_ = false;  // this pass is the sole one, and lets the next waiter in when let go
    bool held_ = true;
  };

  // Held from a large file's first read until it is closed: what counts the large files read
  // at once, from the reads themselves and not from the passes given.
  class Reading {
   public:
    explicit Reading(LargeFileGate& gate);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    LargeFileGate& gate_;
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
  std::atomic<bool> readSeen_{false};
  bool soleHeld_ = false;  // under mutex_
  std::mutex mutex_;
  std::condition_variable soleLetGo_;
  std::atomic<std::size_t> reading_{0};
  std::atomic<std::size_t> mostAtOnce_{0};
};
