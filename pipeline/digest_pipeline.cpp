// The digest pipeline: threads that each take the next file of the list, read it and digest
// it, and the calling thread handing the digests on in list order.
#include "pipeline/digest_pipeline.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "digest/md5.h"
#include "pipeline/file_list.h"
#include "pipeline/lane_worker.h"
#include "platform/address_space.h"
#include "platform/process.h"
#include "platform/retry.h"
#include "platform/thread.h"
#include "read/file_digest.h"

namespace {

constexpr unsigned kMostThreads = 64;  // a 32-bit process must still have room for their stacks
constexpr unsigned kReadsInFlight = 16;
constexpr std::size_t kMiB = 1024 * 1024;
// A thread's piece, shared out among its lanes: small enough that a file's bytes are still in
// the core's cache when they are hashed, large enough for reads worth their call. Measured on
// two cores from a warm cache: with one lane, 256 KiB beat 1 MiB by 1.1x; with eight lanes,
// 128 KiB a lane beat 32 KiB by 1.06x (2 cores) to 1.25x (15 cores). When the budget is
// small, no smaller than kSmallestPiece.
constexpr std::uint32_t kOneLanePiece = 256 * 1024;
constexpr std::uint32_t kLanePiece = 128 * 1024;
constexpr std::uint32_t kSmallestPiece = 64 * 1024;
// A digest thread's stack: its lanes and kernels need a few KiB. The system's default (8 MiB on
// Linux) would take half a GiB of address space for 64 threads; with little, a run under an
// address-space limit starts none it cannot keep.
constexpr std::size_t kDigestThreadStack = 256 * 1024;
// How often the waiting writer looks again on its own: a wake-up it missed, were the hand-off
// below ever broken, would cost this much and never hang the run.
constexpr auto kWriterRecheck = std::chrono::milliseconds(10);
// Files listed without a size (POSIX lists none) are sized ahead of the turn by the threads
// as they claim theirs, so that a large one starts before the turn reaches it, however late
// the walk found it: each claim looks at the next kLooksPerClaim files not looked at, so the
// looks run that many times as fast as the turn. A size costs a call (about 1.5 us), worth
// it while the files sized average kSizedFrom or more; otherwise only every 16th is sized, to
// see whether they still are small.
constexpr unsigned kLooksPerClaim = 32;
constexpr std::uint64_t kSizedFrom = 64 * 1024;
constexpr std::uint64_t kSizeSample = 256;

// A thread's piece, aligned to a page: the system copies file bytes into a buffer that shares
// the cache's page alignment several times faster (measured: the copy took 22% of a run's time
// into a buffer 16 bytes past a page, 4% into an aligned one).
class PieceBuffer {
 public:
  static constexpr std::size_t kAlignment = 4096;

  // False when memory cannot hold it.
  bool Make(std::size_t size) {
    storage_.reset(new (std::nothrow) unsigned char[size + kAlignment]);
    if (storage_ == nullptr) return false;
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.get());
    aligned_ = storage_.get() + (kAlignment - address % kAlignment) % kAlignment;
    return true;
  }

  unsigned char* Bytes() const { return aligned_; }

 private:
  std::unique_ptr<unsigned char[]> storage_;
  unsigned char* aligned_ = nullptr;
};

enum Progress : std::uint8_t { kPending, kDigested, kFailed };

// One file's digest, written by the thread that digested it, read by the writer once the
// progress says it is done. A large file is taken out of turn; the writer also waits until the
// threads' turn has passed over it, so that no thread reads its entry once it is released.
// The digest is written before progress is stored (sequentially consistent, so a release), and
// the writer loads progress (an acquire) before it reads the digest.
struct Outcome {
  std::atomic<std::uint8_t> progress{kPending};
  std::atomic<bool> passedOver{false};
  char digest[kMd5HexLength + 1];
};

// The files' digests, one per file of the list, in chunks as a FileList holds its paths, made
// as the files are claimed (the list may still grow while they are digested) and freed once
// the writer has handed them all on.
// A chunk is published whole by the compare-exchange that stores its pointer; whoever loads
// the pointer sees it made.
class OutcomeTable {
 public:
  OutcomeTable() : chunks_(std::make_unique<std::atomic<Outcome*>[]>(kMostChunks)) {}
  ~OutcomeTable() {
    for (std::size_t i = 0; i < kMostChunks; ++i)
      std::unique_ptr<Outcome[]> owned(chunks_[i].load());
  }
  OutcomeTable(const OutcomeTable&) = delete;
  OutcomeTable& operator=(const OutcomeTable&) = delete;

