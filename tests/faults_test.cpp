// Runs over a file system that fails, runs out of descriptors or waits: a limit never costs a
// line, a failure ends the run with every line before it whole, a slow walk loses nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/run.h"
#include "commands/tree_check.h"
#include "digest/md5.h"
#include "digest/md5_kernels.h"
#include "fake_file_system.h"
#include "format/manifest_format.h"
#include "md5_references.h"
#include "pipeline/digest_pipeline.h"
#include "pipeline/file_list.h"
#include "platform/retry.h"
#include "read/large_file_gate.h"
#include "temp_tree.h"
#include "walk/walk.h"

namespace {

using Call = FakeFileSystem::Call;
using Effect = FakeFileSystem::Effect;
using Fault = FakeFileSystem::Fault;
constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kAlways = FakeFileSystem::kAlways;

// One thread; a few threads sharing one core; threads past the cores; the default.
const DigestPlan kPlans[] = {
    {1, 1, 64 * kMiB}, {1, 4, 8 * kMiB}, {2, 16, 64 * kMiB}, DefaultDigestPlan()};

// A run that hangs cannot be stopped: the test process ends at once with a message, instead of
// waiting for CTest's timeout.
template <typename Call>
auto WithinDeadline(const char* what, Call call) {
  auto result = std::async(std::launch::async, call);
  if (result.wait_for(std::chrono::minutes(3)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not finish: it hangs\n", what);
    std::fflush(stderr);
    std::_Exit(1);
  }
  return result.get();
}

// folders folders of files files each, of 0 to 3,000 bytes.
void AddFolders(const TempTree& tree, int folders, int files, unsigned seed = 17) {
  std::mt19937 random(seed);
  for (int folder = 0; folder < folders; ++folder) {
    for (int file = 0; file < files; ++file) {
      std::string content(random() % 3000, '\0');
      for (char& byte : content) byte = static_cast<char>(random());
      tree.AddFile("d" + std::to_string(folder) + "/f" + std::to_string(file), content);
    }
  }
}

std::string ManifestIn(const TempTree& tree) {
  std::ifstream manifest(tree.Root() / "updates2.mft", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(manifest), {});
}

// The manifest a run on the system's own file system writes, on one thread.
std::string Reference(const TempTree& tree) {
  EXPECT_TRUE(ManifestRun(*MakeSystemFileSystem(), tree.ApiPath(), {1, 1, 64 * kMiB}));
  return ManifestIn(tree);
}

std::size_t Lines(const std::string& manifest) {
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = manifest.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  return lines;
}

std::string Describe(const DigestPlan& plan) {
  return std::to_string(plan.cores) + " cores, " + std::to_string(plan.readsInFlight) + " reads";
}

// The system's own file system, which reads first pieces in batches where it can (Linux's
// io_uring), lists what the fake, one file at a time, lists: files at the edges of a lane's
// piece and of the pieces after it, empty ones, large ones, in folders of many files.
TEST(Faults, TheSystemsBatchesListWhatOneFileAtATimeLists) {
  TempTree tree;
  const std::uint32_t lane = 128 * 1024;
  const std::size_t sizes[] = {0,        1,        63,          64,       4095,
                               4096,     lane - 1, lane,        lane + 1, 2 * lane + 7,
                               kMiB + 3, 5 * kMiB, 5 * kMiB + 1};
  std::mt19937 random(5);
  for (int folder = 0; folder < 4; ++folder) {
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      std::string content(sizes[i], '\0');
      for (char& byte : content) byte = static_cast<char>(random());
      tree.AddFile("d" + std::to_string(folder) + "/s" + std::to_string(i), content);
    }
  }
  AddFolders(tree, 2, 60, 3);
  FakeFileSystem fake;
  ASSERT_TRUE(ManifestRun(fake, tree.ApiPath(), DefaultDigestPlan()));
  const std::string oneAtATime = ManifestIn(tree);
  ASSERT_EQ(Lines(oneAtATime), 4 * std::size(sizes) + 2 * 60);
  for (const DigestPlan& plan : kPlans) {
    ASSERT_TRUE(ManifestRun(*MakeSystemFileSystem(), tree.ApiPath(), plan)) << Describe(plan);
    EXPECT_EQ(ManifestIn(tree), oneAtATime) << Describe(plan);
  }
}

// Out of descriptors, handles or memory for now, at any call, or held to fewer descriptors
// than the system says: the run waits and tries again, and its manifest is the one of a run
// without trouble.
TEST(Faults, TryAgainNeverCostsALine) {
  TempTree tree;
  AddFolders(tree, 6, 40);
  tree.AddFile("d2/sub/deep", ReferencePattern(128 * 1024 + 1));
  const std::string reference = Reference(tree);
  ASSERT_EQ(Lines(reference), 6u * 40 + 1);
  EXPECT_NE(reference.find("d2/sub/deep\x01" + ReferenceMd5(128 * 1024 + 1)), std::string::npos);
  const FileStatus again = FileStatus::kTryAgain;
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    std::size_t allowance;  // 0: what the system says
    std::size_t limit;      // kAlways: none
  };
  const std::vector<Case> cases = {
      {"the first three opens", {{Call::kOpenForReading, "", 1, 3, again}}, 0, kAlways},
      {"one file's opens", {{Call::kOpenForReading, "d3\\f7", 1, 50, again}}, 0, kAlways},
      {"a folder's listing", {{Call::kListFolder, "d1", 1, 5, again}}, 0, kAlways},
      {"a listing half-way", {{Call::kNextEntry, "d4", 20, 2, again}}, 0, kAlways},
      {"the base's listing half-way", {{Call::kNextEntry, "", 3, 1, again}}, 0, kAlways},
      {"the manifest's creation", {{Call::kCreateForWriting, "", 1, 4, again}}, 0, kAlways},
      {"a small file's reads", {{Call::kRead, "d2\\f1", 1, 3, again}}, 0, kAlways},
      {"every third read",
       {{Call::kRead, "", 3, 1, again}, {Call::kRead, "", 6, 1, again}},
       0,
       kAlways},
      {"a large file's second read", {{Call::kRead, "large", 2, 4, again}}, 0, kAlways},
      {"a large file's looks", {{Call::kSize, "large", 1, 3, again}}, 0, kAlways},
      {"a descriptor limit of 5", {}, 0, 5},
      {"a descriptor limit of 12", {}, 0, 12},
      {"an allowance of 6", {}, 6, kAlways},
      {"an allowance of 40 and a limit of 20", {}, 40, 20},
  };
  for (const auto& c : cases) {
    for (const DigestPlan& plan : kPlans) {
      FakeFileSystem fake;
      for (const Fault& fault : c.faults) fake.AddFault(fault);
      if (c.allowance != 0) fake.SetOpenFileAllowance(c.allowance);
      fake.LimitOpenFiles(c.limit);
      EXPECT_TRUE(ManifestRun(fake, tree.ApiPath(), plan)) << c.what << ", " << Describe(plan);
      EXPECT_EQ(ManifestIn(tree), reference) << c.what << ", " << Describe(plan);
      if (c.allowance != 0) {
        EXPECT_LE(fake.MostOpen(), c.allowance) << c.what;
      }
    }
  }
}

