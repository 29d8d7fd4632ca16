// DigestFile: a file's digest, whether its bytes fit one buffer or come in pieces.
#include "manifest/file_digest.h"

#include <gtest/gtest.h>

#include <filesystem>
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

// Sizes around the 64-byte block and the 1 MiB piece a file is read in when not whole.
const std::size_t kSizes[] = {0, 1, 63, 64, 65, 1 << 20, (1 << 20) + 1, 3 * (1 << 20) + 17};

std::string Content(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 / 7);
  return content;
}

TEST(DigestFile, GivesTheDigestOfTheWholeFile) {
  TempTree tree;
  for (std::size_t size : kSizes) {
    tree.AddFile("file.bin", Content(size));
    char digest[kMd5HexLength + 1];
    ASSERT_TRUE(DigestFile(tree.ApiPath("file.bin"), digest)) << size;
    EXPECT_EQ(digest, Md5Of(Content(size))) << size;
  }
}

// The whole-file buffer is refused, as when the address space has no room for it: the file
// is read in pieces and gets the same digest, one buffer at a time.
TEST(DigestFile, AFileWhoseBufferCannotBeHadIsDigestedInPieces) {
  TempTree tree;
  for (std::size_t size : kSizes) {
    tree.AddFile("file.bin", Content(size));
    std::vector<std::size_t> requests;
    const BufferAllocator refuseTheFirst = [&](std::size_t wanted) {
      requests.push_back(wanted);
      return requests.size() == 1 ? nullptr : AllocateBuffer(wanted);
    };
    char digest[kMd5HexLength + 1];
    ASSERT_TRUE(DigestFile(tree.ApiPath("file.bin"), digest, refuseTheFirst)) << size;
    EXPECT_EQ(digest, Md5Of(Content(size))) << size;
    ASSERT_EQ(requests.size(), 2u) << size;
    EXPECT_EQ(requests[0], size);
  }
}

// The allocator runs between taking the size and reading, so it can change the file there.
// Windows' sharing rules keep others from writing a file while it is read, so only POSIX
// lets the file change.
TEST(DigestFile, AFileThatShrinksGetsNoDigestAndOneThatGrowsIsDigestedToItsSize) {
  const std::string content = Content(3 * (1 << 20) + 17);
  const struct {
    long change;  // bytes added to the file once its size is taken
    bool whole;   // read whole, or in pieces
  } cases[] = {{-1, true}, {-1, false}, {1000, true}, {1000, false}};
  for (const auto& c : cases) {
    TempTree tree;
    tree.AddFile("changing", content);
    int requests = 0;
    std::error_code error;
    const BufferAllocator changeTheFile = [&](std::size_t wanted) {
      if (requests++ > 0) return AllocateBuffer(wanted);
      std::filesystem::resize_file(tree.Root() / "changing", content.size() + c.change, error);
      return c.whole ? AllocateBuffer(wanted) : nullptr;
    };
    char digest[kMd5HexLength + 1];
    const bool digested = DigestFile(tree.ApiPath("changing"), digest, changeTheFile);
    if (error) GTEST_SKIP() << "the file cannot change while it is read";
    const std::string what = (c.whole ? "whole, " : "in pieces, ") + std::to_string(c.change);
    if (c.change < 0) {
      EXPECT_FALSE(digested) << what;
    } else {
      ASSERT_TRUE(digested) << what;
      EXPECT_EQ(digest, Md5Of(content)) << what;
    }
  }
}

TEST(DigestFile, FailsWithoutAFileOrAnyBuffer) {
  TempTree tree;
  tree.AddFile("file.bin", "content");
  tree.AddDirectory("folder");
  const BufferAllocator refuseAll = [](std::size_t) { return nullptr; };
  char digest[kMd5HexLength + 1];
  EXPECT_FALSE(DigestFile(tree.ApiPath("file.bin"), digest, refuseAll));
  EXPECT_FALSE(DigestFile(tree.ApiPath("missing"), digest));
  EXPECT_FALSE(DigestFile(tree.ApiPath("folder"), digest));
}

}  // namespace
