// Manifest::Parse, CheckTree and DiffManifests: reading manifests back and what differs.
#include "commands/tree_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "awkward_names.h"
#include "digest/md5.h"
#include "format/manifest_format.h"
#include "temp_tree.h"

namespace {

using namespace std::string_literals;  // "...\0..."s keeps its zero bytes
using Reported = std::vector<std::pair<std::string, std::string>>;  // word, path

const std::string kDigestA = "0cc175b9c0f1b6a831c399e269772661";  // MD5 of "a"
const std::string kDigestB = "92eb5ffee6ae2fec3ad71c777531578f";  // MD5 of "b"

std::string Line(const std::string& path, const std::string& digest) {
  return path + "\x01" + digest + "\x01\r\n";
}

Manifest Parsed(const std::string& bytes) {
  Manifest manifest;
  std::size_t line = 0;
  std::string problem;
  EXPECT_TRUE(manifest.Parse(bytes, line, problem)) << line << " " << problem;
  return manifest;
}

TEST(ManifestParse, ReadsTheLinesMftgenWrites) {
  const Manifest manifest =
      Parsed(Line("a.txt", kDigestA) + Line("sub/b.txt", kDigestB) + Line("\x83\x5c/c", kDigestA));
  ASSERT_EQ(manifest.Entries().size(), 3u);
  EXPECT_EQ(manifest.Entries()[1].path, "sub/b.txt");
  EXPECT_EQ(manifest.Entries()[1].digest, kDigestB);
  EXPECT_EQ(manifest.Find("\x83\x5c/c"), 2u);
  EXPECT_EQ(manifest.Find("sub"), Manifest::kNotListed);
  EXPECT_TRUE(Parsed("").Entries().empty()) << "an empty manifest is valid";
}

TEST(ManifestParse, NamesTheFirstMalformedLineAndWhatIsWrong) {
  const struct {
    std::string bytes;
    std::size_t line;
    const char* problem;
  } cases[] = {
      {"a.txt\x01" + kDigestA + "\x01\n", 1, "does not end in CR LF"},
      {Line("a", kDigestA) + "b\x01" + kDigestB + "\x01", 2, "does not end in CR LF"},
      {Line("a", kDigestA) + "b\x01" + kDigestB + "\x01\r", 2, "does not end in CR LF"},
      {"\r\n", 1, "has no 0x01 after the path"},
      {"a.txt " + kDigestA + "\r\n", 1, "has no 0x01 after the path"},
      {"a.txt\x01" + kDigestA + "\r\n", 1, "has no 0x01 after the digest"},
      {Line("", kDigestA), 1, "has an empty path"},
      {Line("a", kDigestA.substr(1)), 1, "has a digest that is not 32 lowercase hex digits"},
      {Line("a", kDigestA + "0"), 1, "has a digest that is not 32 lowercase hex digits"},
      {Line("a", "0CC175B9C0F1B6A831C399E269772661"), 1,
       "has a digest that is not 32 lowercase hex digits"},
      {Line("a", std::string(32, 'g')), 1, "has a digest that is not 32 lowercase hex digits"},
      {"a\x01" + kDigestA + "\x01x\r\n", 1, "has more after the digest's 0x01"},
      {Line("a", kDigestA) + Line("b", kDigestB) + Line("a", kDigestB), 3,
       "repeats the path of line 1"},
      {"\0\x01\xff"s + std::string(100000, '\x80'), 1, "does not end in CR LF"},
  };
  for (const auto& c : cases) {
    Manifest manifest;
    std::size_t line = 0;
    std::string problem;
    EXPECT_FALSE(manifest.Parse(c.bytes, line, problem)) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(line, c.line) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(problem, c.problem) << ::testing::PrintToString(c.bytes);
  }
}

Reported Diff(const std::string& older, const std::string& newer) {
  Reported reported;
  DiffManifests(Parsed(older), Parsed(newer), [&](Difference difference, const std::string& path) {
    reported.emplace_back(WordFor(difference), path);
  });
  return reported;
}

TEST(DiffManifests, ReportsByPathInNewOrderThenRemovedInOldOrder) {
  const std::string older = Line("gone1", kDigestA) + Line("same", kDigestA) +
                            Line("edit", kDigestA) + Line("gone2", kDigestB);
  const std::string newer =
      Line("fresh", kDigestB) + Line("edit", kDigestB) + Line("same", kDigestA);
  EXPECT_EQ(
      Diff(older, newer),
      (Reported{
          {"added", "fresh"}, {"changed", "edit"}, {"removed", "gone1"}, {"removed", "gone2"}}));
  EXPECT_EQ(Diff(newer, newer), Reported{});
  EXPECT_EQ(
      Diff(Line("b", kDigestB) + Line("a", kDigestA), Line("a", kDigestA) + Line("b", kDigestB)),
      Reported{})
      << "the order of lines does not matter";
  EXPECT_EQ(Diff("", Line("a", kDigestA)), (Reported{{"added", "a"}}));
}

class CheckTreeTest : public ::testing::Test {
 protected:
  Reported Check(const std::string& manifest) {
    Reported reported;
    bool failed = true;
    counts_ = CheckTree(
        *fileSystem_, tree_.ApiPath(), Parsed(manifest), {1, 4, 1 << 20},
        [&](Difference difference, const std::string& path) {
          reported.emplace_back(WordFor(difference), path);
        },
        {}, failed);
    EXPECT_FALSE(failed);
    return reported;
  }