// A try-again that never ends (an open refused with ENFILE every time, a folder whose listing
// never gets memory): the run waits while the rest of it moves, then, once nothing has moved
// for the file system's patience, ends with a failure and whole lines, never hanging. It ends
// within a few patiences, not one per thread: the files closed as one thread gives up are no
// progress for the others, which stop.
TEST(Faults, ATryAgainThatNeverEndsFailsTheRunOnceNothingMoves) {
  TempTree tree;
  AddFolders(tree, 3, 20);
  const std::string reference = Reference(tree);
  const FileStatus again = FileStatus::kTryAgain;
  const struct {
    const char* what;
    Fault fault;
  } cases[] = {
      {"one file's open", {Call::kOpenForReading, "d1\\f3", 1, kAlways, again}},
      {"a folder's listing", {Call::kListFolder, "d2", 1, kAlways, again}},
      {"a listing half-way, every time", {Call::kNextEntry, "d0", 4, kAlways, again}},
      {"the manifest's creation", {Call::kCreateForWriting, "", 1, kAlways, again}},
      {"one file's reads", {Call::kRead, "d1\\f3", 1, kAlways, again}},
      {"every read from the fifth on", {Call::kRead, "", 5, kAlways, again}},
  };
  for (const auto& c : cases) {
    for (const DigestPlan& plan : kPlans) {
      FakeFileSystem fake;
      fake.SetPatience(std::chrono::milliseconds(200));
      fake.AddFault(c.fault);
      bool ran = true;
      const auto began = std::chrono::steady_clock::now();
      WithinDeadline(c.what, [&] {
        try {
          ran = ManifestRun(fake, tree.ApiPath(), plan);
        } catch (const NoProgress&) {
          ran = false;  // before the manifest was had: the program's own catch ends it
        }
        return ran;
      });
      EXPECT_FALSE(ran) << c.what << ", " << Describe(plan);
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2))
          << c.what << ", " << Describe(plan);
      const std::string written = ManifestIn(tree);
      EXPECT_EQ(written, reference.substr(0, written.size())) << c.what << ", " << Describe(plan);
      EXPECT_TRUE(written.empty() || written.substr(written.size() - 2) == "\r\n") << c.what;
    }
  }
}

