// The lanes of a digest thread: claim, read, digest in step, finish, refill.
#include "pipeline/lane_worker.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "digest/md5.h"
#include "platform/retry.h"
#include "read/read_ahead.h"

namespace {

constexpr std::uint32_t kPage = 4096;
constexpr unsigned kMostLanes = 32;
// A step of the lanes no longer than a small file's blocks (4 KiB).
constexpr std::size_t kShortStep = 64;

// Whole pages for each of lanes, their parts staggered within size.
std::uint32_t LaneBytes(std::uint32_t size, std::uint32_t lanes) {
  return (size - (lanes - 1) * kLaneStagger) / lanes / kPage * kPage;
}

// One file in a lane: where it is read to, and the blocks not yet digested.
struct Lane {
  bool busy = false;
  bool pending = false;  // claimed, its first piece to come with the thread's next batch
  std::size_t index = 0;
  const Folder* folder = nullptr;  // where pending
  const char* name = nullptr;
  PieceReader reader;
  std::optional<LargeFileGate::Pass> pass;        // for a large file; not Held() while it waits
  std::optional<LargeFileGate::Reading> reading;  // a large file, from its first read on
  Md5State state;
  unsigned char* buffer = nullptr;      // the lane's part of the thread's buffer
  const unsigned char* next = nullptr;  // blocks to digest, at buffer or ending
  std::size_t blocks = 0;
  bool endingQueued = false;  // the final blocks follow those at next
  bool ending = false;        // the blocks at next are the final ones
  std::size_t endingBlocks = 0;
  unsigned char endingBytes[128];

  bool WaitingForPass() const { return pass && !pass->Held(); }
};

class Lanes {
 public:
  Lanes(FileSource& source, const LaneSettings& settings)
      : source_(source),
        settings_(settings),
        // At least a page a lane and its stagger: a small buffer has fewer lanes than the
        // kernels. Each part a whole number of pages, so that a file's pieces are read at whole
        // pages of it.
        lanes_(
            std::clamp(settings.size / (kPage + kLaneStagger), 1u,
                       std::min({settings.kernels.MostLanes(), kMostLanes, settings.mostLanes}))),
        laneBytes_(LaneBytes(settings.size, static_cast<std::uint32_t>(lanes_.size()))),
        batch_(lanes_.size()),
        claimTogether_(std::max<std::size_t>(1, lanes_.size() / 2)) {
    for (unsigned i = 0; i < lanes_.size(); ++i)
      lanes_[i].buffer = settings.buffer + LanePartOffset(i, laneBytes_);
  }

  void Run() {
    while (!settings_.stop) {
      if (!ClaimForIdleLanes()) break;
      RefillEmptyLanes();
      if (Lane* alone = AloneAtTheEnd()) {
        ReadAheadToTheEnd(*alone);
        continue;
      }
      DigestInStep();
    }
    ReportFilesInHand();
  }

 private:
  // Fills idle lanes with files already listed; waits for one only when every lane is idle.
  // A large file that waits goes first: once this thread has reserved it, its lanes take no
  // more files, and when they are done it digests the large file alone. False when every lane
  // is idle and no file is left. Idle lanes wait while the others digest a step as short as a
  // small file's, until half the lanes are idle, so that their files are opened and read
  // together: a batch of one file costs about what opening and reading it alone does. Beside
  // longer steps they take files at once, as an idle lane costs more than the calls.
  bool ClaimForIdleLanes() {
    if (busyLanes_ + claimTogether_ > lanes_.size() && ShortestStep() <= kShortStep) return true;
    for (Lane& lane : lanes_) {
      while (!lane.busy) {
        ReportFilesInHand();
        if (!largeReserved_) largeReserved_ = source_.ReserveLarge();
        if (largeReserved_) {
          if (busyLanes_ > 0) return true;
          largeReserved_ = false;
          DigestAlone(source_.TakeLarge());
          if (settings_.stop) return false;
          continue;
        }
        std::size_t index = 0;
        bool large = false;
        if (!source_.Claim(busyLanes_ == 0, index, large)) return busyLanes_ > 0;
        if (large)
          DigestAlone(index);
        else
          Start(lane, index);
        if (settings_.stop) return false;
      }
    }
    ReportFilesInHand();
    return true;
  }