  TreeCounts counts_;

  const std::unique_ptr<FileSystem> fileSystem_ = MakeSystemFileSystem();

  TempTree tree_;
};

TEST_F(CheckTreeTest, ReportsChangedAndMissingInManifestOrderThenNewInWalkOrder) {
  tree_.AddFile("same", "a");
  tree_.AddFile("sub/edited", "a");
  tree_.AddFile("sub/fresh", "b");
  tree_.AddFile("updates2.mft", "never counted");
  const std::string manifest = Line("gone", kDigestA) + Line("sub/edited", kDigestB) +
                               Line("same", kDigestA) + Line("sub", kDigestA);
  EXPECT_EQ(Check(manifest), (Reported{{"missing", "gone"},
                                       {"changed", "sub/edited"},
                                       {"missing", "sub"},
                                       {"new", "sub/fresh"}}));
}

TEST_F(CheckTreeTest, HonoursTheExclusionFile) {
  tree_.AddFile("kept", "a");
  tree_.AddFile("logs/today", "b");
  tree_.AddFile("updates2_deny.txt", "logs\nupdates2_deny.txt\n");
  EXPECT_EQ(Check(Line("kept", kDigestA)), Reported{});
  EXPECT_EQ(Check(Line("kept", kDigestA) + Line("logs/today", kDigestB)),
            (Reported{{"excluded", "logs/today"}}))
      << "listed, but the exclusion file now leaves it out";
}

TEST_F(CheckTreeTest, ReportsWhatTheManifestLeavesOutLastAndCountsIt) {
  tree_.AddFile("listed", "a");
  tree_.AddFile("fresh", "b");
  tree_.AddFile("updates2.mft", "never counted");
  std::filesystem::create_hard_link(tree_.Root() / "updates2.mft", tree_.Root() / "link.mft");
  for (const AwkwardName& awkward : AwkwardNames()) std::ofstream(tree_.Root() / awkward.onDisk);
  Reported expected = {{"new", "fresh"}};
  for (const auto& entry : std::filesystem::directory_iterator(tree_.Root())) {
    for (const AwkwardName& awkward : AwkwardNames()) {
      if (entry.path().filename() == awkward.onDisk)
        expected.emplace_back("unlisted", awkward.shown);
    }
  }
  EXPECT_EQ(Check(Line("listed", kDigestA)), expected) << "a link to the manifest is the manifest";
  EXPECT_EQ(counts_.filesOnDisk, 2 + AwkwardNames().size());
  EXPECT_EQ(counts_.unreadable, 0u);
  EXPECT_EQ(counts_.leftOut[static_cast<std::size_t>(AwkwardNames().front().problem)],
            AwkwardNames().size());
}

}  // namespace
