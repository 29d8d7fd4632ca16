// Linux's io_uring (liburing, linked statically): each file a linked chain, OPENAT into a direct
// descriptor (none in the process's table, whose lock the threads would share) then a READ of
// it; a file whose read filled its buffer is installed as a descriptor of the process's own for
// its further reads, and the direct ones are closed with the next batch's chains.
#include <fcntl.h>
#include <liburing.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/ring.h"

namespace {

// The call that installs a direct descriptor in the process's table (Linux 6.8), as Linux
// numbers it: Debian's liburing 2.3 predates it.
constexpr std::uint8_t kFixedFdInstall = 54;

// Two banks of direct descriptors: a batch opens into one while the other's closes, submitted
// with its chains, are still under way.
constexpr unsigned kBanks = 2;

// How long a batch waits before it cancels what is still under way: a FIFO put in a file's
// place since its folder was listed would hold its read for ever. Its files are then redone.
constexpr std::chrono::seconds kLongestBatchWait(2);

enum Step : std::uint64_t { kOpen, kAdvise, kRead, kInstall, kClose, kCancel };
constexpr unsigned kStepBits = 3;

std::uint64_t Tag(Step step, std::size_t file) { return (file << kStepBits) | step; }

class IoUring : public OpenReadRing {
 public:
  explicit IoUring(unsigned most) : most_(most) {}
  ~IoUring() override {
    if (initialised_) io_uring_queue_exit(&ring_);
  }
  IoUring(const IoUring&) = delete;
  IoUring& operator=(const IoUring&) = delete;

  // SINGLE_ISSUER with DEFER_TASKRUN runs completions only when this thread asks for them, and
  // COOP_TASKRUN where that is missing, so that no completion interrupts the thread's digest.
  bool Initialise() {
    const unsigned entries = 4 * most_;
    for (const unsigned flags : {IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN,
                                 unsigned{IORING_SETUP_COOP_TASKRUN}, 0u}) {
      io_uring_params params = {};
      params.flags = flags;
      const int result = io_uring_queue_init_params(entries, &ring_, &params);
      if (result == 0) {
        initialised_ = true;
        break;
      }
      if (result != -EINVAL) return false;  // ENOSYS, EPERM (disabled, a seccomp filter), ENOMEM
    }
    if (!initialised_) return false;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
    if (probe == nullptr) return false;
    bool supported = true;
    for (const int op : {int{IORING_OP_OPENAT}, int{IORING_OP_FADVISE}, int{IORING_OP_READ},
                         int{IORING_OP_CLOSE}, int{kFixedFdInstall}, int{IORING_OP_ASYNC_CANCEL}})
      supported = supported && io_uring_opcode_supported(probe, op) != 0;
    io_uring_free_probe(probe);
    return supported && io_uring_register_files_sparse(&ring_, kBanks * most_) == 0;
  }

  bool Run(RingRead* files, std::size_t count) override {
    // Every file's results are set before anything can fail, so that none keeps a descriptor
    // of an earlier batch, which another owns by now.
    for (std::size_t i = 0; i < count; ++i) {
      files[i].result = -ECANCELED;
      files[i].openFailed = false;
      files[i].fd = -1;
    }
    const unsigned base = bank_ * most_;
    bank_ = (bank_ + 1) % kBanks;
    unsigned expected = 0;
    for (const unsigned slot : closesDue_) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      if (sqe == nullptr) return false;
      io_uring_prep_close_direct(sqe, slot);
      io_uring_sqe_set_data64(sqe, Tag(kClose, 0));
      ++expected;
    }
    closesDue_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      RingRead& file = files[i];
      const auto slot = static_cast<unsigned>(base + i);
      io_uring_sqe* open = io_uring_get_sqe(&ring_);
      io_uring_sqe* advise = io_uring_get_sqe(&ring_);
      io_uring_sqe* read = io_uring_get_sqe(&ring_);
      if (open == nullptr || advise == nullptr || read == nullptr) return false;
      io_uring_prep_openat_direct(open, file.folder, file.name, file.flags, 0, slot);
      open->flags |= IOSQE_IO_LINK;
      io_uring_sqe_set_data64(open, Tag(kOpen, i));
      // No look at the file tells a FIFO put in its place from a short file, and the bytes
      // waiting in one read as its content: the advice, a no-op on a file, fails on a FIFO.
      io_uring_prep_fadvise(advise, static_cast<int>(slot), 0, 0, POSIX_FADV_NORMAL);
      advise->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
      io_uring_sqe_set_data64(advise, Tag(kAdvise, i));
      io_uring_prep_read(read, static_cast<int>(slot), file.buffer, file.capacity, 0);
      read->flags |= IOSQE_FIXED_FILE;
      io_uring_sqe_set_data64(read, Tag(kRead, i));
      expected += 3;
    }
    if (!Complete(expected, files)) return false;

