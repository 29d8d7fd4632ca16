// LargeFileGate: one large file at a time where seeks cost, and all at once once reads show
// they do not.
#include "read/large_file_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "temp_tree.h"

namespace {

using namespace std::chrono_literals;

TEST(LargeFileGate, OneAtATimeRefusesASecondPassWithoutWaiting) {
  TempTree tree;
  LargeFileGate gate(SeekMode::kOneLargeFile, tree.ApiPath());
  const LargeFileGate::Pass first(gate);
  const LargeFileGate::Pass refused(gate, std::try_to_lock);
  EXPECT_FALSE(refused.Held());
  EXPECT_EQ(gate.MostAtOnce(), 1u);
}

TEST(LargeFileGate, ManyFilesModeGivesEveryPass) {
  TempTree tree;
  LargeFileGate gate(SeekMode::kManyFiles, tree.ApiPath());
  const LargeFileGate::Pass first(gate);
  const LargeFileGate::Pass second(gate, std::try_to_lock);
  const LargeFileGate::Pass third(gate);
  EXPECT_TRUE(second.Held());
  EXPECT_EQ(gate.MostAtOnce(), 3u);
}

// A device that says it seeks is believed until its reads come in fast; a file already
// waiting for its turn then goes on without it.
TEST(LargeFileGate, AWaitingFileGoesOnOnceReadsShowNoSeeks) {
  TempTree tree;
  LargeFileGate gate(SeekMode::kDetect, tree.ApiPath());
  std::optional<LargeFileGate::Pass> first(std::in_place, gate);
  if (LargeFileGate::Pass(gate, std::try_to_lock).Held())
    GTEST_SKIP() << "this device does not say that seeks cost";
  std::atomic<bool> entered{false};
  auto second = std::async(std::launch::async, [&] {
    const LargeFileGate::Pass pass(gate);
    entered = true;
  });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "it waits while reads are slow";
  for (int i = 0; i < 100; ++i) gate.NoteRead(1 << 20, 1ms);
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready) << "it goes on without the turn";
  EXPECT_TRUE(entered);
  first.reset();
}

}  // namespace
