// ReadLines and ReadExclusions: how the bytes of an exclusion file become set members.
#include "walk/exclusions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "temp_tree.h"

namespace {

// The system file system, one per test that reads files.
std::unique_ptr<FileSystem> SystemFiles() { return MakeSystemFileSystem(); }

using Lines = std::vector<std::string>;
using namespace std::string_literals;  // "...\0..."s keeps its zero bytes

struct LinesCase {
  std::string content;
  Lines lines;
};

// A line ends at LF, and one CR directly before it goes too, so "two\r\r\n" leaves "two\r". A
// final LF opens no further line: "a\n" is one line, and "\n" is one empty line. Ctrl-Z ends the
// whole input, while a zero byte drops only the rest of its own line. The literal after \x1a is
// split because a hex escape takes in every hex digit that follows, and b is one.
const LinesCase kLinesCases[] = {
    {"", {}},
    {"a\n\nb", {"a", "", "b"}},
    {"a\n", {"a"}},
    {"\n", {""}},
    {"a\r\nb\r\n", {"a", "b"}},
    {"no line end", {"no line end"}},
    {"lone\rcr\n", {"lone\rcr"}},
    {"cr at end\r", {"cr at end\r"}},
    {"two\r\r\n", {"two\r"}},
    {"\r\n\r\n", {"", ""}},
    {"cr before ctrl-z\r\x1a", {"cr before ctrl-z\r"}},
    {"a\n\x1a"
     "b\n",
     {"a"}},
    {"a\x1a\n", {"a"}},
    {"\x1a", {}},
    {"cut\0dropped\nnext\n"s, {"cut", "next"}},
    {"\0\n"s, {""}},
    {"cut\0dropped\r\n"s, {"cut"}},
    {"last\0"s, {"last"}},
    {"  spaces kept \t\n", {"  spaces kept \t"}},
    {"#no comments\n*.txt\n", {"#no comments", "*.txt"}},
    {"\xff\xfe\x83\x5c\n", {"\xff\xfe\x83\x5c"}},
};

TEST(ReadLines, SplitsTheBytesAsATextStreamDeliversThem) {
  TempTree tree;
  for (const LinesCase& c : kLinesCases) {
    tree.AddFile("list.txt", c.content);
    Lines lines;
    EXPECT_EQ(ReadLines(*SystemFiles(), lines, tree.ApiPath("list.txt")), LinesRead::kRead);
    EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.content);
  }
}

TEST(ReadLines, AppendsToTheLinesGiven) {
  TempTree tree;
  tree.AddFile("list.txt", "b\nc\n");
  Lines lines = {"a"};
  ASSERT_EQ(ReadLines(*SystemFiles(), lines, tree.ApiPath("list.txt")), LinesRead::kRead);
  EXPECT_EQ(lines, (Lines{"a", "b", "c"}));
}

TEST(ReadLines, AFileThatCannotBeOpenedAppendsNothing) {
  TempTree tree;
  tree.AddDirectory("folder.txt");
  for (const char* name : {"missing.txt", "folder.txt"}) {
    Lines lines = {"kept"};
    EXPECT_EQ(ReadLines(*SystemFiles(), lines, tree.ApiPath(name)), LinesRead::kNotOpened) << name;
    EXPECT_EQ(lines, Lines{"kept"}) << name;
  }
}

// Lines far longer than a read, and CR LF pairs split between two reads.
TEST(ReadLines, LinesAcrossManyReadsComeOutWhole) {
  TempTree tree;
  const std::string longLine(5 * 1024 * 1024 + 3, 'x');
  std::string content;
  Lines expected;
  for (std::size_t length : {65535, 65536, 1, 70000}) {
    content += std::string(length, 'y') + "\r\n";
    expected.push_back(std::string(length, 'y'));
  }
  content += longLine + "\r\n" + longLine;
  expected.push_back(longLine);
  expected.push_back(longLine);
  tree.AddFile("list.txt", content);
  Lines lines;
  ASSERT_EQ(ReadLines(*SystemFiles(), lines, tree.ApiPath("list.txt")), LinesRead::kRead);
  EXPECT_EQ(lines, expected);
}

// The Ctrl-Z in the first read piece, at its end, or far behind it; lines after it, in the same
// piece or in later ones, are never read.
TEST(ReadLines, NothingAfterACtrlZIsRead) {
  TempTree tree;
  const std::string after = "\nafter\n" + std::string(200 * 1024, 'z') + "\nlast\n";
  const std::size_t before[] = {0, 10, 65535, 65536, 65537, 150000};
  for (std::size_t length : before) {
    tree.AddFile("list.txt", std::string(length, 'a') + "\x1a" + after);
    Lines lines;
    ASSERT_EQ(ReadLines(*SystemFiles(), lines, tree.ApiPath("list.txt")), LinesRead::kRead);
    EXPECT_EQ(lines, length == 0 ? Lines{} : Lines{std::string(length, 'a')}) << length;
  }
}

TEST(ReadExclusions, EntriesTakeBackslashesAndDuplicatesCollapse) {
  TempTree tree;
  tree.AddFile("updates2_deny.txt", "data/maps\r\ndata\\maps\nreadme.txt\n\n/lead\ntrail/\n");
  Exclusions exclusions;
  ASSERT_TRUE(ReadExclusions(*SystemFiles(), tree.ApiPath(), exclusions));
  EXPECT_EQ(exclusions, (Exclusions{"", "\\lead", "data\\maps", "readme.txt", "trail\\"}));
}

TEST(ReadExclusions, AMissingOrUnreadableFileExcludesNothing) {
  TempTree tree;
  Exclusions exclusions = {"stale"};
  EXPECT_TRUE(ReadExclusions(*SystemFiles(), tree.ApiPath(), exclusions));
  EXPECT_TRUE(exclusions.empty());
  tree.AddDirectory("updates2_deny.txt");
  EXPECT_TRUE(ReadExclusions(*SystemFiles(), tree.ApiPath(), exclusions));
  EXPECT_TRUE(exclusions.empty());
}

}  // namespace