// A listing's calls failing, once or always, on the base, on a subfolder, and on the look that
// tells what an entry is (a link's kind, whether a file is the manifest): a failure that may
// pass is asked again and costs no line; a subfolder the user may not list is left out; any
// other failure ends mftgen's run with status 2, its lines whole, and mftcheck names the folder
// it could not list. Never a part of the tree dropped with the run a success.
TEST(Faults, AListingThatFailsIsListedAgainLeftOutOrFailsTheRun) {
  TempTree tree;
  for (const char* path :
       {"a.txt", "sub/b.txt", "sub/c.txt", "sub/inner/d.txt", "link/e.txt", "link/f.txt", "z.txt"})
    tree.AddFile(path, path);
  const std::string reference = Reference(tree);
  ASSERT_EQ(Lines(reference), 7u);
  Manifest manifest;
  std::string message;
  ASSERT_TRUE(
      ReadManifest(*MakeSystemFileSystem(), tree.ApiPath("updates2.mft"), manifest, message));
  enum class Outcome { kListed, kLeftOut, kRunFails };
  const FileStatus again = FileStatus::kTryAgain, failed = FileStatus::kFailed,
                   denied = FileStatus::kDenied, missing = FileStatus::kMissing;
  const struct {
    Fault fault;
    Outcome outcome;
    const char* unlisted;  // what mftcheck names, "" for nothing
  } cases[] = {
      // The base: its listing opened, then its first entries.
      {{Call::kListFolder, "", 1, 1, again}, Outcome::kListed, ""},
      {{Call::kListFolder, "", 1, 1, denied}, Outcome::kRunFails, "./"},
      {{Call::kListFolder, "", 1, 1, failed}, Outcome::kRunFails, "./"},
      {{Call::kListFolder, "", 1, 1, missing}, Outcome::kRunFails, "./"},
      {{Call::kNextEntry, "", 2, 1, again}, Outcome::kListed, ""},
      {{Call::kNextEntry, "", 2, 1, failed}, Outcome::kRunFails, "./"},
      // A subfolder.
      {{Call::kListFolder, "sub", 1, 1, again}, Outcome::kListed, ""},
      {{Call::kListFolder, "sub", 1, kAlways, denied}, Outcome::kLeftOut, "sub/"},
      {{Call::kListFolder, "sub", 1, kAlways, failed}, Outcome::kRunFails, "sub/"},
      {{Call::kNextEntry, "sub", 2, 1, again}, Outcome::kListed, ""},
      {{Call::kNextEntry, "sub", 2, kAlways, failed}, Outcome::kRunFails, "sub/"},
      // A look at an entry.
      {{Call::kExamine, "link", 1, 1, again}, Outcome::kListed, ""},
      {{Call::kExamine, "link", 1, 3, again}, Outcome::kListed, ""},
      {{Call::kExamine, "link", 1, kAlways, again}, Outcome::kRunFails, ""},
      {{Call::kExamine, "link", 1, 1, failed}, Outcome::kRunFails, "link/"},
      {{Call::kExamine, "link", 1, 1, denied}, Outcome::kLeftOut, "link/"},
      {{Call::kExamine, "updates2.mft", 1, kAlways, failed}, Outcome::kListed, ""},
  };
  for (const auto& c : cases) {
    const Fault& fault = c.fault;
    std::ostringstream what;
    what << "call " << static_cast<int>(fault.call) << " on '" << fault.pathPart << "' from "
         << fault.from << (fault.times == 1 ? " once" : " on") << ", status "
         << static_cast<int>(fault.status);
    const std::string part = fault.pathPart;
    std::string kept;  // the reference's lines of the files left out alone
    for (std::size_t at = 0; at < reference.size();) {
      const std::size_t end = reference.find("\r\n", at) + 2;
      const std::string line = reference.substr(at, end - at);
      if (c.outcome != Outcome::kLeftOut || line.compare(0, part.size() + 1, part + "/") != 0)
        kept += line;
      at = end;
    }
    FakeFileSystem fake;
    fake.SetPatience(std::chrono::milliseconds(200));
    fake.AddFault(fault);
    const bool ran = WithinDeadline(what.str().c_str(), [&] {
      try {
        return ManifestRun(fake, tree.ApiPath(), {1, 1, 64 * kMiB});
      } catch (const NoProgress&) {
        return false;
      }
    });
    const std::string written = ManifestIn(tree);
    if (c.outcome == Outcome::kRunFails) {
      EXPECT_FALSE(ran) << what.str();
      for (std::size_t at = 0; at < written.size();) {
        const std::size_t end = written.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << what.str() << ": a line cut short";
        EXPECT_NE(reference.find(written.substr(at, end + 2 - at)), std::string::npos)
            << what.str();
        at = end + 2;
      }
    } else {
      EXPECT_TRUE(ran) << what.str();
      EXPECT_EQ(written, kept) << what.str();
    }

    FakeFileSystem checked;
    checked.SetPatience(std::chrono::milliseconds(200));
    checked.AddFault(fault);
    std::set<std::string> unlisted;
    bool checkFailed = false;
    WithinDeadline(what.str().c_str(), [&] {
      try {
        CheckTree(
            checked, tree.ApiPath(), manifest, {1, 1, 64 * kMiB},
            [&](Difference difference, const std::string& path) {
              if (difference == Difference::kUnlisted) unlisted.insert(path);
            },
            {}, checkFailed);
      } catch (const NoProgress&) {
        checkFailed = true;
      }
      return true;
    });
    EXPECT_EQ(unlisted,
              *c.unlisted == '\0' ? std::set<std::string>{} : std::set<std::string>{c.unlisted})
        << what.str();
  }
}

// The tree moved as a whole while the walk is half-way: the base is held, and every file and
// folder is opened relative to a folder held, the base at least, so every line is written,
// however few folders the descriptors let the walk hold besides; the run fails all the same,
// its manifest no longer where the tree's users look.
TEST(Faults, ATreeMovedDuringTheRunIsListedWhole) {
  TempTree tree;
  AddFolders(tree, 8, 20);
  tree.AddFile("d3/sub/deeper/leaf", "leaf");
  const std::string reference = Reference(tree);
  {
    // A folder held by a handle keeps no path where it was opened in another: elsewhere
    // folders are their paths, which a move leads nowhere.
    const std::unique_ptr<FileSystem> system = MakeSystemFileSystem();
    std::unique_ptr<FolderListing> listing;
    std::unique_ptr<Folder> base, below;
    ASSERT_EQ(system->ListFolderAt(nullptr, tree.ApiPath(), Links::kFollow, false, listing),
              FileStatus::kOk);
    ASSERT_EQ(listing->Keep(base), FileStatus::kOk);
    ASSERT_EQ(system->ListFolderAt(base.get(), "d0", Links::kFollow, false, listing),
              FileStatus::kOk);
    ASSERT_EQ(listing->Keep(below), FileStatus::kOk);
    if (!below->Path().empty()) GTEST_SKIP() << "this system's folders are their paths";
  }
  const std::filesystem::path moved = tree.Root().string() + "-moved";
  for (const std::size_t allowance : {std::size_t{0}, std::size_t{4}, std::size_t{12}}) {
    FakeFileSystem fake;
    if (allowance != 0) fake.SetOpenFileAllowance(allowance);
    fake.PauseListing("d3", 5);
    auto run = std::async(std::launch::async, [&] {
      return ManifestRun(fake, tree.ApiPath(), {2, 8, 64 * kMiB});
    });
    fake.WaitUntilPaused();
    std::filesystem::rename(tree.Root(), moved);
    fake.Resume();
    const bool ran = WithinDeadline("a moved tree's run", [&] { return run.get(); });
    std::filesystem::rename(moved, tree.Root());
    // The manifest's name no longer leads to the file written, which fails the run; every line
    // is in it all the same.
    EXPECT_FALSE(ran) << "allowance " << allowance;
    EXPECT_EQ(ManifestIn(tree), reference) << "allowance " << allowance;
  }
}

