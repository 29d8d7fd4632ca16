// A digest thread's lanes: one file per lane of the vector kernels at a time, each read piece
// by piece into its own part of the thread's buffer, all digested together.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "digest/md5_kernels.h"
#include "read/file_digest.h"
#include "read/large_file_gate.h"

// Where a thread's files come from and where their digests go.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // Claims the next file of the list, a large one that waits first. Without wait, only one
  // already there; with it, waits until one is there. large is set when the file is to be
  // digested alone. False when none is (left).
  virtual bool Claim(bool wait, std::size_t& index, bool& large) = 0;
  // True when this thread may take a large file that waits: it then lets its lanes end their
  // files and digests the one TakeLarge gives alone.
  virtual bool ReserveLarge() = 0;
  virtual std::size_t TakeLarge() = 0;
  // No file is left to claim, now or later.
  virtual bool Exhausted() const = 0;
  // Where file index is opened from.
  virtual FilePlace PlaceOf(std::size_t index) const = 0;
  // The hex digest of file index, or nullptr when it could not be read whole; unreadable where
  // that was not for its absence, a denial or its not being a file (see PieceReader).
  virtual void Finished(std::size_t index, const char* digest, bool unreadable) = 0;
  // The thread's files in hand went from before to now: told before it waits for a file and
  // after it takes one.
  virtual void NoteFilesInHand(std::size_t before, std::size_t now) = 0;
};

struct LaneSettings {
  FileSystem& fileSystem;
  const Md5Kernels& kernels;
  unsigned mostLanes;  // files held open at once, at most

  unsigned char* buffer;  // page-aligned, size bytes (at least a page), shared among the lanes
  std::uint32_t size;
  LargeFileGate& gate;  // passed by each large file
  const ReadObserver& observer;
  const std::atomic<bool>& stop;
};

// Each lane's part of a thread's buffer lies 576 bytes (9 lines) further into its page than the
// one before: with the parts at one place in their pages, the lanes' loads of a step fall in
// one set of the first-level cache and alias at 4 KiB. 9 and the 64 lines of a page share no
// factor, so up to 64 lanes start on different lines.
constexpr std::uint32_t kLaneStagger = 576;

// How far into the buffer lane's part starts, each part laneBytes long.
constexpr std::size_t LanePartOffset(unsigned lane, std::size_t laneBytes) {
  return lane * (laneBytes + kLaneStagger);
}

// Claims files from source and digests them until none is left or stop is set. A large file,
// and a file alone at the end with more than kLargeFileSize still to read, is read ahead while it
// is digested, on this thread alone.
void DigestInLanes(FileSource& source, const LaneSettings& settings);
