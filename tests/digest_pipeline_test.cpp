// DigestFiles: every plan hands on the same digests, in list order, whatever the files do.
#include "pipeline/digest_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "digest/md5.h"
#include "fake_file_system.h"
#include "md5_kernel_sets.h"
#include "md5_references.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "read/file_digest.h"
#include "temp_tree.h"
#include "walk/walk.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kLanePiece = 128 * 1024;  // what a digest thread reads for a lane

using Digests = std::vector<std::pair<std::size_t, std::string>>;  // index, digest

// One thread, and 2 to 64 threads: more reading than hashing, budgets far below a piece per
// thread, every way of reading large files.
const DigestPlan kPlans[] = {
    {1, 1, 64 * kMiB},
    {2, 2, 0},
    {1, 2, kMiB, SeekMode::kOneLargeFile},
    {3, 3, 2 * kMiB, SeekMode::kManyFiles},
    {2, 8, 3 * kMiB},
    {8, 8, 64 * kMiB, SeekMode::kOneLargeFile},
    {4, 33, 1, SeekMode::kManyFiles},
    {64, 64, 1024 * kMiB},
    DefaultDigestPlan(),
};

std::string Describe(const DigestPlan& plan) {
  return std::to_string(plan.cores) + " cores, " + std::to_string(plan.readsInFlight) + " reads, " +
         std::to_string(plan.memoryBudget) + " bytes, seek mode " +
         std::to_string(static_cast<int>(plan.seeks));
}

std::string Md5Of(const std::string& bytes) {
  char text[kMd5HexLength + 1];
  Md5Hex(bytes.data(), static_cast<std::uint32_t>(bytes.size()), text);
  return text;
}

Digests Digest(const std::string& base, const std::vector<std::string>& files,
               const DigestPlan& plan, DigestStats* stats = nullptr,
               FileSystem& fileSystem = *MakeSystemFileSystem()) {
  Digests digests;
  const bool done = DigestFiles(
      fileSystem, base, files, plan,
      [&](std::size_t index, const char* digest) {
        digests.emplace_back(index, digest);
        return true;
      },
      stats);
  EXPECT_TRUE(done) << Describe(plan);
  return digests;
}

// Files of many sizes in a few folders: around the 64-byte block, the lanes' piece and the
// piece, with digests made elsewhere; enough small ones to fill several packs (or as many as
// asked), and some larger than a piece, which are read piece by piece.
class VariedTree {
 public:
  explicit VariedTree(int smallFiles = 300) {
    std::mt19937 random(20261220);
    std::vector<std::size_t> sizes = {
        0, 1, 55, 56, 63, 64, 65, kPieceSize - 1, kPieceSize, kPieceSize + 1, 3 * kPieceSize + 17,
        0};
    sizes.insert(sizes.end(), {kLanePiece - 1, kLanePiece, kLanePiece + 1});
    const std::size_t referenced = sizes.size();  // with digests made elsewhere
    for (int i = 0; i < smallFiles; ++i) sizes.push_back(random() % 9000);
    for (int i = 0; i < 12; ++i) sizes.push_back(random() % (300 * 1024));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
      if (i < referenced) {
        tree_.AddFile(name, ReferencePattern(sizes[i]));
        digests_[ApiName(name)] = ReferenceMd5(sizes[i]);
        continue;
      }
      std::string content(sizes[i], '\0');
      for (char& byte : content) byte = static_cast<char>(random());
      tree_.AddFile(name, content);
      digests_[ApiName(name)] = Md5Of(content);
    }
    files_ = WalkTree(*MakeSystemFileSystem(), tree_.ApiPath(), {});
  }

  const TempTree& Tree() const { return tree_; }
  const std::vector<std::string>& Files() const { return files_; }

  // What every plan must hand on: the listed files still there, with their digests.
  Digests Expected(const std::vector<std::string>& gone = {}) const {
    Digests expected;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (std::find(gone.begin(), gone.end(), files_[i]) == gone.end())
        expected.emplace_back(i, digests_.at(files_[i]));
    }
    return expected;
  }

  static std::string ApiName(std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
  }

 private:
  TempTree tree_;
  std::map<std::string, std::string> digests_;  // by relative path in backslash form
  std::vector<std::string> files_;
};

