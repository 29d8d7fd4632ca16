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

TEST(LargeFileGate, OneAtATimeRefusesASecondPassWithoutWaiting) {
  LargeFileGate gate(SeekMode::kOneLargeFile, false);
  const LargeFileGate::Pass first(gate);
  const LargeFileGate::Reading reading(gate);
  const LargeFileGate::Pass refused(gate, std::try_to_lock);
  EXPECT_TRUE(first.Held());
  EXPECT_FALSE(refused.Held());
  EXPECT_EQ(gate.MostAtOnce(), 1u);
}

TEST(LargeFileGate, ManyFilesModeGivesEveryPass) {
  LargeFileGate gate(SeekMode::kManyFiles, true);
  const LargeFileGate::Pass first(gate);
  const LargeFileGate::Pass second(gate, std::try_to_lock);
  const LargeFileGate::Pass third(gate);
  EXPECT_TRUE(first.Held() && second.Held() && third.Held());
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

// A device that does not say it seeks is read in parallel from the start.
TEST(LargeFileGate, ADeviceThatDoesNotSeekGivesEveryPass) {
  LargeFileGate gate(SeekMode::kDetect, false);
  const LargeFileGate::Pass first(gate);
  EXPECT_TRUE(LargeFileGate::Pass(gate, std::try_to_lock).Held());
}

}  // namespace
