// PieceReader and DigestFile: a file's digest, read in pieces of at most kPieceSize bytes.
#include "read/file_digest.h"

#include <gtest/gtest.h>

#include <chrono>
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
// it; larger, it is looked at when sized and after its last piece, and where it changed
// meanwhile (grew, shrank, was written), read again from its start: it is digested as it
// became. Windows' sharing rules keep others from writing a file while it is open for reading,
// so only POSIX lets it change.
TEST(DigestFile, AFileIsDigestedAsItWasAtOneMomentReadAgainWhereItChanged) {
  const std::string content = ReferencePattern(3 * kPieceSize + 17);
  const std::size_t grown = content.size() + 1000;
  const struct {
    Moment moment;
    std::size_t size;  // the file's, from that moment on, grown with zeros: what is digested
  } cases[] = {
      {Moment::kBeforeItsFirstRead, content.size() - 1},
      {Moment::kBeforeItsFirstRead, grown},
      {Moment::kBeforeItsFirstRead, 10},
      {Moment::kWhenSized, kPieceSize - 1},
      {Moment::kWhenSized, kPieceSize},
      {Moment::kWhenSized, grown},
      {Moment::kAfterItsFirstPiece, content.size() - 1},
      {Moment::kAfterItsFirstPiece, 0},
      {Moment::kAfterItsFirstPiece, grown},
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
    ASSERT_TRUE(digested) << label;
    std::string expected = content;
    expected.resize(c.size, '\0');
    EXPECT_EQ(digest, Md5Of(expected)) << label;
  }
}

// A file written between its pieces: once, it is read again and digested as it became; on
// every try, it gets no digest and is unreadable, never the digest of a mix. One that its first
// piece holds whole is never looked at.
TEST(PieceReader, AFileThatChangesBetweenPiecesIsReadAgainThenUnreadable) {
  const std::string before(2 * kPieceSize + 5, 'A');
  const std::string after(2 * kPieceSize + 5, 'B');
  const struct {
    const char* what;
    std::size_t changes;  // writes of the file, one after each of its first reads
    bool digested;
  } cases[] = {
      {"written once", 1, true},
      {"written after every read", FakeFileSystem::kAlways, false},
  };
  std::vector<unsigned char> piece(kPieceSize);
  for (const auto& c : cases) {
    TempTree tree;
    tree.AddFile("changing", before);
    tree.AddFile("small", "small");
    FakeFileSystem fileSystem;
    std::size_t changes = 0;
    bool nextIsB = true;
    std::error_code error;
    fileSystem.AfterEachRead([&](const std::string& path) {
      if (changes == c.changes || error || path.find("changing") == std::string::npos) return;
      ++changes;
      tree.AddFile("changing", nextIsB ? after : before);
      nextIsB = !nextIsB;
      // Rewritten within a tick of the file clock, in place and to the same size, a file
      // would look unchanged: each write stamps a time of its own.
      std::filesystem::last_write_time(
          tree.Root() / "changing",
          std::filesystem::file_time_type::clock::now() + std::chrono::seconds(changes), error);
    });
    PieceReader reader;
    ASSERT_EQ(reader.Open(fileSystem, tree.ApiPath("changing")), FileStatus::kOk);
    char digest[kMd5HexLength + 1];
    const bool digested = DigestRest(reader, digest, piece.data(), kPieceSize);
    if (error) GTEST_SKIP() << "the file cannot change while it is read";
    ASSERT_EQ(digested, c.digested) << c.what;
    EXPECT_EQ(reader.Unreadable(), !c.digested) << c.what;
    // A first look that finds it changed since its first read began is no try.
    if (digested)
      EXPECT_EQ(digest, Md5Of(after)) << c.what;
    else
      EXPECT_LE(fileSystem.OpensOf("changing"), std::size_t{PieceReader::kTries} + 1);

    const std::size_t looks = fileSystem.Calls(FakeFileSystem::Call::kSize);
    ASSERT_TRUE(DigestFile(fileSystem, tree.ApiPath("small"), digest, piece.data()));
    EXPECT_EQ(digest, Md5Of("small"));
    EXPECT_EQ(fileSystem.Calls(FakeFileSystem::Call::kSize), looks) << "a one-piece file";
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