TEST(DigestFiles, EveryPlanHandsOnEveryDigestInListOrder) {
  const VariedTree tree;
  ASSERT_EQ(tree.Files().size(), 327u);
  for (const DigestPlan& plan : kPlans)
    EXPECT_EQ(Digest(tree.Tree().ApiPath(), tree.Files(), plan), tree.Expected()) << Describe(plan);
}

// A list longer than one of the chunks it holds its entries in: an entry is released only once
// its digest is handed on, so the sink still reads each path, as the run's does, past the
// chunk's end. A complete list, and one that a walk fills while it holds at most 1,000. Most
// entries are files gone since the walk, which the fake fails at once: a real open each would
// take a minute under Wine.
TEST(DigestFiles, AListLongerThanAChunkHandsOnEveryDigestWithItsPath) {
  TempTree tree;
  const std::string contents[] = {"", "a", "bc", std::string(70000, 'd'), "efg"};
  for (std::size_t i = 0; i < std::size(contents); ++i)
    tree.AddFile("f" + std::to_string(i), contents[i]);
  constexpr std::size_t kChunkEnd = FileList::kChunkSize;
  std::vector<std::string> paths;
  std::vector<std::tuple<std::size_t, std::string, std::string>> expected;  // index, path, digest
  for (std::size_t i = 0; i < kChunkEnd + 1000; ++i) {
    if (i % 50 != 0 && (i + 3 < kChunkEnd || i >= kChunkEnd + 3)) {
      paths.push_back("gone" + std::to_string(i));
      continue;
    }
    paths.push_back("f" + std::to_string(i % std::size(contents)));
    expected.emplace_back(i, paths.back(), Md5Of(contents[i % std::size(contents)]));
  }
  for (const DigestPlan& plan : {DigestPlan{1, 1, 64 * kMiB}, DigestPlan{2, 4, 64 * kMiB}}) {
    for (const std::size_t mostHeld : {FileList::kUnlimited, std::size_t{1000}}) {
      const bool complete = mostHeld == FileList::kUnlimited;
      std::unique_ptr<FileList> list =
          complete ? std::make_unique<FileList>(paths) : std::make_unique<FileList>(mostHeld);
      std::thread walk;
      if (!complete) {
        walk = std::thread([&] {
          for (const std::string& path : paths) list->Add(path);
          list->Close();
        });
      }
      FakeFileSystem fake;
      fake.AddFault({FakeFileSystem::Call::kOpenForReading, "gone", 1, FakeFileSystem::kAlways,
                     FileStatus::kMissing});
      std::vector<std::tuple<std::size_t, std::string, std::string>> handedOn;
      const bool done = DigestFiles(
          fake, tree.ApiPath(), *list, plan,
          [&](std::size_t index, const char* digest) {
            handedOn.emplace_back(index, (*list)[index], digest);
            return true;
          },
          [] { return true; });
      if (walk.joinable()) walk.join();
      EXPECT_TRUE(done) << Describe(plan);
      EXPECT_EQ(handedOn, expected) << Describe(plan) << (complete ? ", complete" : ", growing");
    }
  }
}

// Each kernel set the CPU runs, and the emulated ones, through plans that keep one file per
// lane, few lanes busy, and a budget so small that every lane reads the least a read may.
TEST(DigestFiles, EveryKernelSetHandsOnTheSameDigests) {
  const VariedTree tree;
  for (const TestedMd5Kernels& set : TestedMd5KernelSets()) {
    for (DigestPlan plan : {kPlans[0], kPlans[1], kPlans[6], kPlans[7], DefaultDigestPlan()}) {
      plan.kernels = set.kernels;
      EXPECT_EQ(Digest(tree.Tree().ApiPath(), tree.Files(), plan), tree.Expected())
          << set.name << ", " << Describe(plan);
    }
  }
}

