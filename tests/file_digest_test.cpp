// PieceReader and DigestFile: a file's digest, read in pieces of at most kPieceSize bytes.
#include "read/file_digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "digest/md5.h"
#include "temp_tree.h"

namespace {

std::string Md5Of(const std::string& bytes) {
  char text[kMd5HexLength + 1];
  Md5Hex(bytes.data(), static_cast<std::uint32_t>(bytes.size()), text);
  return text;
}

std::string Content(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 / 7);
  return content;
}

TEST(DigestFile, GivesTheDigestOfTheWholeFile) {
  const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
  // Sizes around the 64-byte block and the piece.
  const std::size_t sizes[] = {
      0, 1, 63, 64, 65, kPieceSize - 1, kPieceSize, kPieceSize + 1, 3 * kPieceSize + 17};
  TempTree tree;
  std::vector<unsigned char> piece(kPieceSize);
  for (std::size_t size : sizes) {
    tree.AddFile("file.bin", Content(size));
    char digest[kMd5HexLength + 1];
    ASSERT_TRUE(DigestFile(*fileSystem, tree.ApiPath("file.bin"), digest, piece.data())) << size;
    EXPECT_EQ(digest, Md5Of(Content(size))) << size;
  }
}

// The file changes between being sized and being read. Windows' sharing rules keep others
// from writing a file while it is open for reading, so only POSIX lets it change.
TEST(DigestFile, AFileThatShrinksGetsNoDigestAndOneThatGrowsIsDigestedToItsSize) {
  const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
  const std::string content = Content(3 * kPieceSize + 17);
  const long changes[] = {-1, -static_cast<long>(content.size()), 1, 1000};
  std::vector<unsigned char> piece(kPieceSize);
  for (long change : changes) {
    TempTree tree;
    tree.AddFile("changing", content);
    PieceReader reader;
    ASSERT_EQ(reader.Open(*fileSystem, tree.ApiPath("changing")), FileStatus::kOk);
    std::error_code error;
    std::filesystem::resize_file(tree.Root() / "changing", content.size() + change, error);
    if (error) GTEST_SKIP() << "the file cannot change while it is read";
    char digest[kMd5HexLength + 1];
    const bool digested = DigestRest(reader, digest, piece.data());
    if (change < 0) {
      EXPECT_FALSE(digested) << change;
    } else {
      ASSERT_TRUE(digested) << change;
      EXPECT_EQ(digest, Md5Of(content)) << change;
    }
  }
}

TEST(DigestFile, FailsOnWhatCannotBeOpenedForReading) {
  const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
  TempTree tree;
  tree.AddDirectory("folder");
  std::unique_ptr<WritableFile> writer;
  ASSERT_EQ(fileSystem->CreateForWriting(tree.ApiPath("being-written"), writer), FileStatus::kOk);
  std::vector<unsigned char> piece(kPieceSize);
  for (const char* name : {"missing", "folder", "being-written"}) {
    char digest[kMd5HexLength + 1];
    EXPECT_FALSE(DigestFile(*fileSystem, tree.ApiPath(name), digest, piece.data())) << name;
  }
}

}  // namespace