  Outcome& At(std::size_t index) {
    std::atomic<Outcome*>& slot = chunks_[index / kChunkSize];
    Outcome* chunk = slot.load();
    if (chunk == nullptr) {
      std::unique_ptr<Outcome[]> made = MakeChunk();
      chunk = slot.compare_exchange_strong(chunk, made.get()) ? made.release() : chunk;
    }
    return chunk[index % kChunkSize];
  }

  // The writer only: no outcome below upTo is looked at again. A chunk released is kept for
  // the files to come, as FileList keeps its own, so that the memory stays flat.
  void Release(std::size_t upTo) {
    for (; released_ < upTo / kChunkSize; ++released_) {
      std::unique_ptr<Outcome[]> owned(chunks_[released_].exchange(nullptr));
      std::lock_guard<std::mutex> lock(mutex_);
      if (spare_ == nullptr) spare_ = std::move(owned);
    }
  }

 private:
  static constexpr std::size_t kChunkSize = FileList::kChunkSize;
  static constexpr std::size_t kMostChunks = FileList::kMostChunks;

  std::unique_ptr<Outcome[]> MakeChunk() {
    std::unique_ptr<Outcome[]> chunk;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      chunk = std::move(spare_);
    }
    if (chunk == nullptr) return std::make_unique<Outcome[]>(kChunkSize);
    for (std::size_t i = 0; i < kChunkSize; ++i) {
      chunk[i].progress.store(kPending, std::memory_order_relaxed);
      chunk[i].passedOver.store(false, std::memory_order_relaxed);
    }
    return chunk;
  }

  const std::unique_ptr<std::atomic<Outcome*>[]> chunks_;
  std::size_t released_ = 0;  // chunks freed
  std::mutex mutex_;          // for the spare chunk
  std::unique_ptr<Outcome[]> spare_;
};

// A list still being walked may grow to any length; a complete one needs no more threads
// than files.
// No more threads than half the files the file system lets the process hold open.
unsigned ThreadsFor(const DigestPlan& plan, const FileSystem& fileSystem, const FileList& files,
                    bool complete) {
  const std::size_t openable = std::max<std::size_t>(fileSystem.OpenFileAllowance() / 2, 1);
  const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(
      std::min(std::max(plan.cores, plan.readsInFlight), kMostThreads), openable));
  if (!complete) return wanted;
  return static_cast<unsigned>(std::min<std::size_t>(wanted, files.Size()));
}

// The plan within the address space left: the digest threads, their stacks and their pieces
// take at most half of it, so that the walk, the writer and the allocator keep the rest. Under
// a limit a run starts fewer threads, with smaller pieces, rather than threads that leave it
// nothing to go on with.
DigestPlan FittedToAddressSpace(DigestPlan plan) {
  const std::uint64_t left = AddressSpaceLeft();
  if (left == kUnboundedAddressSpace) return plan;
  const std::uint64_t room = left / 2;
  const auto threads = static_cast<unsigned>(
      std::clamp<std::uint64_t>(room / (kDigestThreadStack + kSmallestPiece), 1, kMostThreads));
  plan.cores = std::min(plan.cores, threads);
  plan.readsInFlight = std::min(plan.readsInFlight, threads);
  const std::uint64_t stacks = std::uint64_t{threads} * kDigestThreadStack;
  plan.memoryBudget = static_cast<std::size_t>(
      std::min<std::uint64_t>(plan.memoryBudget, room > stacks ? room - stacks : 0));
  return plan;
}

// Files one thread may hold open, within what the file system allows all of them together:
// half of it, so that the walk, the manifest and the system's own needs always have room.
unsigned LanesFor(const FileSystem& fileSystem, unsigned threads, unsigned kernelLanes) {
  const std::size_t share = fileSystem.OpenFileAllowance() / 2 / threads;
  return static_cast<unsigned>(std::clamp<std::size_t>(share, 1, kernelLanes));
}

// Each thread's share of the budget, within the sizes worth reading at once.
std::uint32_t PieceFor(const DigestPlan& plan, unsigned threads, unsigned lanes) {
  const std::uint32_t wanted = std::max(kOneLanePiece, lanes * kLanePiece);
  return static_cast<std::uint32_t>(
      std::clamp<std::size_t>(plan.memoryBudget / threads, kSmallestPiece, wanted));
}