// A few large files on as many cores, each on a thread of its own, and many small ones sharing
// the lanes of one core's threads: every digest, in list order.
TEST(DigestFiles, LargeFilesOnManyCoresAndSmallOnesOnOneHandOnEveryDigestInOrder) {
  TempTree tree;
  std::vector<std::string> large;
  for (int i = 0; i < 8; ++i) {
    large.push_back("large" + std::to_string(i));
    tree.AddFile(large.back(), std::string(3 * kPieceSize + i, static_cast<char>('a' + i)));
  }
  const Digests reference = Digest(tree.ApiPath(), large, {1, 1, kMiB});
  EXPECT_EQ(Digest(tree.ApiPath(), large, {8, 8, 64 * kMiB}), reference);

  const VariedTree varied;
  EXPECT_EQ(Digest(varied.Tree().ApiPath(), varied.Files(), {1, 16, 64 * kMiB}), varied.Expected());
}

// Files removed after the walk (among them the first, the largest and runs of neighbours), one
// held open for writing, and a folder where a file was: none gets a digest, and the files
// around them keep theirs.
TEST(DigestFiles, FilesThatCannotBeReadAreLeftOutByEveryPlan) {
  const VariedTree tree;
  const std::vector<std::string> vanished = {"d0/f0",  "d1/f1",   "d5/f5",  "d3/f10",
                                             "d4/f11", "d2/f100", "d6/f300"};
  for (const std::string& name : vanished) std::filesystem::remove(tree.Tree().Root() / name);
  std::filesystem::remove(tree.Tree().Root() / "d4/f4");
  tree.Tree().AddDirectory("d4/f4");
  const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
  std::unique_ptr<WritableFile> writer;
  ASSERT_EQ(fileSystem->CreateForWriting(tree.Tree().ApiPath("d6/f6"), writer), FileStatus::kOk);

  std::vector<std::string> unreadable = {"d4/f4", "d6/f6"};
  unreadable.insert(unreadable.end(), vanished.begin(), vanished.end());
  for (std::string& name : unreadable) name = VariedTree::ApiName(name);
  for (const DigestPlan& plan : kPlans) {
    EXPECT_EQ(Digest(tree.Tree().ApiPath(), tree.Files(), plan, nullptr, *fileSystem),
              tree.Expected(unreadable))
        << Describe(plan);
  }
}

// A large file shrinks while its pieces are read: it is read again, as it became, and the run
// goes on. The files are sparse: the first takes a fraction of a second to digest, long after
// another thread has opened the second, which takes seconds; the first one's digest reaching
// the sink shrinks the second. Both are large, so they are read at once only where large files
// may be. Windows' sharing rules keep others from shrinking a file that is being read: seen
// before any file is digested, which would take seconds for nothing.
TEST(DigestFiles, AFileThatShrinksWhileReadInPiecesIsReadAgain) {
  {
    TempTree tree;
    tree.AddFile("held", "held open");
    const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
    std::unique_ptr<ReadableFile> reader;
    ASSERT_EQ(fileSystem->OpenForReading(tree.ApiPath("held"), reader), FileStatus::kOk);
    std::error_code error;
    std::filesystem::resize_file(tree.Root() / "held", 4, error);
    if (error) GTEST_SKIP() << "a file cannot change while it is read";
  }
  constexpr std::size_t kFirstSize = 64 * kMiB;
  const std::string firstDigest = Md5Of(std::string(kFirstSize, '\0'));
  constexpr SeekMode kMany = SeekMode::kManyFiles;
  const DigestPlan plans[] = {
      {2, 2, 0, kMany}, {2, 2, kMiB, kMany}, {4, 4, kMiB, kMany}, {1, 8, 0, kMany}};
  for (const DigestPlan& plan : plans) {
    TempTree tree;
    tree.AddFile("a");
    std::filesystem::resize_file(tree.Root() / "a", kFirstSize);
    tree.AddFile("large");
    std::filesystem::resize_file(tree.Root() / "large", 2048 * kMiB);
    tree.AddFile("b", "after");
    std::error_code error;
    Digests digests;
    const bool done =
        DigestFiles(*MakeSystemFileSystem(), tree.ApiPath(), {"a", "large", "b"}, plan,
                    [&](std::size_t index, const char* digest) {
                      if (index == 0)
                        std::filesystem::resize_file(tree.Root() / "large", 10, error);
                      digests.emplace_back(index, digest);
                      return true;
                    });
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(done);
    EXPECT_EQ(digests,
              (Digests{{0, firstDigest}, {1, Md5Of(std::string(10, '\0'))}, {2, Md5Of("after")}}))
        << Describe(plan);
  }
}