    expected = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (files[i].openFailed) continue;
      const auto slot = static_cast<unsigned>(base + i);
      closesDue_.push_back(slot);
      if (files[i].result != static_cast<int>(files[i].capacity)) continue;
      io_uring_sqe* install = io_uring_get_sqe(&ring_);
      if (install == nullptr) return false;
      io_uring_prep_rw(kFixedFdInstall, install, static_cast<int>(slot), nullptr, 0, 0);
      install->flags = IOSQE_FIXED_FILE;
      io_uring_sqe_set_data64(install, Tag(kInstall, i));
      ++expected;
    }
    return Complete(expected, files) && !broken_;
  }

 private:
  // Submits what is queued and takes in expected completions.
  bool Complete(unsigned expected, RingRead* files) {
    const auto deadline = std::chrono::steady_clock::now() + kLongestBatchWait;
    bool cancelled = false;
    while (expected > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
          deadline - std::chrono::steady_clock::now());
      const long long nanoseconds = std::max<long long>(left.count(), 1);
      __kernel_timespec timeLeft = {nanoseconds / 1000000000, nanoseconds % 1000000000};
      io_uring_cqe* cqe = nullptr;
      // The wait may end at the deadline with some of the completions: those are taken in.
      const int result = io_uring_submit_and_wait_timeout(&ring_, &cqe, expected,
                                                          cancelled ? nullptr : &timeLeft, nullptr);
      if (!cancelled && (result == -ETIME || left.count() <= 0)) {
        io_uring_sqe* cancel = io_uring_get_sqe(&ring_);
        if (cancel == nullptr) return false;
        io_uring_prep_cancel64(cancel, 0, IORING_ASYNC_CANCEL_ANY);
        io_uring_sqe_set_data64(cancel, Tag(kCancel, 0));
        ++expected;
        cancelled = true;
        continue;
      }
      if (result < 0 && result != -EINTR && result != -ETIME) return false;
      unsigned head = 0;
      unsigned seen = 0;
      io_uring_for_each_cqe(&ring_, head, cqe) {
        Note(cqe->user_data, cqe->res, files);
        ++seen;
      }
      io_uring_cq_advance(&ring_, seen);
      expected -= seen;
    }
    return true;
  }

  // A read after a failed open or advice is cancelled: their error is the file's.
  void Note(std::uint64_t tag, int result, RingRead* files) {
    const auto step = static_cast<Step>(tag & ((1u << kStepBits) - 1));
    if (step == kClose || step == kCancel) return;
    RingRead& file = files[tag >> kStepBits];
    switch (step) {
      case kOpen:
        if (result < 0) {
          file.result = result;
          file.openFailed = true;
        }
        // A direct descriptor this ring should hold is missing, or direct opens are unknown.
        broken_ = broken_ || result == -EBADF || result == -EINVAL || result == -EOPNOTSUPP;
        break;
      case kAdvise:
        if (result < 0 && result != -ECANCELED) file.result = result;
        break;
      case kRead:
        if (result != -ECANCELED) file.result = result;
        broken_ = broken_ || result == -EBADF;
        break;
      case kInstall:
        if (result >= 0)
          file.fd = result;
        else
          file.result = result;
        broken_ = broken_ || result == -EBADF || result == -EINVAL;
        break;
      default:
        break;
    }
  }

  const unsigned most_;
  io_uring ring_ = {};
  bool initialised_ = false;
  bool broken_ = false;
  unsigned bank_ = 0;
  std::vector<unsigned> closesDue_;
};

}  // namespace

std::unique_ptr<OpenReadRing> OpenReadRing::Make(unsigned most) {
  auto ring = std::make_unique<IoUring>(most);
  if (!ring->Initialise()) return nullptr;
  return ring;
}
