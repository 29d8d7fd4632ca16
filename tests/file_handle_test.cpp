// FileHandle: reading whole files, writing, and the sharing rule that keeps the manifest out.
#include "read/file_handle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_tree.h"

namespace {

// Checks FileHandle on real files, from opening to reading, sizing, writing and closing. The tests
// share no state: each declares its own handles and, where it needs files, its own TempTree, whose
// ApiPath gives the name a handle opens and whose Root lets the standard library reach the same
// file. ReadBack goes through a plain binary stream, so what was written is judged without
// FileHandle's own reading; a file it cannot open comes back as an empty string.
std::string ReadBack(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FileHandle, ReadsAWholeFileOfItsSize) {
  TempTree tree;
  // The length is given because the literal holds a zero byte: 6 bytes up to the line feed, 0x01,
  // 0x1a, the zero and 3 letters make 12, where the pointer alone would give 8. A Windows
  // text-mode read would alter the CR LF and stop at 0x1a.
  const std::string content("line\r\n\x01\x1a\0end", 12);
  tree.AddFile("data.bin", content);
  FileHandle file;
  ASSERT_TRUE(file.OpenForReading(tree.ApiPath("data.bin")));
  std::uint64_t size = 0;
  ASSERT_TRUE(file.GetSize(size));
  ASSERT_EQ(size, content.size());
  std::string buffer(size, '?');
  ASSERT_TRUE(file.ReadExact(buffer.data(), size));
  EXPECT_EQ(buffer, content);
}

// Windows keeps others from writing a file opened for reading without write sharing, so its
// size cannot change while it is open; POSIX lets the file change, and the size stays the one
// it had when opened. The manifest's own size, open for writing, is always the current one.
TEST(FileHandle, AReadHandleKeepsTheSizeTheFileHadWhenOpened) {
  TempTree tree;
  tree.AddFile("growing", "1234");
  FileHandle reader;
  ASSERT_TRUE(reader.OpenForReading(tree.ApiPath("growing")));
  // The temporary stream is closed at the end of this statement, so on POSIX the file has 8 bytes
  // before the size is asked for. On Windows the stream fails to open, which goes unchecked since
  // 4 is right either way.
  std::ofstream(tree.Root() / "growing", std::ios::binary | std::ios::app) << "5678";
  std::uint64_t size = 0;
  ASSERT_TRUE(reader.GetSize(size));
  EXPECT_EQ(size, 4u);

  FileHandle writer;
  ASSERT_TRUE(writer.OpenForWriting(tree.ApiPath("written")));
  ASSERT_TRUE(writer.WriteAll("abc", 3));
  ASSERT_TRUE(writer.GetSize(size));
  EXPECT_EQ(size, 3u);
}

// More than one bounded read: every byte arrives, in order.
TEST(FileHandle, ReadsAFileLargerThanOneReadCall) {
  TempTree tree;
  std::string content(40 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 / 4096);
  tree.AddFile("large.bin", content);
  FileHandle file;
  ASSERT_TRUE(file.OpenForReading(tree.ApiPath("large.bin")));
  std::string buffer(content.size(), '?');
  ASSERT_TRUE(file.ReadExact(buffer.data(), static_cast<std::uint32_t>(buffer.size())));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 40 MiB strings on a failure.
  EXPECT_TRUE(buffer == content);
}

TEST(FileHandle, ReadsStopAtTheEndOfTheFile) {
  TempTree tree;
  tree.AddFile("short", "abcde");
  FileHandle file;
  ASSERT_TRUE(file.OpenForReading(tree.ApiPath("short")));
  char buffer[8];
  std::uint32_t got = 0;
  ASSERT_TRUE(file.Read(buffer, 3, got));
  EXPECT_EQ(std::string(buffer, got), "abc");
  // Eight bytes are asked for and two are left: a short read succeeds, and got tells its length.
  // At the end Read still succeeds, with got at 0. ReadExact is the stricter call, failing when it
  // cannot fill the whole count.
  ASSERT_TRUE(file.Read(buffer, sizeof buffer, got));
  EXPECT_EQ(std::string(buffer, got), "de");
  ASSERT_TRUE(file.Read(buffer, sizeof buffer, got));
  EXPECT_EQ(got, 0u);

  FileHandle again;
  ASSERT_TRUE(again.OpenForReading(tree.ApiPath("short")));
  EXPECT_FALSE(again.ReadExact(buffer, 6)) << "five bytes are not six";
}

TEST(FileHandle, OpensOnlyExistingFilesForReading) {
  TempTree tree;
  tree.AddDirectory("folder");
  FileHandle file;
  EXPECT_FALSE(file.OpenForReading(tree.ApiPath("missing")));
  EXPECT_FALSE(file.OpenForReading(tree.ApiPath("folder")));
  EXPECT_FALSE(file.OpenForReading(tree.ApiPath("folder/missing")));
}

TEST(FileHandle, AnEmptyHandleRefusesEveryOperation) {
  FileHandle file;
  std::uint64_t size = 0;
  char byte = 0;
  EXPECT_FALSE(file.GetSize(size));
  EXPECT_FALSE(file.ReadExact(&byte, 1));
  EXPECT_FALSE(file.WriteAll(&byte, 1));
  // Having nothing to close counts as success, unlike the calls above.
  EXPECT_TRUE(file.Close());
}

TEST(FileHandle, OpeningForWritingCreatesOrEmptiesTheFile) {
  TempTree tree;
  // Longer than what replaces it: were the file not emptied, "fresh" written over these 25 bytes
  // would read back as "freshh longer old content".
  tree.AddFile("old", "a much longer old content");
  for (const char* name : {"old", "new"}) {
    FileHandle file;
    ASSERT_TRUE(file.OpenForWriting(tree.ApiPath(name))) << name;
    ASSERT_TRUE(file.WriteAll("fresh", 5));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadBack(tree.Root() / name), "fresh") << name;
  }
}