// Where seeks cost, large files are read one at a time while small ones go on around them.
TEST(DigestFiles, OneLargeFileModeNeverReadsTwoLargeFilesAtOnce) {
  TempTree tree;
  std::vector<std::string> files;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "f" + std::to_string(i);
    tree.AddFile(name, std::string(i % 3 == 0 ? 3 * kPieceSize + i : 5000 + i, 'a' + i % 26));
    files.push_back(name);
  }
  const DigestPlan oneAtATime = {4, 12, 64 * kMiB, SeekMode::kOneLargeFile};
  DigestStats stats;
  const Digests reference = Digest(tree.ApiPath(), files, {1, 1, kMiB});
  for (int round = 0; round < 5; ++round) {
    // The file system counts the large files between their first read and their closing,
    // whatever the gate believes.
    FakeFileSystem fake;
    EXPECT_EQ(Digest(tree.ApiPath(), files, oneAtATime, &stats, fake), reference);
    EXPECT_EQ(stats.mostLargeAtOnce, 1u);
    EXPECT_EQ(fake.MostLargeBeingRead(), 1u);
  }
  // With many in flight the same files do overlap, or the check above would prove nothing.
  std::size_t mostInManyMode = 0;
  for (int round = 0; round < 20 && mostInManyMode < 2; ++round) {
    EXPECT_EQ(Digest(tree.ApiPath(), files, {4, 12, 64 * kMiB, SeekMode::kManyFiles}, &stats),
              reference);
    mostInManyMode = std::max(mostInManyMode, stats.mostLargeAtOnce);
  }
  EXPECT_GE(mostInManyMode, 2u);
}

// A large file is read through its thread's share of the budget, never more, and the threads
// together stay within the budget.
TEST(DigestFiles, OneFileHoldsAtMostItsThreadsShareOfTheBudget) {
  TempTree tree;
  tree.AddFile("large", std::string(9 * kPieceSize + 5, 'x'));
  tree.AddFile("small", "y");
  const struct {
    DigestPlan plan;
    std::size_t mostPerFile;
  } cases[] = {
      {{2, 2, 64 * kMiB}, kPieceSize},
      {{2, 2, kMiB}, kMiB / 2},
      {{4, 4, 256 * 1024}, 128 * 1024},
      {{1, 16, 200 * 1024}, 100 * 1024},
  };
  for (const auto& c : cases) {
    DigestStats stats;
    ASSERT_EQ(Digest(tree.ApiPath(), {"large", "small"}, c.plan, &stats).size(), 2u);
    if (stats.threads < 2) GTEST_SKIP() << "no threads to be had: " << stats.threads;
    EXPECT_LE(stats.mostBytesPerFile, c.mostPerFile) << Describe(c.plan);
    EXPECT_LE(stats.bytesHeld, c.plan.memoryBudget) << Describe(c.plan);
  }
}