  // A large file, while every lane is idle: one stream, read ahead on a helper thread through
  // the whole buffer. Holding no other file, the thread may wait for a descriptor and a turn.
  void DigestAlone(std::size_t index) {
    source_.NoteFilesInHand(0, 1);
    PieceReader reader;
    const FilePlace place = source_.PlaceOf(index);
    bool digested = false;
    char digest[kMd5HexLength + 1];
    // Sized before it is read, so that it takes its turn first: one call, for a large file.
    const FileStatus opened = RetryWhileBusy(
        settings_.fileSystem,
        [&] { return reader.Open(settings_.fileSystem, place, &settings_.stop); }, &settings_.stop);
    if (opened == FileStatus::kOk && reader.SizeFirst()) {
      std::optional<LargeFileGate::Pass> pass;
      if (reader.Left() > kPieceSize) pass.emplace(settings_.gate);
      Md5Stream stream(settings_.kernels.oneStream);
      digested = DigestReadingAhead(reader, stream, settings_.buffer, settings_.size, digest,
                                    settings_.stop, settings_.observer);
      reader.Close();
    }
    source_.Finished(index, digested ? digest : nullptr, !digested && reader.Unreadable());
    source_.NoteFilesInHand(1, 0);
  }

  void ReportFilesInHand() {
    const std::size_t now = busyLanes_;
    if (now != filesInHand_) source_.NoteFilesInHand(filesInHand_, now);
    filesInHand_ = now;
  }

  // A file in a folder held open is opened and read with the others claimed meanwhile, in one
  // batch, unless large files go one at a time: each is then sized before it is read.
  void Start(Lane& lane, std::size_t index) {
    const FilePlace place = source_.PlaceOf(index);
    if (place.folder == nullptr || settings_.gate.OneAtATime()) {
      StartAlone(lane, index, place);
      return;
    }
    lane.index = index;
    lane.folder = place.folder;
    lane.name = place.name;
    lane.pending = true;
    Busy(lane);
  }

  // A file that finds no descriptor free waits for one: while this thread's other lanes hold
  // files, those close as they end; otherwise the others' threads close theirs. Where large
  // files go one at a time, each file is sized before it is read, so that a large one waits for
  // its turn before its first byte (a call beside a seek); elsewhere its first read finds its
  // end, or sizes it once it fills the lane's piece.
  void StartAlone(Lane& lane, std::size_t index, const FilePlace& place) {
    lane.index = index;
    FileStatus status = lane.reader.Open(settings_.fileSystem, place, &settings_.stop);
    while (status == FileStatus::kTryAgain && busyLanes_ > 0) {
      RefillEmptyLanes();
      DigestInStep();  // lanes that end close their files
      status = lane.reader.Open(settings_.fileSystem, place, &settings_.stop);
    }
    if (status == FileStatus::kTryAgain)
      status = RetryWhileBusy(
          settings_.fileSystem,
          [&] { return lane.reader.Open(settings_.fileSystem, place, &settings_.stop); },
          &settings_.stop);
    if (status == FileStatus::kOk && settings_.gate.OneAtATime() && !lane.reader.SizeFirst())
      status = FileStatus::kFailed;
    if (status != FileStatus::kOk) {
      lane.reader.Close();
      source_.Finished(index, nullptr, lane.reader.Unreadable());
      return;
    }
    Busy(lane);
    if (lane.reader.Sized()) NoteSized(lane);
  }

  void Busy(Lane& lane) {
    lane.busy = true;
    ++busyLanes_;
    lane.state = Md5InitialState();
    lane.blocks = 0;
    lane.ending = false;
    lane.endingQueued = false;
  }

