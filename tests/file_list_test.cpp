// FileList: entries in order however the adding and the releasing interleave, a limit on what
// it holds, and the large files by size.
#include "pipeline/file_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The walk adds while a consumer reads and releases in order: whatever the limit, every entry
// comes, in order, and no more than the limit is held at once. Chunks of eight entries, so that
// the list frees and reuses chunks in a few hand-offs between the two threads.
TEST(FileList, ReleasedEntriesMakeRoomWithoutLosingOrReorderingOne) {
  constexpr unsigned chunkBits = 3;
  constexpr std::size_t chunk = std::size_t{1} << chunkBits;
  constexpr std::size_t entries = 3 * chunk + 5;
  for (const std::size_t limit :
       {std::size_t{1}, std::size_t{3}, chunk + 1, FileList::kUnlimited}) {
    FileList files(limit, chunkBits);
    std::thread adder([&] {
      for (std::size_t i = 0; i < entries; ++i) ASSERT_TRUE(files.Add(std::to_string(i), i));
      files.Close();
    });
    std::size_t read = 0;
    for (; files.Await(read); ++read) {
      ASSERT_EQ(files[read], std::to_string(read)) << "limit " << limit;
      ASSERT_EQ(files.SizeOf(read), read);
      files.Release(read + 1);
    }
    adder.join();
    EXPECT_EQ(read, entries) << "limit " << limit;
    EXPECT_LE(files.MostHeld(), limit);
  }
}

// The bytes of the paths held are bounded too, so that long paths come fewer at a time: a path
// longer than the bound alone still comes, and released paths make room.
TEST(FileList, TheBytesOfThePathsHeldAreBoundedAsTheirNumberIs) {
  const struct {
    std::size_t length;  // of every path
    std::size_t mostBytes;
    std::size_t mostHeld;  // at once, as the bound allows
  } cases[] = {{10, 35, 4}, {10, 40, 4}, {100, 35, 1}, {1, 1000, 8}};
  for (const auto& c : cases) {
    FileList files(8, c.mostBytes, 3);
    std::thread adder([&] {
      for (std::size_t i = 0; i < 30; ++i)
        ASSERT_TRUE(files.Add(std::string(c.length - 1, 'p') + static_cast<char>('a' + i % 26)));
      files.Close();
    });
    std::size_t read = 0;
    for (; files.Await(read); ++read) {
      ASSERT_EQ(files[read].size(), c.length);
      std::this_thread::yield();  // the adder fills what room there is
      files.Release(read + 1);
    }
    adder.join();
    EXPECT_EQ(read, 30u);
    EXPECT_LE(files.MostHeld(), c.mostHeld) << c.length << " bytes, at most " << c.mostBytes;
  }
}

// A consumer that gives up lets a walk waiting for room go: the entry is refused, as are all
// after it. A reader waiting for an entry that will never come, the list neither closed nor
// growing, is let go too, and so is every reader after it.
TEST(FileList, AnAbandonedListLetsTheWaitingWalkAndReadersGo) {
  FileList files(2);
  std::vector<bool> added;
  std::thread adder([&] {
    for (int i = 0; i < 4; ++i) added.push_back(files.Add("f" + std::to_string(i)));
  });
  ASSERT_TRUE(files.Await(1));
  bool awaited = true;
  std::thread reader([&] { awaited = files.Await(2, [] { return false; }); });
  files.Abandon();
  adder.join();
  reader.join();
  EXPECT_EQ(added, (std::vector<bool>{true, true, false, false}));
  EXPECT_FALSE(awaited);
  EXPECT_FALSE(files.Await(0));
}

// Large files come out largest first, each once, whatever order they were listed in; small
// files and files of unknown size never do.
TEST(FileList, LargeFilesAreTakenLargestFirst) {
  FileList files;
  const std::uint64_t large = FileList::kLargeFile;
  const std::vector<std::uint64_t> sizes = {large + 5, 0,     large - 1, kSizeUnknown,
                                            large * 9, large, large + 7, 17};
  for (std::size_t i = 0; i < sizes.size(); ++i) files.Add("f" + std::to_string(i), sizes[i]);
  EXPECT_EQ(files.LargeFound(), 4u);
  std::vector<std::size_t> taken;
  for (std::size_t index; files.TakeLargest(index);) taken.push_back(index);
  EXPECT_EQ(taken, (std::vector<std::size_t>{4, 6, 0, 5}));
}