// The threads that hash follow the CPUs the process may run on, not the machine's count.
TEST(DefaultDigestPlan, HashesOnTheCoresTheProcessMayRunOn) {
  std::uint64_t process = 0;
  ASSERT_TRUE(GetProcessorMask(process));
  const unsigned allowed = static_cast<unsigned>(std::bitset<sizeof process * 8>(process).count());
  EXPECT_EQ(DefaultDigestPlan().cores, std::min(allowed, 64u));
  EXPECT_GE(DefaultDigestPlan().readsInFlight, DefaultDigestPlan().cores);

  const std::uint64_t lowest = process & (~process + 1);
  if (process == lowest || !SetProcessorMask(lowest))
    GTEST_SKIP() << "the process cannot be held to one CPU here";
  const DigestPlan onOneCore = DefaultDigestPlan();
  SetProcessorMask(process);
  EXPECT_EQ(onOneCore.cores, 1u);
  EXPECT_GT(onOneCore.readsInFlight, 1u) << "reads still keep the storage busy";
}

TEST(DigestFiles, AListOfNothingReadableHandsOnNothing) {
  const TempTree tree;
  const std::vector<std::vector<std::string>> lists = {{}, {"missing"}, {"a", "b", "c"}};
  for (const DigestPlan& plan : kPlans) {
    for (const auto& list : lists)
      EXPECT_TRUE(Digest(tree.ApiPath(), list, plan).empty()) << Describe(plan);
  }
}

// The writer failing part-way, as when the disk fills: nothing more is handed on, and the
// threads end.
TEST(DigestFiles, StopsAtTheFirstDigestTheSinkRefuses) {
  const VariedTree tree;
  const Digests expected = tree.Expected();
  for (const DigestPlan& plan : kPlans) {
    for (const std::size_t refused : {std::size_t{0}, std::size_t{1}, std::size_t{150}}) {
      Digests digests;
      const bool done = DigestFiles(*MakeSystemFileSystem(), tree.Tree().ApiPath(), tree.Files(),
                                    plan, [&](std::size_t index, const char* digest) {
                                      digests.emplace_back(index, digest);
                                      return digests.size() <= refused;
                                    });
      EXPECT_FALSE(done) << Describe(plan);
      EXPECT_EQ(digests, Digests(expected.begin(), expected.begin() + refused + 1))
          << Describe(plan) << ", refusing digest " << refused;
    }
  }
}

// The system's file system, noting the order in which files are opened for reading.
class OpenOrder : public FileSystem {
 public:
  OpenOrder() = default;
  // Each open of a file whose name begins with slowPrefix takes slowOpen longer: a thread busy
  // with such files cannot get through many of them before a thread started with it, or one
  // the system set aside a moment, opens what it claimed.
  OpenOrder(std::string slowPrefix, std::chrono::milliseconds slowOpen)
      : slowPrefix_(std::move(slowPrefix)), slowOpen_(slowOpen) {}