TEST(FileHandle, AFileHeldOpenForWritingCannotBeOpenedForReadingByAnyName) {
  TempTree tree;
  FileHandle writer;
  ASSERT_TRUE(writer.OpenForWriting(tree.ApiPath("held")));
  // A second name for the same file, so the refusal has to go by the file itself and not by the
  // path it was opened with.
  std::filesystem::create_hard_link(tree.Root() / "held", tree.Root() / "second-link");

  FileHandle reader;
  EXPECT_FALSE(reader.OpenForReading(tree.ApiPath("held")));
  EXPECT_FALSE(reader.OpenForReading(tree.ApiPath("second-link")));

  ASSERT_TRUE(writer.Close());
  EXPECT_TRUE(reader.OpenForReading(tree.ApiPath("held")));
  EXPECT_TRUE(reader.OpenForReading(tree.ApiPath("second-link")));
}

// As a text stream opens a settings file that an editor holds open.
TEST(FileHandle, ASharedReadOpensAFileHeldOpenForWriting) {
  TempTree tree;
  FileHandle writer;
  ASSERT_TRUE(writer.OpenForWriting(tree.ApiPath("held")));
  ASSERT_TRUE(writer.WriteAll("entry\n", 6));
  FileHandle reader;
  ASSERT_TRUE(reader.OpenForReadingShared(tree.ApiPath("held")));
  char buffer[6];
  ASSERT_TRUE(reader.ReadExact(buffer, 6));
  EXPECT_EQ(std::string(buffer, 6), "entry\n");
}

TEST(FileHandle, ReadersShareAFileWithOtherReaders) {
  TempTree tree;
  tree.AddFile("shared", "x");
  FileHandle first;
  FileHandle second;
  ASSERT_TRUE(first.OpenForReading(tree.ApiPath("shared")));
  EXPECT_TRUE(second.OpenForReading(tree.ApiPath("shared")));
}

}  // namespace