void NoteMost(std::atomic<std::size_t>& most, std::size_t value) {
  std::size_t seen = most.load(std::memory_order_relaxed);
  while (value > seen && !most.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// Where file index of files below base is opened from: by its name in the folder the walk held
// open, or by its path.
FilePlace PlaceIn(const std::string& base, const FileList& files, std::size_t index) {
  FilePlace place;
  place.folder = files.FolderOf(index);
  if (place.folder != nullptr)
    place.name = files.PathInFolder(index);
  else
    place.path = base + "\\" + files[index];
  return place;
}

const Md5Kernels& KernelsOf(const DigestPlan& plan) {
  return plan.kernels != nullptr ? *plan.kernels : ChosenMd5Kernels();
}

// Digests every file on the calling thread, one after the other, through one piece. What was
// handed on is written before the list is waited for and before a file of more than a piece.
bool DigestInTurn(FileSystem& fileSystem, const std::string& base, FileList& files,
                  const DigestPlan& plan, const DigestSink& sink, const DigestPause& pause,
                  DigestStats& stats, std::atomic<std::uint64_t>* bytesRead) {
  PieceBuffer piece;
  if (!piece.Make(kPieceSize)) return false;
  stats.bytesHeld = kPieceSize;
  stats.mostInOneThread = 1;
  // Counted read by read, as the pipeline counts them, so that a large file moves the count.
  ReadObserver countRead;
  if (bytesRead != nullptr)
    countRead = [bytesRead](std::uint32_t count, std::chrono::steady_clock::duration) {
      bytesRead->fetch_add(count, std::memory_order_relaxed);
    };
  char digest[kMd5HexLength + 1];
  for (std::size_t i = 0;; ++i) {
    if (i >= files.Size() && !files.Closed() && pause && !pause()) return false;
    if (!files.Await(i)) {
      if (files.Abandoned()) return false;
      break;
    }
    PieceReader reader;
    const FilePlace place = PlaceIn(base, files, i);
    if (RetryWhileBusy(fileSystem, [&] { return reader.Open(fileSystem, place); }) ==
        FileStatus::kOk) {
      Md5Stream stream(KernelsOf(plan).oneStream);
      std::uint32_t count = 0;
      bool digested = reader.ReadPiece(piece.Bytes(), kPieceSize, count, countRead);
      if (digested) stream.Update(piece.Bytes(), count);
      if (digested && !reader.Done() && pause && !pause()) return false;
      digested =
          digested && DigestRest(reader, stream, digest, piece.Bytes(), kPieceSize, countRead);
      if (digested && !sink(i, digest)) return false;
      if (!digested && reader.Unreadable()) ++stats.unreadable;
    }
    files.Release(i + 1);
  }
  return !pause || pause();
}

class Pipeline : private FileSource {
 public:
  Pipeline(FileSystem& fileSystem, const std::string& base, FileList& files, const DigestPlan& plan,
           unsigned threads, std::atomic<std::uint64_t>* bytesRead)
      : fileSystem_(fileSystem),
        base_(base),
        files_(files),
        wanted_(threads),
        kernels_(KernelsOf(plan)),
        lanes_(LanesFor(fileSystem, threads, kernels_.MostLanes())),
        pieceSize_(PieceFor(plan, threads, lanes_)),
        gate_(plan.seeks, plan.seeks == SeekMode::kDetect && fileSystem.DeviceSeeks(base)),
        bytesRead_(bytesRead),
        noteRead_([this](std::uint32_t count, std::chrono::steady_clock::duration took) {
          gate_.NoteRead(count, took);
          NoteMost(mostBytesPerFile_, count);
          if (bytesRead_ != nullptr) bytesRead_->fetch_add(count, std::memory_order_relaxed);
        }),
        allLanes_(std::size_t{threads} * lanes_),
        cores_(std::max(plan.cores, 1u)) {}

  // Stops what still runs and waits for every thread: the list, done with or given up, gives
  // none of them another entry.
  ~Pipeline() {
    stopping_ = true;
    if (!threads_.empty()) files_.Abandon();
    for (Thread& thread : threads_) thread.Join();
  }

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Starts as many threads as the system and the memory give, up to the plan's. False when
  // it gives none. The plan's cores count only the threads that did start.
  bool Start() {
    pieces_.reserve(wanted_);
    threads_.reserve(wanted_);
    // The first threads claim files while later ones start: they go by the plan's threads
    // until the threads started are known.
    ShareLargeFiles(std::min(cores_.load(), wanted_), wanted_);
    for (unsigned i = 0; i < wanted_; ++i) {
      PieceBuffer piece;
      if (!piece.Make(pieceSize_)) break;
      unsigned char* const bytes = piece.Bytes();
      threads_.emplace_back();
      if (!threads_.back().Start([this, bytes] { DigestClaimed(bytes); }, kDigestThreadStack,
                                 Thread::Signals::kHeldOff)) {
        threads_.pop_back();
        break;
      }
      pieces_.push_back(std::move(piece));
    }
    // Both are set again while the first threads may already claim files.
    const unsigned started = static_cast<unsigned>(threads_.size());
    const unsigned cores = std::min(cores_.load(), started);
    cores_ = cores;
    ShareLargeFiles(cores, started);
    return !threads_.empty();
  }

  // A large file digested alone runs at one stream's pace only while its thread has a core
  // of its own; where threads share few cores, the lanes digest more bytes per core (on 2
  // cores the mixed tree took 1.2x as long with its large files alone).
  void ShareLargeFiles(unsigned cores, unsigned threads) {
    largeThreads_ = 2 * cores >= threads ? std::max(threads, 2u) - 1 : 0;
  }

  // The writer: hands the digests to sink in list order, each as soon as it and all before it
  // are done, and tells pause whenever the next one is not there yet. Entries are released as
  // they are handed on.
  bool WriteInOrder(const DigestSink& sink, const DigestPause& pause) {
    for (std::size_t i = 0;; ++i) {
      if (i >= files_.Size() && !files_.Closed() && pause && !pause()) return Stop();
      if (!files_.Await(i)) {
        if (files_.Abandoned()) return Stop();
        break;
      }
      writing_.store(i);
      Outcome& outcome = outcomes_.At(i);
      // Whether the file is large is final once it is done: sized ahead or not, it was
      // claimed in its turn or taken as large.
      const auto ready = [&] {
        return outcome.progress.load() != kPending &&
               (!files_.IsLarge(i) || outcome.passedOver.load());
      };
      if (!ready()) {
        if (pause && !pause()) return Stop();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!ready() && !failed_.load() && !files_.Abandoned())
          done_.wait_for(lock, kWriterRecheck);
      }
      if (failed_.load()) return false;
      if (files_.Abandoned()) return Stop();  // whoever fills the list gave up
      if (outcome.progress.load() == kDigested && !sink(i, outcome.digest)) return Stop();
      Release(i + 1);
    }
    Release(files_.Size());
    return !pause || pause() || Stop();
  }

  void Report(DigestStats& stats) const {
    stats.threads = threads_.size();
    stats.bytesHeld = threads_.size() * pieceSize_;
    stats.mostBytesPerFile = mostBytesPerFile_.load();
    stats.mostLargeAtOnce = gate_.MostAtOnce();
    stats.mostInOneThread = mostInOneThread_.load();
    stats.unreadable = unreadable_.load();
  }

 private:
  // A thread: digests the files it claims in its lanes, until none is left.
  // A thread that fails (memory ran out) stops the others and the writer: the files it held
  // would never be finished.
  void DigestClaimed(unsigned char* piece) {
    const LaneSettings settings{fileSystem_, kernels_, lanes_,    piece,
                                pieceSize_,  gate_,    noteRead_, stopping_};
    try {
      DigestInLanes(*this, settings);
    } catch (...) {
      Fail();
    }
  }

  // The digesting gave up: every thread stops, and so does whoever fills the list.
  bool Stop() {
    stopping_ = true;
    files_.Abandon();
    return false;
  }

  void Release(std::size_t upTo) {
    outcomes_.Release(upTo);
    files_.Release(upTo);
  }

  // failed_ is set under the mutex, as progress is looked at: the writer cannot miss it.
  void Fail() {
    stopping_ = true;
    files_.Abandon();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
    }
    done_.notify_one();
  }

  // A thread with files in hand takes more only once as many threads as there are cores have
  // files, or when more files are listed than all the lanes hold: a few large files are spread
  // over the cores before they share a thread's lanes, while many small ones fill the lanes
  // even as threads run out of files for a moment (measured: 50,000 files of 0-4 kB ran one
  // lane at a time for 29% of the run without the second rule). A
  // thread with none takes a large file first, as long as one thread is left for the others.
  // The turn passes over large files, which are taken out of turn. An entry is read only by
  // the thread whose turn it is: the writer releases it only once that thread has finished
  // it or passed over it.
  bool Claim(bool wait, std::size_t& index, bool& large) override {
    large = false;
    if (files_.Abandoned()) return false;
    if (!wait && holding_.load() < cores_ && files_.Size() - next_.load() < allLanes_) return false;
    for (;;) {
      if (largeThreads_ == 0 && ReserveLargeWithin(~0u)) {  // into a lane, but first
        index = TakeLarge();
        return true;
      }
      if (wait && ReserveLarge()) {
        index = TakeLarge();
        large = true;
        return true;
      }
      std::size_t next = next_.load();
      if (next >= files_.Size()) {
        // A large file found meanwhile is taken out of turn: the list may hold no room for the
        // entry waited for until the writer has handed that file on.
        if (!wait || !files_.Await(next, [this] { return LargeWaiting(); })) return false;
        continue;
      }
      if (!next_.compare_exchange_weak(next, next + 1)) continue;
      if (files_.ClaimInTurn(next)) {
        SizeAhead();
        index = next;
        return true;
      }
      PassOver(next);
    }
  }

  // Looks at the next files not looked at ahead of the turn, and sizes those worth it.
  void SizeAhead() {
    std::size_t at = lookNext_.load();
    std::size_t from = 0;
    std::size_t to = 0;
    do {
      from = std::max(at, next_.load());
      to = std::min(from + kLooksPerClaim, files_.Size());
      if (from >= to) return;
    } while (!lookNext_.compare_exchange_weak(at, to));
    for (std::size_t index = from; index < to; ++index) {
      const std::uint64_t sized = sizedFiles_.load(std::memory_order_relaxed);
      if (sized >= kSizeSample && index % 16 != 0 &&
          sizedBytes_.load(std::memory_order_relaxed) < kSizedFrom * sized)
        continue;
      std::uint64_t size = 0;
      if (files_.SizeAhead(index,
                           [&](const char* name, const Folder* folder, std::uint64_t& found) {
                             if (folder == nullptr)
                               return false;  // by its path: not worth a longer call
                             if (fileSystem_.SizeAt(*folder, name, found) != FileStatus::kOk)
                               return false;
                             size = found;
                             return true;
                           })) {
        sizedBytes_.fetch_add(size, std::memory_order_relaxed);
        sizedFiles_.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }

  // Where large files are read one at a time, one thread takes them: the others would only
  // wait for their turn, leaving the small files to too few threads.
  bool ReserveLarge() override {
    return largeThreads_ > 0 && ReserveLargeWithin(gate_.OneAtATime() ? 1u : largeThreads_.load());
  }

  // A large file found and not reserved that a thread with none in hand could take now.
  bool LargeWaiting() const {
    const unsigned most = largeThreads_ == 0 ? ~0u : gate_.OneAtATime() ? 1u : largeThreads_.load();
    return largeReserved_.load() < files_.LargeFound() && onLarge_.load() < most;
  }

  // Takes the right to one of the large files found, while fewer than most are taken and not
  // done.
  bool ReserveLargeWithin(unsigned most) {
    std::size_t reserved = largeReserved_.load();
    while (reserved < files_.LargeFound() && onLarge_.load() < most) {
      if (largeReserved_.compare_exchange_weak(reserved, reserved + 1)) {
        ++onLarge_;
        return true;
      }
    }
    return false;
  }

  // Each reservation takes one of the large files found, the largest left.
  std::size_t TakeLarge() override {
    std::size_t index = 0;
    files_.TakeLargest(index);
    return index;
  }

  void PassOver(std::size_t index) {
    outcomes_.At(index).passedOver.store(true);
    WakeWriterFor(index);
  }

  void WakeWriterFor(std::size_t index) {
    // The writer either sees the store before, or this thread sees it waiting for this file.
    if (writing_.load() == index) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }

  bool Exhausted() const override {
    return files_.Closed() && next_.load() >= files_.Size() &&
           largeReserved_.load() >= files_.LargeFound();
  }

  void NoteFilesInHand(std::size_t before, std::size_t now) override {
    if (before == 0) ++holding_;
    if (now == 0) --holding_;
    NoteMost(mostInOneThread_, now);
  }

  FilePlace PlaceOf(std::size_t index) const override { return PlaceIn(base_, files_, index); }

  void Finished(std::size_t index, const char* digest, bool unreadable) override {
    Outcome& outcome = outcomes_.At(index);
    if (unreadable) unreadable_.fetch_add(1, std::memory_order_relaxed);
    if (digest != nullptr) std::copy(digest, digest + kMd5HexLength + 1, outcome.digest);
    if (files_.IsLarge(index)) --onLarge_;
    // Both stores and both loads are sequentially consistent: the writer stores writing_ and
    // then loads progress, this thread stores progress and then loads writing_, so at least
    // one of them sees the other's store. Either the writer sees the file done, or this thread
    // sees the writer waiting for it and wakes it under the mutex, which the writer holds from
    // its last look until it waits: the wake-up cannot fall between the two.
    outcome.progress.store(digest != nullptr ? kDigested : kFailed);
    WakeWriterFor(index);
  }

  FileSystem& fileSystem_;
  const std::string& base_;
  FileList& files_;
  const unsigned wanted_;
  const Md5Kernels& kernels_;
  const unsigned lanes_;  // files one thread holds open at most
  const std::uint32_t pieceSize_;
  OutcomeTable outcomes_;  // one per file, in list order
  LargeFileGate gate_;
  std::atomic<std::uint64_t>* const bytesRead_;
  const ReadObserver noteRead_;      // of every read, for the gate and the figures
  std::vector<PieceBuffer> pieces_;  // one per thread
  std::vector<Thread> threads_;

  std::atomic<unsigned> largeThreads_{
      0};                             // threads on large files alone at once, at most; 0: in lanes
  const std::size_t allLanes_;        // files all threads hold at most
  std::atomic<unsigned> cores_;       // the plan's, at most the threads started
  std::atomic<std::size_t> next_{0};  // the first file no thread has claimed
  std::atomic<std::size_t> lookNext_{0};       // the first file not looked at for its size
  std::atomic<std::uint64_t> sizedFiles_{0};   // sized ahead
  std::atomic<std::uint64_t> sizedBytes_{0};   // in the files sized ahead
  std::atomic<unsigned> holding_{0};           // threads with files in hand
  std::atomic<std::size_t> largeReserved_{0};  // large files reserved by threads so far
  std::atomic<unsigned> onLarge_{0};           // threads that reserved a large file not done
  std::atomic<std::size_t> writing_{0};        // the file the writer waits for
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::size_t> mostBytesPerFile_{0};
  std::atomic<std::size_t> mostInOneThread_{0};
  std::atomic<std::size_t> unreadable_{0};
  std::mutex mutex_;  // only for waking the writer
  std::condition_variable done_;
};

}  // namespace

DigestPlan DefaultDigestPlan() {
  const std::size_t budget = sizeof(void*) < 8 ? 256 * kMiB : 1024 * kMiB;
  const unsigned cores = std::clamp(AllowedProcessors(), 1u, kMostThreads);
  return {cores, std::max(cores, kReadsInFlight), budget, SeekMode::kDetect};
}

bool DigestFiles(FileSystem& fileSystem, const std::string& base, FileList& files,
                 const DigestPlan& givenPlan, const DigestSink& sink, const DigestPause& pause,
                 DigestStats* stats, std::atomic<std::uint64_t>* bytesRead) {
  DigestStats ignored;
  DigestStats& report = stats != nullptr ? *stats : ignored;
  report = DigestStats{};
  bool written = false;
  try {
    const DigestPlan plan = FittedToAddressSpace(givenPlan);
    const unsigned threads = ThreadsFor(plan, fileSystem, files, files.Closed());
    bool started = false;
    if (threads > 1) {
      Pipeline pipeline(fileSystem, base, files, plan, threads, bytesRead);
      started = pipeline.Start();
      if (started) {
        written = pipeline.WriteInOrder(sink, pause);
        pipeline.Report(report);
      }
    }
    if (!started)
      written = DigestInTurn(fileSystem, base, files, plan, sink, pause, report, bytesRead);
  } catch (...) {
    written = false;  // memory or descriptors ran out: a failure, never a shorter manifest
  }
  // Whoever fills the list stops at once.
  if (!written) files.Abandon();
  return written;
}

bool DigestFiles(FileSystem& fileSystem, const std::string& base,
                 const std::vector<std::string>& files, const DigestPlan& plan,
                 const DigestSink& sink, DigestStats* stats,
                 std::atomic<std::uint64_t>* bytesRead) {
  FileList list(files);
  return DigestFiles(fileSystem, base, list, plan, sink, {}, stats, bytesRead);
}