// Only a file that is missing, denied, not a regular file, or fails to read whole, gets no line;
// a folder that cannot be listed for such a reason contributes nothing. The run goes on; where
// the file was opened and then could not be read (a read or a look at it failed, or it changed
// on every try), it ends with a failure all the same: the manifest is short of the tree.
TEST(Faults, OnlyAFileThatCannotBeReadGoesWithoutALine) {
  TempTree tree;
  AddFolders(tree, 3, 5);
  tree.AddFile("large", std::string(3 * kMiB + 5, 'L'));
  const std::string reference = Reference(tree);
  const Effect kShort = Effect::kComeShort;
  struct Case {
    Fault fault;
    std::vector<std::string> lost;
    bool whole;  // the run ends well
  };
  const std::vector<Case> cases = {
      {{Call::kOpenForReading, "d1\\f2", 1, kAlways, FileStatus::kMissing}, {"d1/f2"}, true},
      {{Call::kOpenForReading, "d1\\f2", 1, kAlways, FileStatus::kDenied}, {"d1/f2"}, true},
      {{Call::kOpenForReading, "d0\\f0", 1, kAlways, FileStatus::kNotAFile}, {"d0/f0"}, true},
      {{Call::kOpenForReading, "d2\\f4", 1, kAlways, FileStatus::kFailed}, {"d2/f4"}, true},
      {{Call::kRead, "d2\\f3", 1, 1, FileStatus::kNotAFile}, {"d2/f3"}, true},
      {{Call::kRead, "d2\\f3", 1, 1, FileStatus::kFailed}, {"d2/f3"}, false},
      {{Call::kRead, "large", 2, 1, FileStatus::kFailed}, {"large"}, false},
      {{Call::kSize, "large", 1, 1, FileStatus::kFailed}, {"large"}, false},
      {{Call::kRead, "large", 3, 1, FileStatus::kOk, kShort}, {}, true},  // read again
      {{Call::kRead, "large", 2, kAlways, FileStatus::kOk, kShort}, {"large"}, false},
      {{Call::kListFolder, "d2", 1, kAlways, FileStatus::kDenied},
       {"d2/f0", "d2/f1", "d2/f2", "d2/f3", "d2/f4"},
       true},
  };
  for (const auto& c : cases) {
    std::string expected = reference;
    for (const std::string& path : c.lost) {
      const std::size_t at = expected.find(path + "\x01");
      ASSERT_NE(at, std::string::npos) << path;
      expected.erase(at, expected.find("\r\n", at) + 2 - at);
    }
    for (const DigestPlan& plan : kPlans) {
      FakeFileSystem fake;
      fake.AddFault(c.fault);
      const bool ran =
          WithinDeadline(c.fault.pathPart, [&] { return ManifestRun(fake, tree.ApiPath(), plan); });
      EXPECT_EQ(ran, c.whole) << c.fault.pathPart << ", " << Describe(plan);
      EXPECT_EQ(ManifestIn(tree), expected) << c.fault.pathPart << ", " << Describe(plan);
    }
  }
}

