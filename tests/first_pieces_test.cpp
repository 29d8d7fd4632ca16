// The system's first pieces, opened and read several files at once: through the system's own
// batches where it has them (Linux's io_uring) and one file at a time, with the same results.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "temp_tree.h"

namespace {

enum class Path { kSystems, kOneAtATime };

constexpr std::uint32_t kCapacity = 4096;
constexpr unsigned kMost = 8;

std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
  return bytes;
}

class FirstPieces : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    tree_.AddFile("keep", "");
    std::unique_ptr<FolderListing> listing;
    ASSERT_EQ(
        fileSystem_->ListFolderAt(nullptr, tree_.ApiPath(), Links::kDoNotFollow, false, listing),
        FileStatus::kOk);
    ASSERT_EQ(listing->Keep(base_), FileStatus::kOk);
    reader_ = GetParam() == Path::kSystems ? fileSystem_->FirstPieces(kMost)
                                           : fileSystem_->FileSystem::FirstPieces(kMost);
  }

  // The first pieces of names, read together into buffers of their own.
  std::vector<FirstPiece> Read(const std::vector<std::string>& names) {
    buffers_.assign(names.size(), std::string(kCapacity, '?'));
    std::vector<FirstPiece> pieces(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      pieces[i].in = base_.get();
      pieces[i].name = names[i].c_str();
      pieces[i].buffer = reinterpret_cast<unsigned char*>(buffers_[i].data());
      pieces[i].capacity = kCapacity;
    }
    reader_->Read(pieces.data(), pieces.size());
    return pieces;
  }

  std::string Got(const std::vector<FirstPiece>& pieces, std::size_t i) const {
    return buffers_[i].substr(0, pieces[i].got);
  }

  TempTree tree_;
  const std::unique_ptr<FileSystem> fileSystem_ = MakeSystemFileSystem();
  std::unique_ptr<Folder> base_;
  std::unique_ptr<FirstPieceReader> reader_;
  std::vector<std::string> buffers_;
};

INSTANTIATE_TEST_SUITE_P(BothPaths, FirstPieces,
                         ::testing::Values(Path::kSystems, Path::kOneAtATime),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           return info.param == Path::kSystems ? "Systems" : "OneAtATime";
                         });

// A file the piece holds comes whole, its end found by the read; one that fills the piece stays
// open past it, for the rest.
TEST_P(FirstPieces, EachFileComesWithItsFirstPieceAndOnlyALargerOneStaysReadable) {
  const std::vector<std::size_t> sizes = {
      0, 1, 63, 64, kCapacity - 1, kCapacity, kCapacity + 1, 3 * kCapacity + 5};
  std::vector<std::string> names;
  for (std::size_t size : sizes) {
    names.push_back("f" + std::to_string(size));
    tree_.AddFile(names.back(), Bytes(size));
  }
  std::vector<FirstPiece> pieces = Read(names);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string whole = Bytes(sizes[i]);
    ASSERT_EQ(pieces[i].opened, FileStatus::kOk);
    ASSERT_EQ(pieces[i].read, FileStatus::kOk);
    EXPECT_EQ(Got(pieces, i), whole.substr(0, kCapacity));
    if (sizes[i] < kCapacity) continue;  // the file may be closed
    ASSERT_NE(pieces[i].file, nullptr);
    std::uint64_t size = 0;
    ASSERT_EQ(pieces[i].file->Size(size), FileStatus::kOk);
    EXPECT_EQ(size, sizes[i]);
    std::string rest(whole.size(), '?');
    std::uint32_t got = 0;
    ASSERT_EQ(pieces[i].file->Read(rest.data(), static_cast<std::uint32_t>(rest.size()), got),
              FileStatus::kOk);
    EXPECT_EQ(rest.substr(0, got), whole.substr(kCapacity));
  }
}

// What cannot be opened or read says why, each file of the batch on its own.
TEST_P(FirstPieces, AFileThatCannotBeOpenedOrReadFailsAloneInItsBatch) {
  tree_.AddFile("before", "before");
  tree_.AddDirectory("folder");
  tree_.AddFile("after", "after");
  std::vector<FirstPiece> pieces = Read({"before", "missing", "folder", "after"});
  EXPECT_EQ(pieces[0].opened, FileStatus::kOk);
  EXPECT_EQ(Got(pieces, 0), "before");
  EXPECT_EQ(pieces[1].opened, FileStatus::kMissing);
  const FileStatus folder = pieces[2].opened == FileStatus::kOk ? pieces[2].read : pieces[2].opened;
  EXPECT_NE(folder, FileStatus::kOk);
  EXPECT_NE(folder, FileStatus::kTryAgain);
  EXPECT_EQ(pieces[3].opened, FileStatus::kOk);
  EXPECT_EQ(Got(pieces, 3), "after");
}

// More files than one batch takes, batch after batch, each with its own bytes: no descriptor of
// an earlier batch is read for a later one's file.
TEST_P(FirstPieces, BatchAfterBatchEachFileGetsItsOwnBytes) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < 3 * kMost + 1; ++i) {
    names.push_back("n" + std::to_string(i));
    tree_.AddFile(names.back(), names.back() + Bytes(i % 3 == 0 ? kCapacity : i));
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<FirstPiece> pieces = Read(names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(pieces[i].opened, FileStatus::kOk) << names[i];
      const std::string whole = names[i] + Bytes(i % 3 == 0 ? kCapacity : i);
      EXPECT_EQ(Got(pieces, i), whole.substr(0, kCapacity)) << names[i];
    }
  }
}

}  // namespace
