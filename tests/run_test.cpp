// ManifestRun: the manifest does not depend on how its digests were computed.
#include "commands/run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "md5_kernel_sets.h"
#include "md5_references.h"
#include "read/file_digest.h"
#include "temp_tree.h"

namespace {

// Runs the whole tool over the tree with the real file system and reads back the updates2.mft it
// leaves in the root. Binary mode keeps the \r\n line ends, so callers compare exact bytes. The
// manifest stays in the tree, so a later run on the same tree starts with the earlier one in
// place.
std::string ManifestOf(const TempTree& tree, const DigestPlan& plan) {
  const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
  EXPECT_TRUE(ManifestRun(*fileSystem, tree.ApiPath(), plan));
  std::ifstream manifest(tree.Root() / "updates2.mft", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(manifest), {});
}

TEST(ManifestRun, ParallelRunsWriteTheManifestOfTheOneWorkerRunByteForByte) {
  TempTree tree;
  // The fixed seed gives the same sizes and contents on each execution, so a mismatch can be
  // reproduced.
  std::mt19937 random(5);
  for (int i = 0; i < 400; ++i) {
    // Eight files (i = 0, 50, ... 350) span more than two pieces; the others hold 0 to 19999
    // bytes.
    const std::size_t size = i % 50 == 0 ? kPieceSize * 2 + random() % 1000 : random() % 20000;
    std::string content(size, '\0');
    for (char& byte : content) byte = static_cast<char>(random());
    tree.AddFile("dir" + std::to_string(i % 9) + "/sub" + std::to_string(i % 4) + "/file" +
                     std::to_string(i),
                 content);
  }
  // These digests are known beforehand, so the baseline itself is checked, not just its agreement
  // with the other plans.
  for (const LongMd5Reference& reference : LongMd5References())
    tree.AddFile("long/" + std::to_string(reference.length), ReferencePattern(reference.length));
  tree.AddFile("empty");
  // Denies one whole top folder and one subfolder of another.
  tree.AddFile("updates2_deny.txt", "dir3\ndir4/sub1\n");

  const std::string oneWorker = ManifestOf(tree, {1, 1, 1 << 30});
  // The \x01 ends the name field, so this matches file0 in full.
  EXPECT_NE(oneWorker.find("dir0/sub0/file0\x01"), std::string::npos);
  for (const LongMd5Reference& reference : LongMd5References()) {
    const std::string line =
        "long/" + std::to_string(reference.length) + '\x01' + reference.digest + "\x01\r\n";
    EXPECT_NE(oneWorker.find(line), std::string::npos) << reference.length;
  }
  EXPECT_EQ(oneWorker.find("dir3/"), std::string::npos);
  const DigestPlan parallel[] = {{2, 2, 1 << 20},
                                 {1, 5, 8 << 20, SeekMode::kOneLargeFile},
                                 {16, 16, 1 << 30},
                                 {2, 64, 0},
                                 DefaultDigestPlan()};
  for (const DigestPlan& plan : parallel)
    EXPECT_EQ(ManifestOf(tree, plan), oneWorker) << plan.cores << " cores";
}

// Each kernel set the CPU runs, and the emulated ones, over files that fill every lane and
// files of many blocks, on one thread and on several.
TEST(ManifestRun, EveryKernelSetWritesThePortableKernelsManifestByteForByte) {
  TempTree tree;
  std::mt19937 random(21);
  // Files 0, 30, 60 and 90 exceed one piece; the rest stay below 3000 bytes.
  for (int i = 0; i < 120; ++i) {
    std::string content(i % 30 == 0 ? kPieceSize + random() % 5000 : random() % 3000, '\0');
    for (char& byte : content) byte = static_cast<char>(random());
    tree.AddFile("dir" + std::to_string(i % 5) + "/file" + std::to_string(i), content);
  }
  DigestPlan portable = {2, 4, 1 << 24};
  portable.kernels = Md5KernelsFor(Md5Isa::kPortable);
  const std::string expected = ManifestOf(tree, portable);
  for (const TestedMd5Kernels& set : TestedMd5KernelSets()) {
    // Taken by value, since the list's elements are const and each copy gets the set's kernels.
    for (DigestPlan plan : {DigestPlan{1, 1, 1 << 24}, DigestPlan{2, 4, 1 << 24}}) {
      plan.kernels = set.kernels;
      EXPECT_EQ(ManifestOf(tree, plan), expected) << set.name << ", " << plan.cores << " cores";
    }
  }
}

}  // namespace
