// The large-file gate and the reads' pace that opens it.
#include "read/large_file_gate.h"

namespace {

// A read from a disk with heads waits for a seek and a rotation of the platter, several
// milliseconds; from a cache or flash it takes a fraction of one. What a read takes beyond
// moving its bytes at this rate counts as its access time.
constexpr std::int64_t kBytesPerMicrosecond = 400;  // 400 MB/s, beyond any disk with heads
constexpr std::int64_t kSlowAccessMicros = 2000;
// How often a file waiting for the sole pass asks again whether it still needs one.
constexpr std::chrono::milliseconds kRecheck{10};

}  // namespace

LargeFileGate::LargeFileGate(SeekMode mode, bool deviceSeeks)
    : mode_(mode),
      deviceSeeks_(mode == SeekMode::kDetect && deviceSeeks),
      // Until a read is seen, a device that says seeks cost is believed.
      accessMicros_(kSlowAccessMicros * 2) {}

bool LargeFileGate::OneAtATime() const {
  switch (mode_) {
    case SeekMode::kOneLargeFile:
      return true;
    case SeekMode::kManyFiles:
      return false;
    case SeekMode::kDetect:
      break;
  }
  return deviceSeeks_ && accessMicros_.load(std::memory_order_relaxed) > kSlowAccessMicros;
}

void LargeFileGate::NoteRead(std::uint32_t count, std::chrono::steady_clock::duration took) {
  if (!deviceSeeks_) return;
  const std::int64_t beyond = std::chrono::duration_cast<std::chrono::microseconds>(took).count() -
                              static_cast<std::int64_t>(count) / kBytesPerMicrosecond;
  const std::int64_t micros = beyond > 0 ? beyond : 0;
  // The first read seen replaces what the device said: a tree of a few large files would
  // otherwise read several of them one at a time, each read a piece of megabytes, before the
  // mean came down. From then on a mean over the last few dozen reads, which a few slow ones
  // raise again; a lost update between threads does not matter.
  if (!readSeen_.exchange(true, std::memory_order_relaxed)) {
    accessMicros_.store(micros, std::memory_order_relaxed);
    return;
  }
  const std::int64_t mean = accessMicros_.load(std::memory_order_relaxed);
  accessMicros_.store(mean + (micros - mean) / 16, std::memory_order_relaxed);
}

LargeFileGate::Pass::Pass(LargeFileGate& gate) : gate_(gate) {
  std::unique_lock<std::mutex> lock(gate_.mutex_);
  // The pace of reads may show meanwhile that the device does not seek: then it goes on
  // without the sole pass, and nobody will let one go to wake it.
  while (gate_.OneAtATime()) {
    if (!gate_.soleHeld_) {
      gate_.soleHeld_ = sole_ = true;
      break;
    }
    gate_.soleLetGo_.wait_for(lock, kRecheck);
  }
}

LargeFileGate::Pass::Pass(LargeFileGate& gate, std::try_to_lock_t) : gate_(gate) {
  if (gate_.OneAtATime()) {
    std::lock_guard<std::mutex> lock(gate_.mutex_);
    held_ = sole_ = !gate_.soleHeld_;
    gate_.soleHeld_ = true;
  }
}

LargeFileGate::Pass::~Pass() {
  if (!sole_) return;
  {
    std::lock_guard<std::mutex> lock(gate_.mutex_);
    gate_.soleHeld_ = false;
  }
  gate_.soleLetGo_.notify_one();
}

LargeFileGate::Reading::Reading(LargeFileGate& gate) : gate_(gate) {
  const std::size_t now = ++gate_.reading_;
  std::size_t most = gate_.mostAtOnce_.load();
  while (now > most && !gate_.mostAtOnce_.compare_exchange_weak(most, now)) {
  }
}

LargeFileGate::Reading::~Reading() { --gate_.reading_; }