// The exclusion file: one that cannot be opened (missing, denied) excludes nothing; once
// opened it is read whole, refusals for now asked again, or the run fails before the manifest
// is touched: entries read in part would publish what the rest keeps out.
TEST(Faults, AnExclusionFileOpenedIsReadWholeOrTheRunFailsWithTheManifestUntouched) {
  TempTree tree;
  AddFolders(tree, 2, 3);
  // Without the exclusion file: what a run that cannot open it lists (it cannot read it
  // either); with it, entries past its first read, which a partial read would leave out.
  const std::string all = Reference(tree);
  tree.AddFile("updates2_deny.txt", "d0\\f1\n" + std::string(70000, '#') + "\nd1\n");
  const std::string excluding = Reference(tree);
  ASSERT_EQ(excluding.find("d1/"), std::string::npos);
  const std::string kDeny = "updates2_deny";
  const std::string kStale = "stale lines\r\n";
  const FileStatus again = FileStatus::kTryAgain;
  const FileStatus failed = FileStatus::kFailed;
  const struct {
    const char* what;
    Fault fault;
    bool ran;
    const std::string& manifest;  // unless the run failed: then the stale one stays
  } cases[] = {
      {"missing",
       {Call::kOpenForReading, kDeny.c_str(), 1, kAlways, FileStatus::kMissing},
       true,
       all},
      {"denied",
       {Call::kOpenForReading, kDeny.c_str(), 1, kAlways, FileStatus::kDenied},
       true,
       all},
      {"its look at the open fails",
       {Call::kOpenForReading, kDeny.c_str(), 1, 1, failed},
       false,
       kStale},
      {"the second read refused once", {Call::kRead, kDeny.c_str(), 2, 1, again}, true, excluding},
      {"every read refused", {Call::kRead, kDeny.c_str(), 1, kAlways, again}, false, kStale},
      {"the first read fails", {Call::kRead, kDeny.c_str(), 1, 1, failed}, false, kStale},
      {"the second read fails", {Call::kRead, kDeny.c_str(), 2, 1, failed}, false, kStale},
  };
  for (const auto& c : cases) {
    tree.AddFile("updates2.mft", kStale);
    FakeFileSystem fake;
    fake.SetPatience(std::chrono::milliseconds(200));
    fake.AddFault(c.fault);
    const bool ran = WithinDeadline(c.what, [&] {
      try {
        return ManifestRun(fake, tree.ApiPath(), kPlans[0]);
      } catch (const NoProgress&) {
        return false;  // the program's own catch ends it
      }
    });
    EXPECT_EQ(ran, c.ran) << c.what;
    EXPECT_EQ(ManifestIn(tree), c.ran ? c.manifest : kStale) << c.what;
    EXPECT_EQ(fake.Calls(Call::kCreateForWriting), c.ran ? 1u : 0u) << c.what;
  }
}

// Devices, FIFOs, sockets and dangling links, as the listing tells them, are never opened: an
// open may have effects of its own, such as a tape that rewinds.
TEST(Faults, EntriesThatAreNotFilesOrFoldersAreNeverOpened) {
  TempTree tree;
  tree.AddFile("device", "not read");
  tree.AddFile("d/fifo", "not read");
  tree.AddFile("d/file", "read");
  for (const DigestPlan& plan : kPlans) {
    FakeFileSystem fake;
    fake.SetKind("device", EntryKind::kOther);
    fake.SetKind("fifo", EntryKind::kOther);
    EXPECT_TRUE(ManifestRun(fake, tree.ApiPath(), plan));
    char digest[kMd5HexLength + 1];
    Md5Hex("read", 4, digest);
    EXPECT_EQ(ManifestIn(tree), "d/file\x01" + std::string(digest) + "\x01\r\n") << Describe(plan);
    EXPECT_EQ(fake.OpensOf("device") + fake.OpensOf("fifo"), 0u) << Describe(plan);
  }
}

// A failed write, or memory running out in any thread (the walk, a digest thread, the writer),
// ends the run with a failure; every line written before it is whole.
TEST(Faults, AFailureEndsTheRunWithEveryLineBeforeItWhole) {
  TempTree tree;
  AddFolders(tree, 4, 60);
  tree.AddFile("d1/large", std::string(3 * kMiB, 'x'));
  const std::string reference = Reference(tree);
  const Effect kThrow = Effect::kThrow;
  const FileStatus kFailed = FileStatus::kFailed;
  struct Case {
    const char* what;
    Fault fault;
  };
  const std::vector<Case> cases = {
      {"a write fails", {Call::kWrite, "", 3, kAlways}},
      {"the first write fails", {Call::kWrite, "", 1, kAlways}},
      {"the manifest cannot be created", {Call::kCreateForWriting, "", 1, kAlways}},
      {"memory runs out in a write", {Call::kWrite, "", 4, 1, kFailed, kThrow}},
      {"memory runs out in a read", {Call::kRead, "", 40, 1, kFailed, kThrow}},
      {"memory runs out in a large file's read", {Call::kRead, "large", 2, 1, kFailed, kThrow}},
      {"memory runs out in an open", {Call::kOpenForReading, "", 70, 1, kFailed, kThrow}},
      {"memory runs out in a listing", {Call::kListFolder, "d2", 1, 1, kFailed, kThrow}},
      {"memory runs out in a listing's entry", {Call::kNextEntry, "d3", 5, 1, kFailed, kThrow}},
  };
  for (const auto& c : cases) {
    for (const DigestPlan& plan : kPlans) {
      FakeFileSystem fake;
      // A walk slower than the digests: the lines go out in many blocks, as they are done.
      fake.SlowListing(std::chrono::microseconds(50));
      fake.AddFault(c.fault);
      const bool ran =
          WithinDeadline(c.what, [&] { return ManifestRun(fake, tree.ApiPath(), plan); });
      const std::string written = ManifestIn(tree);
      // Lines go out in blocks, as many as the timing makes: where the run made fewer writes
      // than the fault waits for, it never met the fault and must be whole.
      if (c.fault.call == Call::kWrite && fake.Calls(Call::kWrite) < c.fault.from) {
        EXPECT_TRUE(ran) << c.what << ", " << Describe(plan);
        EXPECT_EQ(written, reference) << c.what << ", " << Describe(plan);
        continue;
      }
      EXPECT_FALSE(ran) << c.what << ", " << Describe(plan);
      EXPECT_LT(written.size(), reference.size()) << c.what << ", " << Describe(plan);
      EXPECT_EQ(written, reference.substr(0, written.size())) << c.what << ", " << Describe(plan);
      EXPECT_TRUE(written.empty() || written.substr(written.size() - 2) == "\r\n") << c.what;
    }
  }
}