// An entry listed without a size is sized ahead of its turn only while nobody has claimed it:
// whichever comes first decides, so that no file is both read in turn and taken as large.
// Sizes the listing told, and entries released, are left alone.
TEST(FileList, AnEntryIsSizedAheadOnlyUntilItsTurnClaimsIt) {
  const std::uint64_t large = FileList::kLargeFile;
  const struct {
    const char* what;
    std::uint64_t listed;  // the size the walk told
    std::uint64_t found;   // the size asked for ahead
    bool claimedFirst;
    bool released;
    bool sized;          // by SizeAhead
    bool claimedInTurn;  // by ClaimInTurn afterwards
  } cases[] = {
      {"found large", kSizeUnknown, large, false, false, true, false},
      {"found small", kSizeUnknown, large - 1, false, false, true, true},
      {"claimed first", kSizeUnknown, large, true, false, false, true},
      {"listed small", 10, large, false, false, false, true},
      {"listed large", large, large, false, false, false, false},
      {"released", kSizeUnknown, large, true, true, false, true},
  };
  for (const auto& c : cases) {
    FileList files;
    files.Add("before");
    files.Add("entry", c.listed);
    files.Close();
    if (c.claimedFirst) {
      EXPECT_TRUE(files.ClaimInTurn(1)) << c.what;
    }
    if (c.released) files.Release(2);
    std::size_t asked = 0;
    const bool sized =
        files.SizeAhead(1, [&](const char* path, const Folder*, std::uint64_t& size) {
          EXPECT_EQ(std::string(path), "entry") << c.what;
          ++asked;
          size = c.found;
          return true;
        });
    EXPECT_EQ(sized, c.sized) << c.what;
    EXPECT_EQ(asked, c.sized ? 1u : 0u) << c.what;
    if (c.released) continue;
    const bool largeQueued = !c.claimedInTurn;
    EXPECT_EQ(files.IsLarge(1), largeQueued) << c.what;
    EXPECT_EQ(files.LargeFound(), largeQueued ? 1u : 0u) << c.what;
    EXPECT_EQ(files.ClaimInTurn(1), c.claimedInTurn) << c.what;
  }
}

// A reader whose turn comes while another thread sizes the entry waits for that size, then
// reads the entry in turn only where it is small: a large one is left to the queue, whose
// taker reads it. Were the claim to take the entry meanwhile, it would be read twice, or
// passed over by a reader that counts on a taker that never comes.
TEST(FileList, AClaimWaitsForTheEntryBeingSizedAndLeavesALargeOneToItsQueue) {
  const std::uint64_t large = FileList::kLargeFile;
  for (const std::uint64_t found : {large, large - 1}) {
    const bool isLarge = found == large;
    FileList files;
    files.Add("entry");
    files.Close();
    std::promise<void> sizingBegun;
    std::promise<void> sizeKnown;
    std::shared_future<void> latch = sizeKnown.get_future().share();
    std::thread sizer([&] {
      files.SizeAhead(0, [&](const std::string&, const Folder*, std::uint64_t& size) {
        sizingBegun.set_value();
        latch.wait();
        size = found;
        return true;
      });
    });
    sizingBegun.get_future().wait();
    std::atomic<bool> claimed{false};
    bool inTurn = false;
    std::thread reader([&] {
      inTurn = files.ClaimInTurn(0);
      claimed = true;
    });
    // A claim that did not wait would have come back long before.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(claimed) << "found " << found;
    sizeKnown.set_value();
    sizer.join();
    reader.join();
    EXPECT_EQ(inTurn, !isLarge) << "found " << found;
    std::vector<std::size_t> taken;
    for (std::size_t index; files.TakeLargest(index);) taken.push_back(index);
    EXPECT_EQ(taken, isLarge ? std::vector<std::size_t>{0} : std::vector<std::size_t>{})
        << "found " << found;
  }
}

}  // namespace