  FileStatus ListFolder(const std::string& path, bool withSizes,
                        std::unique_ptr<FolderListing>& listing) override {
    return system_->ListFolder(path, withSizes, listing);
  }
  FileStatus ListOutOfReach(const std::string& path, const std::vector<std::string>& names,
                            std::unique_ptr<FolderListing>& listing) override {
    return system_->ListOutOfReach(path, names, listing);
  }
  FileStatus ListFolderAt(const Folder* in, const std::string& name, Links links, bool withSizes,
                          std::unique_ptr<FolderListing>& listing) override {
    return system_->ListFolderAt(in, name, links, withSizes, listing);
  }
  FileStatus OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) override {
    Note(path.substr(path.find_last_of('\\') + 1));
    return system_->OpenForReading(path, file);
  }
  FileStatus OpenForReadingAt(const Folder& in, const char* name,
                              std::unique_ptr<ReadableFile>& file) override {
    Note(name);
    return system_->OpenForReadingAt(in, name, file);
  }
  FileStatus SizeAt(const Folder& in, const char* name, std::uint64_t& size) override {
    return system_->SizeAt(in, name, size);
  }
  FileStatus OpenForReadingShared(const std::string& path,
                                  std::unique_ptr<ReadableFile>& file) override {
    return system_->OpenForReadingShared(path, file);
  }
  FileStatus CreateForWriting(const std::string& path,
                              std::unique_ptr<WritableFile>& file) override {
    return system_->CreateForWriting(path, file);
  }
  FileStatus IdentityOf(const std::string& path, FileIdentity& identity) override {
    return system_->IdentityOf(path, identity);
  }
  FileStatus IndexOf(const std::string& path, std::uint64_t& index) override {
    return system_->IndexOf(path, index);
  }
  bool ListsMountsAsFolders() const override { return system_->ListsMountsAsFolders(); }
  bool DeviceSeeks(const std::string& path) override { return system_->DeviceSeeks(path); }
  std::size_t OpenFileAllowance() const override { return system_->OpenFileAllowance(); }

  std::vector<std::string> Opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }

 private:
  void Note(std::string name) {
    if (!slowPrefix_.empty() && name.rfind(slowPrefix_, 0) == 0)
      std::this_thread::sleep_for(slowOpen_);
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(std::move(name));
  }

  const std::string slowPrefix_;
  const std::chrono::milliseconds slowOpen_{0};
  const std::unique_ptr<FileSystem> system_ = MakeSystemFileSystem();
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// The list as a walk fills it, on a thread of its own, with the sizes it says: a size only
// orders the work, so any size may be claimed for any file.
Digests DigestGrowing(const std::string& base, const std::vector<std::string>& files,
                      const std::vector<std::uint64_t>& sizes, std::size_t mostHeld,
                      const DigestPlan& plan, FileSystem& fileSystem) {
  FileList list(mostHeld);
  std::thread walk([&] {
    for (std::size_t i = 0; i < files.size(); ++i) list.Add(files[i], sizes[i]);
    list.Close();
  });
  Digests digests;
  const bool done = DigestFiles(
      fileSystem, base, list, plan,
      [&](std::size_t index, const char* digest) {
        digests.emplace_back(index, digest);
        return true;
      },
      [] { return true; });
  walk.join();
  EXPECT_TRUE(done) << Describe(plan);
  EXPECT_LE(list.MostHeld(), mostHeld);
  return digests;
}

// Files said to be large, of unknown size, or smaller or larger than they are, in a list that
// holds from one entry to all: every plan hands on the same digests in list order. Each file is
// digested up to the size it has when opened, whatever the walk said. A list that holds one or
// five entries has no more in flight, and each entry waits for room: there, a tree of fewer
// small files shows the same in fewer waits.
TEST(DigestFiles, LargeFilesTakenFirstAndReleasedEntriesLoseNoDigestAndKeepTheOrder) {
  const VariedTree tree;
  const VariedTree fewer(24);
  const auto said = [](const VariedTree& varied) {
    std::vector<std::uint64_t> sizes;
    for (std::size_t i = 0; i < varied.Files().size(); ++i) {
      const std::uint64_t kinds[] = {FileList::kLargeFile + i, kSizeUnknown, 0, 1ull << 40, 4096};
      sizes.push_back(kinds[i % 5]);
    }
    return sizes;
  };
  for (const DigestPlan& plan : kPlans) {
    for (const std::size_t mostHeld : {std::size_t{1}, std::size_t{5}, FileList::kUnlimited}) {
      const VariedTree& used = mostHeld == FileList::kUnlimited ? tree : fewer;
      EXPECT_EQ(DigestGrowing(used.Tree().ApiPath(), used.Files(), said(used), mostHeld, plan,
                              *MakeSystemFileSystem()),
                used.Expected())
          << Describe(plan) << ", holding " << mostHeld;
    }
  }
}