// The last block may reach the disk only when the manifest is closed (a delayed write error, a
// quota): a close that fails is a failed run, however whole the lines looked before.
TEST(Faults, AManifestWhoseClosingFailsFailsTheRun) {
  TempTree tree;
  AddFolders(tree, 2, 30);
  FakeFileSystem fake;
  fake.AddFault({Call::kClose, "updates2.mft"});
  EXPECT_FALSE(ManifestRun(fake, tree.ApiPath()));
}

// A failure while the list is full and its filler waits for room (a digest thread's memory runs
// out, the sink refuses a digest or throws): the list is abandoned at once, so that the filler
// and every digest thread return, and the digesting fails.
TEST(Faults, AFailureWhileTheListIsFullLetsEveryThreadGo) {
  TempTree tree;
  AddFolders(tree, 1, 200);
  const std::vector<std::string> paths = WalkTree(*MakeSystemFileSystem(), tree.ApiPath(), {});
  constexpr std::size_t kNever = ~std::size_t{0};
  const struct {
    const char* what;
    std::vector<Fault> faults;
    std::size_t refusedAt;  // the digest the sink refuses
    std::size_t thrownAt;   // the digest the sink throws at
  } cases[] = {
      {"a digest thread's memory runs out",
       {{Call::kOpenForReading, "", 100, 1, FileStatus::kFailed, Effect::kThrow}},
       kNever,
       kNever},
      {"the sink refuses a digest", {}, 60, kNever},
      {"the sink throws", {}, kNever, 60},
  };
  for (const auto& c : cases) {
    for (const DigestPlan& plan : kPlans) {
      FakeFileSystem fake;
      for (const Fault& fault : c.faults) fake.AddFault(fault);
      FileList files(32);
      const bool digested = WithinDeadline(c.what, [&] {
        std::thread filler([&] {
          for (const std::string& path : paths)
            if (!files.Add(path)) break;
          files.Close();
        });
        const bool done = DigestFiles(
            fake, tree.ApiPath(), files, plan,
            [&](std::size_t index, const char*) {
              if (index == c.thrownAt) throw std::bad_alloc();
              return index != c.refusedAt;
            },
            [] { return true; });
        filler.join();
        return done;
      });
      EXPECT_FALSE(digested) << c.what << ", " << Describe(plan);
      EXPECT_TRUE(files.Abandoned()) << c.what << ", " << Describe(plan);
    }
  }
}

// The walk is slower than the digests here: a failed write must stop it at its next file, not
// after it has listed the rest of the tree.
TEST(Faults, AFailedWriteStopsTheWalkAtOnce) {
  TempTree tree;
  AddFolders(tree, 100, 3);
  for (const DigestPlan& plan : kPlans) {
    FakeFileSystem fake;
    fake.SlowListing(std::chrono::microseconds(300));
    // The first block: however the lines are gathered, the run writes at least one.
    fake.AddFault({Call::kWrite, "", 1, kAlways});
    EXPECT_FALSE(ManifestRun(fake, tree.ApiPath(), plan));
    EXPECT_LE(fake.CallsAfterFirstFault(Call::kListFolder), 2u) << Describe(plan);
  }
}

// Paths longer than the system's calls take (POSIX: PATH_MAX): the folders on the way are held
// open and what is in them opened relative to them, so that every file is listed however deep,
// however few descriptors the run may hold besides.
TEST(Faults, EveryFileIsListedHoweverFarPastTheLongestPath) {
  TempTree tree;
  std::string folder;
  for (int level = 0; level < 10; ++level) {  // within what Windows' paths reach
    tree.AddFile(folder + "file" + std::to_string(level), "level " + std::to_string(level));
    folder += std::string(15, static_cast<char>('a' + level)) + "/";
  }
  tree.AddFile(folder + "deepest", "deepest");
  const std::string reference = Reference(tree);
  ASSERT_EQ(Lines(reference), 11u);
  for (const std::size_t allowance : {std::size_t{0}, std::size_t{3}}) {
    for (const DigestPlan& plan : kPlans) {
      FakeFileSystem fake;
      // From the seventh level on, no path reaches a file.
      fake.SetLongestPath(tree.ApiPath().size() + 100);
      if (allowance != 0) fake.SetOpenFileAllowance(allowance);  // no folder held but those needed
      EXPECT_TRUE(ManifestRun(fake, tree.ApiPath(), plan)) << allowance << ", " << Describe(plan);
      EXPECT_EQ(ManifestIn(tree), reference) << allowance << ", " << Describe(plan);
    }
  }
}