  // The first pieces of the files claimed since the last batch, opened and read together. A
  // file refused a descriptor for now starts again alone, which waits for one; a read refused
  // for now is made again by the lane's refill.
  void ReadPending() {
    std::size_t count = 0;
    for (Lane& lane : lanes_) {
      if (!lane.pending) continue;
      FirstPiece& piece = batch_[count];
      piece.in = lane.folder;
      piece.name = lane.name;
      piece.buffer = lane.buffer;
      piece.capacity = laneBytes_;
      batchLanes_[count++] = &lane;
    }
    if (count == 0) return;
    // Made by the first batch, on this thread: a thread that takes no file in lanes asks the
    // system for nothing.
    if (firstPieces_ == nullptr)
      firstPieces_ = settings_.fileSystem.FirstPieces(static_cast<unsigned>(lanes_.size()));
    const auto started = std::chrono::steady_clock::now();
    const std::int64_t began = FileClockNow();
    firstPieces_->Read(batch_.data(), count);
    const auto took = std::chrono::steady_clock::now() - started;
    Lane* refused[kMostLanes];
    unsigned refusals = 0;
    for (std::size_t i = 0; i < count; ++i) {
      Lane& lane = *batchLanes_[i];
      FirstPiece& piece = batch_[i];
      lane.pending = false;
      if (piece.opened == FileStatus::kTryAgain) {
        lane.busy = false;
        --busyLanes_;
        refused[refusals++] = &lane;
        continue;
      }
      if (piece.opened != FileStatus::kOk) {
        lane.reader = PieceReader();  // an open that fails leaves the file out, no more
        Release(lane, nullptr);
        continue;
      }
      FilePlace place;
      place.folder = lane.folder;
      place.name = lane.name;
      std::uint32_t got = 0;
      const FileStatus status =
          lane.reader.TakeFirstPiece(settings_.fileSystem, place, piece, began, got, took,
                                     settings_.observer, &settings_.stop);
      if (status == FileStatus::kTryAgain) continue;
      if (status != FileStatus::kOk) {
        Finish(lane, false);
        continue;
      }
      lane.next = lane.buffer;
      lane.blocks = got / 64;
      NoteSized(lane);
      NoteReading(lane);
      if (lane.reader.Done()) QueueEnding(lane, lane.buffer + 64 * lane.blocks);
      if (lane.blocks == 0) Refill(lane);
    }
    for (unsigned i = 0; i < refusals; ++i) {
      Lane& lane = *refused[i];
      StartAlone(lane, lane.index, source_.PlaceOf(lane.index));
    }
  }

  // A large file waits for its pass, from the moment it is known large.
  void NoteSized(Lane& lane) {
    if (lane.reader.Size() > kLargeFileSize) lane.pass.emplace(settings_.gate, std::try_to_lock);
  }

  void RefillEmptyLanes() {
    ReadPending();
    for (Lane& lane : lanes_)
      if (lane.busy && !lane.WaitingForPass() && lane.blocks == 0) Refill(lane);
  }

  void QueueEnding(Lane& lane, const unsigned char* tail) {
    lane.endingBlocks = Md5FinalBlocks(tail, lane.reader.Size(), lane.endingBytes);
    lane.endingQueued = true;
  }

  // Gives a lane whose blocks are digested its next ones: its final blocks, or a piece read
  // (none for an empty file sized before it was read).
  void Refill(Lane& lane) {
    if (lane.endingQueued) {
      lane.endingQueued = false;
      lane.ending = true;
      lane.next = lane.endingBytes;
      lane.blocks = lane.endingBlocks;
      return;
    }
    lane.next = lane.buffer;
    lane.blocks = 0;
    if (!lane.reader.Done()) {
      const bool sized = lane.reader.Sized();
      NoteReading(lane);
      std::uint32_t count = 0;
      if (!lane.reader.ReadPiece(lane.buffer, laneBytes_, count, settings_.observer)) {
        Finish(lane, false);
        return;
      }
      if (lane.reader.StartedOver()) lane.state = Md5InitialState();
      lane.blocks = count / 64;
      if (!sized) {
        NoteSized(lane);
        NoteReading(lane);
      }
    }
    if (lane.reader.Done()) QueueEnding(lane, lane.buffer + 64 * lane.blocks);
    if (lane.blocks == 0) Refill(lane);
  }

  // A large file counts as read from its first read until it is closed.
  void NoteReading(Lane& lane) {
    if (lane.reader.Sized() && lane.reader.Size() > kLargeFileSize && !lane.reading)
      lane.reading.emplace(settings_.gate);
  }

  void Finish(Lane& lane, bool digested) {
    char digest[kMd5HexLength + 1];
    if (digested) Md5WriteHex(lane.state, digest);
    Release(lane, digested ? digest : nullptr);
  }

  // Hands on the lane's digest, or nullptr, and frees the lane for the next file.
  void Release(Lane& lane, const char* digest) {
    lane.reader.Close();
    lane.busy = false;
    --busyLanes_;
    lane.reading.reset();
    lane.pass.reset();
    source_.Finished(lane.index, digest, digest == nullptr && lane.reader.Unreadable());
  }

