// DigestReadingAhead: a large file read ahead on a helper thread stops being read once the
// digest gives it up.
#include "read/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "digest/md5.h"
#include "fake_file_system.h"
#include "temp_tree.h"

namespace {

// A run that fails elsewhere (a full disk) sets stop while a large file is read ahead, and a
// read that fails ends the file: either way the helper reads no more than the buffer holds past
// that point, never the rest of the file (with a file of 32 GiB, a minute where it should take
// a moment). The file here is sparse, of a thousand buffers.
TEST(DigestReadingAhead, ReadsAtMostItsBufferPastWhereTheDigestGaveUp) {
  constexpr std::uint32_t kBuffer = 256 * 1024;
  constexpr std::uint64_t kFileSize = 1024 * std::uint64_t{kBuffer};
  TempTree tree;
  tree.AddFile("large");
  std::filesystem::resize_file(tree.Root() / "large", kFileSize);
  const struct {
    const char* what;
    std::size_t stopAtRead;  // the read during which stop is set; 0: set before the first
    std::size_t failedRead;  // the read that fails, which gives the file up at once; 0: none
  } cases[] = {
      {"stopped before it starts", 0, 0},
      {"stopped at its first read", 1, 0},
      {"stopped part-way", 20, 0},
      {"its first read fails", 0, 1},
  };
  for (const auto& c : cases) {
    FakeFileSystem fake;
    if (c.failedRead != 0) fake.AddFault({FakeFileSystem::Call::kRead, "large", c.failedRead});
    PieceReader reader;
    ASSERT_EQ(reader.Open(fake, tree.ApiPath("large")), FileStatus::kOk);
    std::atomic<bool> stop{c.stopAtRead == 0 && c.failedRead == 0};
    std::size_t reads = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesAtStop = 0;
    const auto buffer = std::make_unique<unsigned char[]>(kBuffer);
    Md5Stream stream;
    char digest[kMd5HexLength + 1];
    EXPECT_FALSE(DigestReadingAhead(reader, stream, buffer.get(), kBuffer, digest, stop,
                                    [&](std::uint32_t count, std::chrono::steady_clock::duration) {
                                      bytesRead += count;
                                      if (++reads == c.stopAtRead) {
                                        bytesAtStop = bytesRead;
                                        stop = true;
                                      }
                                    }))
        << c.what;
    EXPECT_LE(bytesRead, bytesAtStop + kBuffer) << c.what;
  }
}

}  // namespace