// Where to find, in the order files were opened, the large ones: their names and places.
void FindLarge(const std::vector<std::string>& opened, std::vector<std::string>& large,
               std::vector<std::size_t>& at) {
  for (std::size_t i = 0; i < opened.size(); ++i) {
    if (opened[i].rfind("large", 0) != 0) continue;
    large.push_back(opened[i]);
    at.push_back(i);
  }
}

// Large files listed last are opened before most of the small files listed ahead of them, the
// largest first: with two threads on two cores, one thread digests them alone, one after the
// other; with eight threads on one core they go first into the lanes.
TEST(DigestFiles, TheLargestFilesTheListKnowsStartFirst) {
  TempTree tree;
  std::vector<std::string> files;
  std::vector<std::uint64_t> sizes;
  for (int i = 0; i < 200; ++i) {
    files.push_back("small" + std::to_string(i));
    sizes.push_back(100);
  }
  for (const int megabytes : {5, 9, 7}) {
    files.push_back("large" + std::to_string(megabytes));
    sizes.push_back(megabytes * kMiB);
  }
  for (const std::string& file : files) tree.AddFile(file, file);
  // Many files at once whatever the device says: on a loaded machine that says it rotates, slow
  // reads would make the large files wait for one another.
  constexpr SeekMode kMany = SeekMode::kManyFiles;
  for (const DigestPlan& plan :
       {DigestPlan{2, 2, 64 * kMiB, kMany}, DigestPlan{1, 8, 64 * kMiB, kMany}}) {
    FileList list;  // complete before the digests start: every large file is known
    for (std::size_t i = 0; i < files.size(); ++i) list.Add(files[i], sizes[i]);
    list.Close();
    // Where claims are right, the large files are opened while the small files are still
    // being opened, however the threads are scheduled.
    OpenOrder fileSystem("small", std::chrono::milliseconds(2));
    DigestStats stats;
    EXPECT_TRUE(DigestFiles(
        fileSystem, tree.ApiPath(), list, plan, [](std::size_t, const char*) { return true; },
        [] { return true; }, &stats));
    // A system out of threads (a loaded machine's process limit) digests in list order.
    if (stats.threads < 2) GTEST_SKIP() << "no threads to be had: " << stats.threads;
    std::vector<std::string> large;
    std::vector<std::size_t> at;
    FindLarge(fileSystem.Opened(), large, at);
    ASSERT_EQ(at.size(), 3u);
    if (plan.cores == 2) {  // one thread on large files, the other goes on with the small ones
      EXPECT_EQ(large, (std::vector<std::string>{"large9", "large7", "large5"}));
      EXPECT_LT(at.front(), 50u) << Describe(plan) << ": opened after " << at.front() << " files";
    } else {  // several threads open them at once
      std::sort(large.begin(), large.end());
      EXPECT_EQ(large, (std::vector<std::string>{"large5", "large7", "large9"}));
      EXPECT_LT(at.back(), 50u) << Describe(plan) << ": opened after " << at.back() << " files";
    }
  }
}

