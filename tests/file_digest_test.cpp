// PieceReader and DigestFile: a file's digest, read in pieces of at most kPieceSize bytes.
#include "read/file_digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "digest/md5.h"
#include "fake_file_system.h"
#include "md5_references.h"
#include "temp_tree.h"

namespace {

std::string Md5Of(const std::string& bytes) {
  char text[kMd5HexLength + 1];
  Md5Hex(bytes.data(), static_cast<std::uint32_t>(bytes.size()), text);
  return text;
}

TEST(DigestFile, GivesTheDigestOfTheWholeFile) {
  const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
  // Sizes around the 64-byte block and the piece, against digests made elsewhere.
  const std::size_t sizes[] = {
      0, 1, 63, 64, 65, kPieceSize - 1, kPieceSize, kPieceSize + 1, 3 * kPieceSize + 17};
  TempTree tree;
  std::vector<unsigned char> piece(kPieceSize);
  for (std::size_t size : sizes) {
    tree.AddFile("file.bin", ReferencePattern(size));
    char digest[kMd5HexLength + 1];
    ASSERT_TRUE(DigestFile(*fileSystem, tree.ApiPath("file.bin"), digest, piece.data())) << size;
    EXPECT_EQ(digest, ReferenceMd5(size)) << size;
  }
}

// When a file's size changes while it is read.
enum class Moment { kBeforeItsFirstRead, kWhenSized, kAfterItsFirstPiece };

// Opens files whose size changes to a chosen one at a chosen moment of their reading.
class ResizingFileSystem : public FakeFileSystem {
 public:
  ResizingFileSystem(std::filesystem::path file, Moment moment, std::uint64_t size)
      : file_(std::move(file)), moment_(moment), size_(size) {}

  FileStatus OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) override {
    std::unique_ptr<ReadableFile> real;
    const FileStatus status = FakeFileSystem::OpenForReading(path, real);
    if (status == FileStatus::kOk) file = std::make_unique<Resized>(*this, std::move(real));
    return status;
  }

  // Where the system keeps a file open for reading from changing (Windows), it cannot.
  bool Changed() const { return !error_; }

 private:
  class Resized : public ReadableFile {
   public:
    Resized(ResizingFileSystem& owner, std::unique_ptr<ReadableFile> real)
        : owner_(owner), real_(std::move(real)) {}
    FileStatus Read(void* buffer, std::uint32_t n, std::uint32_t& got) override {
      owner_.ResizeAt(reads_++ == 0 ? Moment::kBeforeItsFirstRead : Moment::kAfterItsFirstPiece);
      return real_->Read(buffer, n, got);
    }
    FileStatus Size(std::uint64_t& size) override {
      owner_.ResizeAt(Moment::kWhenSized);
      return real_->Size(size);
    }

   private:
    ResizingFileSystem& owner_;
    const std::unique_ptr<ReadableFile> real_;
    std::size_t reads_ = 0;
  };

  void ResizeAt(Moment moment) {
    if (moment != moment_ || resized_) return;
    resized_ = true;
    std::filesystem::resize_file(file_, size_, error_);
  }

  const std::filesystem::path file_;
  const Moment moment_;
  const std::uint64_t size_;
  bool resized_ = false;
  std::error_code error_;
};

// A file is digested as it was at one moment. Read whole by its first read, as that read found
// it; larger, as it was when its first piece was read and it was sized: a file that grows
// after is digested to that size, one that is shorter than what was read, or shrinks before its
// last piece, gets no digest. Windows' sharing rules keep others from writing a file while it
// is open for reading, so only POSIX lets it change.
TEST(DigestFile, AFileIsDigestedAsItWasWhenItsFirstPieceWasReadOrNotAtAll) {
  const std::string content = ReferencePattern(3 * kPieceSize + 17);
  const std::size_t grown = content.size() + 1000;
  const struct {
    Moment moment;
    std::size_t size;      // the file's, from that moment on
    std::size_t digested;  // the bytes of the file grown with zeros that are digested; or none
  } cases[] = {
      {Moment::kBeforeItsFirstRead, content.size() - 1, content.size() - 1},
      {Moment::kBeforeItsFirstRead, grown, grown},
      {Moment::kBeforeItsFirstRead, 10, 10},
      {Moment::kWhenSized, kPieceSize - 1, 0},
      {Moment::kWhenSized, kPieceSize, kPieceSize},
      {Moment::kWhenSized, grown, grown},
      {Moment::kAfterItsFirstPiece, content.size() - 1, 0},
      {Moment::kAfterItsFirstPiece, 0, 0},
      {Moment::kAfterItsFirstPiece, grown, content.size()},
  };
  std::vector<unsigned char> piece(kPieceSize);
  for (const auto& c : cases) {
    TempTree tree;
    tree.AddFile("changing", content);
    ResizingFileSystem fileSystem(tree.Root() / "changing", c.moment, c.size);
    char digest[kMd5HexLength + 1];
    const bool digested = DigestFile(fileSystem, tree.ApiPath("changing"), digest, piece.data());
    if (!fileSystem.Changed()) GTEST_SKIP() << "the file cannot change while it is read";
    const std::string label =
        std::to_string(static_cast<int>(c.moment)) + " to " + std::to_string(c.size) + " bytes";
    if (c.digested == 0) {
      EXPECT_FALSE(digested) << label;
    } else {
      ASSERT_TRUE(digested) << label;
      std::string expected = content;
      expected.resize(c.digested, '\0');
      EXPECT_EQ(digest, Md5Of(expected)) << label;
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
