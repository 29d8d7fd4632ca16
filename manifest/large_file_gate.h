// When large files are read one at a time: where seeks cost, so that a disk's heads stay on one
// file while small files may still be read around it.
#pragma once

#include <atomic>
#include <chrono>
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

  // Held while one large file is read; in one-at-a-time mode, the others wait for it.
  class Pass {
   public:
    explicit Pass(LargeFileGate& gate);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    LargeFileGate& gate_;
    std::unique_lock<std::mutex> turn_;
  };

  // How long a read of count bytes took: what tells a disk with heads from a cache.
  void NoteRead(std::uint32_t count, std::chrono::steady_clock::duration took);

  // The most large files that were ever read at once.
  std::size_t MostAtOnce() const { return mostAtOnce_.load(); }

 private:
  bool OneAtATime() const;

  const SeekMode mode_;
  const bool deviceSeeks_;
  // A running mean of the reads' time beyond their transfer, in microseconds.
  std::atomic<std::int64_t> accessMicros_;
  std::mutex turn_;
  std::atomic<std::size_t> atOnce_{0};
  std::atomic<std::size_t> mostAtOnce_{0};
};