// Listed without sizes, in a folder held open, as on POSIX: the threads size the files ahead
// of their turn, so that large files listed late still start before most of the small ones.
// Past the first few hundred small files only every 16th is sized: the large ones are there.
TEST(DigestFiles, LargeFilesListedWithoutASizeAreFoundAheadOfTheirTurn) {
  {
    TempTree probe;
    probe.AddFile("file");
    const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
    std::unique_ptr<FolderListing> listing;
    ASSERT_EQ(fileSystem->ListFolderAt(nullptr, probe.ApiPath(), Links::kFollow, false, listing),
              FileStatus::kOk);
    std::unique_ptr<Folder> folder;
    ASSERT_EQ(listing->Keep(folder), FileStatus::kOk);
    std::uint64_t size = 0;
    if (fileSystem->SizeAt(*folder, "file", size) != FileStatus::kOk)
      GTEST_SKIP() << "this system's listings tell the sizes";
  }
  TempTree tree;
  std::vector<std::string> files;
  constexpr std::size_t kFirstLarge = 1008;  // a multiple of 16
  for (std::size_t i = 0, megabytes = 5; i < kFirstLarge + 48; ++i) {
    if (i >= kFirstLarge && i % 16 == 0) {
      files.push_back("large" + std::to_string(i));
      tree.AddFile(files.back(), std::string(megabytes++ * kMiB, 'l'));
    } else {
      files.push_back("small" + std::to_string(i));
      tree.AddFile(files.back(), files.back());
    }
  }
  constexpr SeekMode kMany = SeekMode::kManyFiles;
  for (const DigestPlan& plan :
       {DigestPlan{2, 2, 64 * kMiB, kMany}, DigestPlan{1, 8, 64 * kMiB, kMany}}) {
    OpenOrder fileSystem;
    std::unique_ptr<FolderListing> listing;
    ASSERT_EQ(fileSystem.ListFolderAt(nullptr, tree.ApiPath(), Links::kFollow, false, listing),
              FileStatus::kOk);
    std::unique_ptr<Folder> kept;
    ASSERT_EQ(listing->Keep(kept), FileStatus::kOk);
    const std::shared_ptr<const Folder> folder(std::move(kept));
    FileList list;
    list.FolderDone(list.HoldFolder(folder));
    for (const std::string& file : files) list.Add(file, kSizeUnknown, folder.get());
    list.Close();
    DigestStats stats;
    EXPECT_TRUE(DigestFiles(
        fileSystem, tree.ApiPath(), list, plan, [](std::size_t, const char*) { return true; },
        [] { return true; }, &stats));
    if (stats.threads < 2) GTEST_SKIP() << "no threads to be had: " << stats.threads;
    std::vector<std::string> large;
    std::vector<std::size_t> at;
    FindLarge(fileSystem.Opened(), large, at);
    ASSERT_EQ(at.size(), 3u);
    // When the others follow depends on the threads' pace (how many take large files at once
    // is for the test above); in list order, the first would come after the small files.
    EXPECT_LT(at.front(), kFirstLarge / 2)
        << Describe(plan) << ": opened after " << at.front() << " files";
  }
}

// While the next digest is not there (here: the walk has not found the next file), the writer
// is told to write what it holds: the line of a file found reaches the disk before the walk
// goes on.
TEST(DigestFiles, TheWriterIsToldWheneverTheNextDigestIsNotReady) {
  const VariedTree tree;
  for (const DigestPlan& plan : kPlans) {
    FileList list;
    std::atomic<bool> handedOn{false};
    std::atomic<bool> pausedAfter{false};
    std::thread walk([&] {
      list.Add(tree.Files()[0]);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!pausedAfter.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (std::size_t i = 1; i < tree.Files().size(); ++i) list.Add(tree.Files()[i]);
      list.Close();
    });
    Digests digests;
    const bool done = DigestFiles(
        *MakeSystemFileSystem(), tree.Tree().ApiPath(), list, plan,
        [&](std::size_t index, const char* digest) {
          digests.emplace_back(index, digest);
          handedOn = true;
          return true;
        },
        [&] {
          if (handedOn.load()) pausedAfter = true;
          return true;
        });
    walk.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(pausedAfter.load()) << Describe(plan);
    EXPECT_EQ(digests, tree.Expected()) << Describe(plan);
  }
}

// A pause that fails, as a write of the lines held: the digesting stops, failed.
TEST(DigestFiles, StopsWhenThePauseFails) {
  const VariedTree tree;
  for (const DigestPlan& plan : kPlans) {
    FileList list(tree.Files());
    const bool done = DigestFiles(
        *MakeSystemFileSystem(), tree.Tree().ApiPath(), list, plan,
        [](std::size_t, const char*) { return true; }, [] { return false; });
    EXPECT_FALSE(done) << Describe(plan);
  }
}

}  // namespace