  // The one busy lane, when no other file is left and its own has more than a piece to read.
  Lane* AloneAtTheEnd() {
    if (busyLanes_ != 1 || !source_.Exhausted()) return nullptr;
    Lane& lane = *std::find_if(lanes_.begin(), lanes_.end(), [](const Lane& l) { return l.busy; });
    if (lane.ending || lane.endingQueued || lane.WaitingForPass() || !lane.reader.Sized() ||
        lane.reader.Left() <= kLargeFileSize)
      return nullptr;
    return &lane;
  }

  // Digests the lane's blocks, then the rest of its file through the whole buffer, read ahead
  // on a helper thread.
  void ReadAheadToTheEnd(Lane& lane) {
    NoteReading(lane);
    settings_.kernels.oneStream(lane.state, lane.next, lane.blocks);
    Md5Stream stream(settings_.kernels.oneStream, lane.state, lane.reader.BytesRead());
    char digest[kMd5HexLength + 1];
    const bool digested = DigestReadingAhead(lane.reader, stream, settings_.buffer, settings_.size,
                                             digest, settings_.stop, settings_.observer);
    Release(lane, digested ? digest : nullptr);
  }

  // One call of the narrowest kernel that takes every lane with blocks, over as many blocks as
  // the shortest has; then the lanes whose files are done are finished.
  void DigestInStep() {
    Lane* ready[kMostLanes];
    unsigned count = 0;
    for (Lane& lane : lanes_) {
      if (!lane.busy) continue;
      if (lane.WaitingForPass()) {
        // Without lanes of its own digesting, this thread holds no pass: it may wait.
        lane.pass.emplace(settings_.gate, std::try_to_lock);
        if (!lane.pass->Held() && BusyWithBlocks() == 0) lane.pass.emplace(settings_.gate);
        continue;
      }
      ready[count++] = &lane;
    }
    if (count == 0) return;
    std::size_t blocks = ready[0]->blocks;
    for (unsigned i = 1; i < count; ++i) blocks = std::min(blocks, ready[i]->blocks);
    Digest(ready, count, blocks);
    for (unsigned i = 0; i < count; ++i) {
      Lane& lane = *ready[i];
      lane.next += 64 * blocks;
      lane.blocks -= blocks;
      if (lane.blocks == 0 && lane.ending) Finish(lane, true);
    }
  }

  // The fewest blocks a lane digesting has left; none where no lane digests.
  std::size_t ShortestStep() const {
    std::size_t fewest = ~std::size_t{0};
    for (const Lane& lane : lanes_)
      if (lane.busy && !lane.WaitingForPass()) fewest = std::min(fewest, lane.blocks);
    return fewest;
  }

  std::size_t BusyWithBlocks() const {
    return static_cast<std::size_t>(std::count_if(
        lanes_.begin(), lanes_.end(), [](const Lane& l) { return l.busy && !l.WaitingForPass(); }));
  }

  void Digest(Lane* const* ready, unsigned count, std::size_t blocks) {
    const Md5Kernels& kernels = settings_.kernels;
    if (count == 1) {
      kernels.oneStream(ready[0]->state, ready[0]->next, blocks);
      return;
    }
    const Md5LaneKernel* kernel = &kernels.laneKernels[0];
    while (kernel->lanes < count) ++kernel;
    // Lanes beyond the files digest the first file's blocks again into states of their own.
    Md5State* states[kMostLanes];
    const unsigned char* pointers[kMostLanes];
    for (unsigned i = 0; i < kernel->lanes; ++i) {
      states[i] = i < count ? &ready[i]->state : &spare_[i];
      pointers[i] = i < count ? ready[i]->next : ready[0]->next;
    }
    kernel->kernel(states, pointers, blocks);
  }

  FileSource& source_;
  const LaneSettings& settings_;
  std::vector<Lane> lanes_;
  const std::uint32_t laneBytes_;
  std::unique_ptr<FirstPieceReader> firstPieces_;
  std::vector<FirstPiece> batch_;
  Lane* batchLanes_[kMostLanes];     // of batch_
  const std::size_t claimTogether_;  // idle lanes claimed for at once
  Md5State spare_[kMostLanes];
  std::size_t busyLanes_ = 0;
  std::size_t filesInHand_ = 0;  // as last told to the source
  bool largeReserved_ = false;   // a large file waits for this thread's lanes to be done
};

}  // namespace

void DigestInLanes(FileSource& source, const LaneSettings& settings) {
  Lanes lanes(source, settings);
  lanes.Run();
}
