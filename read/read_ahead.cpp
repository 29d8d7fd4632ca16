// The read-ahead helper and the digest that takes its slots in turn.
#include "read/read_ahead.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "platform/thread.h"

namespace {

constexpr std::uint32_t kSlots = 4;
// The helper reads, nothing more: a small stack is plenty.
constexpr std::size_t kHelperStack = 128 * 1024;

// The slots between the helper that fills them and the digest that empties them, in order.
class SlotRing {
 public:
  // The helper: reads until the file is done, a read fails or the digest gave up.
  void Fill(PieceReader& reader, unsigned char* buffer, std::uint32_t slotSize,
            const ReadObserver& observer) {
    for (std::uint32_t slot = 0; !reader.Done(); slot = (slot + 1) % kSlots) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return filled_ < kSlots || abandoned_; });
        if (abandoned_) return;
      }
      std::uint32_t count = 0;
      bool read = false;
      std::exception_ptr error;
      try {
        read = reader.ReadPiece(buffer + slot * slotSize, slotSize, count, observer);
      } catch (...) {
        error = std::current_exception();  // memory ran out: the run fails, not just the file
      }
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = error;
      if (!read) {
        failed_ = true;
      } else {
        counts_[slot] = count;
        startsOver_[slot] = reader.StartedOver();
        ++filled_;
        ended_ = reader.Done();
      }
      changed_.notify_one();
      if (failed_) return;
    }
  }

  // The digest: the byte count of the next slot, whether it begins the file again (what was
  // digested before goes) and whether it holds the file's last bytes; false when a read failed.
  bool Take(std::uint32_t slot, bool lastTaken, std::uint32_t& count, bool& startsOver,
            bool& last) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (lastTaken) {
      --filled_;
      changed_.notify_one();
    }
    changed_.wait(lock, [&] { return filled_ > 0 || failed_; });
    if (filled_ == 0) return false;
    count = counts_[slot];
    startsOver = startsOver_[slot];
    last = ended_ && filled_ == 1;
    return true;
  }

  // Once the helper has ended: what it threw, on the digest's thread, which fails the run.
  void RethrowFromHelper() const {
    if (error_) std::rethrow_exception(error_);
  }

  void Abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    changed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t counts_[kSlots] = {};
  bool startsOver_[kSlots] = {};
  std::uint32_t filled_ = 0;
  bool ended_ = false;  // the last slot filled holds the file's last bytes
  bool failed_ = false;
  bool abandoned_ = false;
  std::exception_ptr error_;
};

}  // namespace

bool DigestReadingAhead(PieceReader& reader, Md5Stream& stream, unsigned char* buffer,
                        std::uint32_t size, char* digest, const std::atomic<bool>& stop,
                        const ReadObserver& observer) {
  if (reader.Done()) {
    stream.Finish(digest);
    return true;
  }
  const std::uint32_t slotSize = size / kSlots;
  SlotRing ring;
  Thread helper;  // declared after the ring, so that it is joined before the ring ends
  if (!helper.Start([&] { ring.Fill(reader, buffer, slotSize, observer); }, kHelperStack,
                    Thread::Signals::kHeldOff))
    return DigestRest(reader, stream, digest, buffer, size, observer);
  bool whole = true;
  bool last = false;
  for (std::uint32_t slot = 0, taken = 0; !last; slot = (slot + 1) % kSlots, ++taken) {
    std::uint32_t count = 0;
    bool startsOver = false;
    if (stop || !ring.Take(slot, taken > 0, count, startsOver, last)) {
      whole = false;
      break;
    }
    if (startsOver) stream.Restart();
    stream.Update(buffer + slot * slotSize, count);
  }
  ring.Abandon();
  helper.Join();
  ring.RethrowFromHelper();
  if (!whole) return false;
  stream.Finish(digest);
  return true;
}
