// FileHandle: reading whole files, writing, and the sharing rule that keeps the manifest out.
#include "manifest/file_handle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_tree.h"

namespace {

std::string ReadBack(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FileHandle, ReadsAWholeFileOfItsSize) {
  TempTree tree;
  const std::string content("line\r\n\x01\x1a\0end", 12);
  tree.AddFile("data.bin", content);
  FileHandle file;
  ASSERT_TRUE(file.OpenForReading(tree.ApiPath("data.bin")));
  std::uint32_t size = 0;
  ASSERT_TRUE(file.GetSize(size));
  ASSERT_EQ(size, content.size());
  std::string buffer(size, '?');
  ASSERT_TRUE(file.ReadExact(buffer.data(), size));
  EXPECT_EQ(buffer, content);
}

TEST(FileHandle, ReadingMoreBytesThanTheFileHoldsFails) {
  TempTree tree;
  tree.AddFile("short", "abc");
  FileHandle file;
  ASSERT_TRUE(file.OpenForReading(tree.ApiPath("short")));
  char buffer[4];
  EXPECT_FALSE(file.ReadExact(buffer, 4));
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
  std::uint32_t size = 0;
  char byte = 0;
  EXPECT_FALSE(file.GetSize(size));
  EXPECT_FALSE(file.ReadExact(&byte, 1));
  EXPECT_FALSE(file.WriteAll(&byte, 1));
  EXPECT_TRUE(file.Close());
}

TEST(FileHandle, OpeningForWritingCreatesOrEmptiesTheFile) {
  TempTree tree;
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
  std::filesystem::create_hard_link(tree.Root() / "held", tree.Root() / "second-link");

  FileHandle reader;
  EXPECT_FALSE(reader.OpenForReading(tree.ApiPath("held")));
  EXPECT_FALSE(reader.OpenForReading(tree.ApiPath("second-link")));

  ASSERT_TRUE(writer.Close());
  EXPECT_TRUE(reader.OpenForReading(tree.ApiPath("held")));
  EXPECT_TRUE(reader.OpenForReading(tree.ApiPath("second-link")));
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