// Where the folders that must be held (one every few KB of path, here every level) take every
// descriptor the file system allows, none can come free for the next: the run fails at once,
// not once nothing has moved for the file system's patience.
TEST(Faults, ATreeDeeperThanTheDescriptorsCanHoldFailsAtOnce) {
  TempTree tree;
  std::string folder;
  for (int level = 0; level < 10; ++level) folder += std::string(15, 'a' + level) + "/";
  tree.AddFile(folder + "deepest", "deepest");
  FakeFileSystem fake;
  fake.SetLongestPath(tree.ApiPath().size() + 100);
  fake.SetOpenFileAllowance(3);
  fake.LimitOpenFiles(5);
  fake.SetPatience(std::chrono::seconds(60));
  const auto start = std::chrono::steady_clock::now();
  const bool ran = WithinDeadline("a tree too deep for the descriptors", [&] {
    return ManifestRun(fake, tree.ApiPath(), {1, 1, 64 * kMiB});
  });
  EXPECT_FALSE(ran);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Once the list has no room, the walk hands on no file while a listing is open: it gathers the
// rest of the folder's names and closes the listing first, as the descriptor it holds may be
// the one the digests wait for (one folder of many files under ulimit -n 5). The files still
// come in walk order.
TEST(Faults, TheWalkNeverWaitsForRoomWithAListingOpen) {
  TempTree tree;
  AddFolders(tree, 1, 300);
  AddFolders(tree, 3, 20, 5);
  const std::vector<std::string> unhindered = WalkTree(*MakeSystemFileSystem(), tree.ApiPath(), {});
  for (const std::size_t room : {std::size_t{0}, std::size_t{10}, std::size_t{100}}) {
    FakeFileSystem fake;
    WalkOptions options;
    std::vector<std::string> walked;
    options.hasRoom = [&] { return walked.size() < room; };
    EXPECT_TRUE(WalkTree(fake, tree.ApiPath(), {}, options,
                         [&](std::string path, std::uint64_t, const Folder*, std::size_t) {
                           if (walked.size() >= room) {
                             EXPECT_EQ(fake.ListingsOpenNow(), 0u) << path << ", room " << room;
                           }
                           walked.push_back(std::move(path));
                           return true;
                         }));
    EXPECT_EQ(walked, unhindered) << "room " << room;
  }
}

// The digests are slower than the walk here: a walk that fails (memory ran out) must stop them
// at the files in hand, not after they have read every file it listed before it failed.
TEST(Faults, AFailedWalkStopsTheDigestsAtOnce) {
  TempTree tree;
  AddFolders(tree, 100, 3);
  const struct {
    DigestPlan plan;
    std::size_t mostReadAfter;  // the files one thread, or two threads' lanes, hold at once
  } cases[] = {{{1, 1, 64 * kMiB}, 2}, {{2, 2, 64 * kMiB}, 40}};
  for (const auto& c : cases) {
    FakeFileSystem fake;
    fake.SlowReads(std::chrono::microseconds(2000));
    // The sixtieth listing: well into the tree, whatever order the base lists its folders in.
    fake.AddFault({Call::kListFolder, "", 60, 1, FileStatus::kFailed, Effect::kThrow});
    EXPECT_FALSE(ManifestRun(fake, tree.ApiPath(), c.plan)) << Describe(c.plan);
    EXPECT_LE(fake.CallsAfterFirstFault(Call::kRead), c.mostReadAfter) << Describe(c.plan);
  }
}

// The walk waits in a folder (a slow network share): the files it has found meanwhile are all
// digested and written, and none of them is held open, before it goes on.
TEST(Faults, WhileTheWalkWaitsEveryFileFoundIsWrittenAndClosed) {
  TempTree tree;
  AddFolders(tree, 1, 300);
  for (const std::size_t found : {std::size_t{10}, std::size_t{256}}) {
    for (const DigestPlan& plan : kPlans) {
      FakeFileSystem fake;
      fake.PauseListing(tree.ApiPath("d0"), found);
      std::future<bool> run =
          std::async(std::launch::async, [&] { return ManifestRun(fake, tree.ApiPath(), plan); });
      fake.WaitUntilPaused();
      // Seconds at most, however slow the machine; a run that never writes them fails here.
      for (int wait = 0; wait < 20000 && Lines(ManifestIn(tree)) < found; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(Lines(ManifestIn(tree)), found) << found << " found, " << Describe(plan);
      EXPECT_EQ(fake.ReadableOpenNow(), 0u) << found << " found, " << Describe(plan);
      fake.Resume();
      EXPECT_TRUE(run.get());
      EXPECT_EQ(Lines(ManifestIn(tree)), 300u);
    }
  }
}

}  // namespace

// A walk slower than the digests (a network share, many folders of tiny files): the threads
// wait at the end of the list again and again, and must never take an entry not yet there.
TEST(Faults, EveryFileIsListedWhenTheWalkIsSlowerThanTheDigests) {
  TempTree tree;
  AddFolders(tree, 60, 5);  // each of its 360 entries listed while the threads wait
  const std::string reference = Reference(tree);
  const DigestPlan plans[] = {{1, 16, 64 * kMiB}, {2, 16, 64 * kMiB}, {2, 2, 64 * kMiB}};
  for (int round = 0; round < 3; ++round) {
    for (const DigestPlan& plan : plans) {
      FakeFileSystem fake;
      fake.SlowListing(std::chrono::microseconds(100));
      EXPECT_TRUE(ManifestRun(fake, tree.ApiPath(), plan)) << Describe(plan);
      EXPECT_EQ(ManifestIn(tree), reference) << Describe(plan);
    }
  }
}

// A large file that fails to read whole (cut short on every try, or a read error) while other
// files share its thread's lanes and the list still grows: it gets no line, the others keep
// theirs, and it is counted unreadable.
TEST(Faults, ALargeFileCutShortWhileItSharesLanesGetsNoLine) {
  TempTree tree;
  std::vector<std::string> names = {"large"};
  tree.AddFile("large", std::string(3 * kMiB + 100, 'L'));
  for (int i = 0; i < 40; ++i) {
    names.push_back("small" + std::to_string(i));
    tree.AddFile(names.back(), std::string(20000 + i, static_cast<char>('a' + i % 26)));
  }
  const struct {
    const char* what;
    Fault fault;
  } cases[] = {
      {"cut short", {Call::kRead, "large", 2, kAlways, FileStatus::kOk, Effect::kComeShort}},
      {"a read error", {Call::kRead, "large", 3, 1, FileStatus::kFailed}},
  };
  for (const auto& c : cases) {
    for (const DigestPlan& plan :
         {DigestPlan{1, 2, 64 * kMiB}, DigestPlan{1, 1, 64 * kMiB}, DigestPlan{2, 4, 64 * kMiB}}) {
      FakeFileSystem fake;
      fake.AddFault(c.fault);
      // The list closes only once the last file is handed on: until then it may still grow.
      FileList files;
      for (const std::string& name : names) files.Add(name);
      std::vector<std::size_t> handedOn;
      DigestStats stats;
      EXPECT_TRUE(DigestFiles(
          fake, tree.ApiPath(), files, plan,
          [&](std::size_t index, const char*) {
            handedOn.push_back(index);
            if (index + 1 == names.size()) files.Close();
            return true;
          },
          [] { return true; }, &stats))
          << c.what;
      EXPECT_EQ(stats.unreadable, 1u) << c.what << ", " << Describe(plan);
      std::vector<std::size_t> expected;
      for (std::size_t i = 1; i < names.size(); ++i) expected.push_back(i);
      EXPECT_EQ(handedOn, expected) << c.what << ", " << Describe(plan);
    }
  }
}

// Where the device says it seeks, large files wait for one another until the reads show that
// they come from a cache; the run must go on then, however many were waiting.
TEST(Faults, ARunOnADeviceThatSaysItSeeksFinishes) {
  TempTree tree;
  for (int i = 0; i < 16; ++i)
    tree.AddFile("large" + std::to_string(i), std::string(kMiB + kMiB / 2 + i, 'a' + i));
  for (int i = 0; i < 4; ++i) tree.AddFile("small" + std::to_string(i), "small");
  const std::string reference = Reference(tree);
  const DigestPlan plans[] = {{4, 12, 64 * kMiB}, {2, 16, 64 * kMiB}, {1, 8, 8 * kMiB}};
  for (int round = 0; round < 5; ++round) {
    for (const DigestPlan& plan : plans) {
      FakeFileSystem fake;
      fake.SetDeviceSeeks(true);
      EXPECT_TRUE(WithinDeadline("a run where seeks cost",
                                 [&] { return ManifestRun(fake, tree.ApiPath(), plan); }));
      EXPECT_EQ(ManifestIn(tree), reference) << Describe(plan);
    }
  }
}

// Threads that share the cores: once as many threads as the plan's cores have files, they take
// more into their lanes. A plan with more cores than threads run (here: more than the most
// threads there are; as when threads fail to start) must compare with the threads that run, or
// no thread would ever share. The reads wait until more files are open than there are
// threads, which only a thread holding two makes happen.
TEST(Faults, ThreadsShareTheirLanesWhenThePlanHasMoreCoresThanThreads) {
  if (ChosenMd5Kernels().MostLanes() == 1) GTEST_SKIP() << "no lane kernels on this CPU";
  constexpr std::size_t kMostThreads = 64;
  TempTree tree;
  AddFolders(tree, 4, 100);
  FakeFileSystem fake;
  fake.HoldReadsUntilOpen(kMostThreads + 1);
  const std::vector<std::string> files = WalkTree(fake, tree.ApiPath(), {});
  std::vector<std::size_t> handedOn;
  EXPECT_TRUE(WithinDeadline("a plan of more cores than threads", [&] {
    return DigestFiles(fake, tree.ApiPath(), files, {200, 16, 8 * kMiB},
                       [&](std::size_t index, const char*) {
                         handedOn.push_back(index);
                         return true;
                       });
  }));
  std::vector<std::size_t> everyOneInOrder(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) everyOneInOrder[i] = i;
  EXPECT_EQ(handedOn, everyOneInOrder);
}

// mftcheck: a check whose digesting fails (memory ran out in a thread) is a failure, and
// reports no file as missing.
TEST(Faults, ACheckThatFailsReportsNothing) {
  TempTree tree;
  AddFolders(tree, 3, 30);
  tree.AddFile("large", std::string(3 * kMiB, 'x'));
  ASSERT_TRUE(ManifestRun(*MakeSystemFileSystem(), tree.ApiPath()));
  Manifest manifest;
  std::string message;
  ASSERT_TRUE(
      ReadManifest(*MakeSystemFileSystem(), tree.ApiPath("updates2.mft"), manifest, message));
  const Effect kThrow = Effect::kThrow;
  const Fault faults[] = {
      {Call::kRead, "", 20, 1, FileStatus::kFailed, kThrow},
      {Call::kRead, "large", 2, 1, FileStatus::kFailed, kThrow},
      {Call::kOpenForReading, "d2", 3, 1, FileStatus::kFailed, kThrow},
  };
  for (const Fault& fault : faults) {
    for (const DigestPlan& plan : kPlans) {
      FakeFileSystem fake;
      fake.AddFault(fault);
      std::size_t reported = 0;
      bool failed = false;
      CheckTree(
          fake, tree.ApiPath(), manifest, plan, [&](Difference, const std::string&) { ++reported; },
          {}, failed);
      EXPECT_TRUE(failed) << fault.pathPart << ", " << Describe(plan);
      EXPECT_EQ(reported, 0u) << fault.pathPart << ", " << Describe(plan);
    }
  }
}
