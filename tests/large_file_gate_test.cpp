// LargeFileGate: one large file at a time where seeks cost, and all at once once reads show
// they do not.
#include "read/large_file_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A second large file asks for a pass, without waiting, while the first holds one: refused
// where large files are read one at a time; given where they may be read at once, as is a
// third asked for by waiting, which then waits for none.
TEST(LargeFileGate, ASecondPassIsHeldOnlyWhereLargeFilesMayBeReadAtOnce) {
  const struct {
    const char* what;
    SeekMode mode;
    bool deviceSeeks;
    bool secondHeld;
  } cases[] = {
      {"one at a time", SeekMode::kOneLargeFile, false, false},
      {"many files on a device that seeks", SeekMode::kManyFiles, true, true},
      {"detected on a device that does not seek", SeekMode::kDetect, false, true},
  };
  for (const auto& c : cases) {
    LargeFileGate gate(c.mode, c.deviceSeeks);
    const LargeFileGate::Pass first(gate);
    const LargeFileGate::Reading reading(gate);
    const LargeFileGate::Pass second(gate, std::try_to_lock);
    EXPECT_TRUE(first.Held()) << c.what;
    EXPECT_EQ(second.Held(), c.secondHeld) << c.what;
    if (c.secondHeld) {
      const LargeFileGate::Pass third(gate);
      EXPECT_TRUE(third.Held()) << c.what;
    } else {
      EXPECT_EQ(gate.MostAtOnce(), 1u) << c.what;
    }
  }
}

// The large files read at once are counted by their reads, whatever passes were given.
TEST(LargeFileGate, CountsTheLargeFilesBeingReadAtOnce) {
  LargeFileGate gate(SeekMode::kOneLargeFile, false);
  {
    const LargeFileGate::Reading first(gate);
    const LargeFileGate::Reading second(gate);
  }
  const LargeFileGate::Reading third(gate);
  EXPECT_EQ(gate.MostAtOnce(), 2u);
}

// A device that says it seeks is believed until its reads come in fast; a file already
// waiting for the sole pass then goes on without it.
TEST(LargeFileGate, AWaitingFileGoesOnOnceReadsShowNoSeeks) {
  LargeFileGate gate(SeekMode::kDetect, true);
  std::optional<LargeFileGate::Pass> first(std::in_place, gate);
  EXPECT_FALSE(LargeFileGate::Pass(gate, std::try_to_lock).Held());
  std::atomic<bool> entered{false};
  auto second = std::async(std::launch::async, [&] {
    const LargeFileGate::Pass pass(gate);
    entered = true;
  });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "it waits while reads are slow";
  for (int i = 0; i < 100; ++i) gate.NoteRead(1 << 20, 1ms);
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready) << "it goes on without the pass";
  EXPECT_TRUE(entered);
  first.reset();
}

// The first read replaces what the device said; then a mean of reads decides, which a few
// slow reads (a disk with heads, once the files are no longer in a cache) raise again.
TEST(LargeFileGate, TheFirstReadDecidesAndSlowReadsCloseTheGateAgain) {
  struct Case {
    const char* what;
    std::chrono::microseconds firstRead;
    bool oneAtATimeAfter;
  };
  for (const Case& c : {Case{"a read from a cache", 100us, false},
                        Case{"a read that waited for a seek", 9ms, true}}) {
    LargeFileGate gate(SeekMode::kDetect, true);
    EXPECT_TRUE(gate.OneAtATime()) << "before any read";
    gate.NoteRead(1 << 20, c.firstRead);
    EXPECT_EQ(gate.OneAtATime(), c.oneAtATimeAfter) << c.what;
  }
  LargeFileGate gate(SeekMode::kDetect, true);
  gate.NoteRead(1 << 20, 100us);
  for (int i = 0; i < 5; ++i) gate.NoteRead(1 << 20, 12ms);
  EXPECT_TRUE(gate.OneAtATime()) << "after five reads that waited for seeks";
}

}  // namespace
