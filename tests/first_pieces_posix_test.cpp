// First pieces of what POSIX alone has in a file's place: a FIFO put there since the listing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "temp_tree.h"

namespace {

// The first piece of the file called name at the tree's top, by the ring where ring is set.
FileStatus FirstPieceOf(FileSystem& fileSystem, const TempTree& tree, const char* name, bool ring) {
  std::unique_ptr<FolderListing> listing;
  EXPECT_EQ(fileSystem.ListFolderAt(nullptr, tree.ApiPath(), Links::kDoNotFollow, false, listing),
            FileStatus::kOk);
  std::unique_ptr<Folder> base;
  EXPECT_EQ(listing->Keep(base), FileStatus::kOk);
  const std::unique_ptr<FirstPieceReader> reader =
      ring ? fileSystem.FirstPieces(4) : fileSystem.FileSystem::FirstPieces(4);
  unsigned char buffer[4096];
  FirstPiece piece;
  piece.in = base.get();
  piece.name = name;
  piece.buffer = buffer;
  piece.capacity = sizeof buffer;
  reader->Read(&piece, 1);
  return piece.opened == FileStatus::kOk ? piece.read : piece.opened;
}

// Read through the ring, a FIFO with no writer gives no bytes, as an empty file does: it is no
// file, and gets no line, by either path.
TEST(FirstPiecesOnPosix, AFifoInAFilesPlaceIsNoFile) {
  TempTree tree;
  const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
  ASSERT_EQ(mkfifo((tree.Root() / "fifo").c_str(), 0600), 0);
  for (const bool ring : {true, false})
    EXPECT_EQ(FirstPieceOf(*fileSystem, tree, "fifo", ring), FileStatus::kNotAFile)
        << (ring ? "ring" : "one at a time");
}

// A FIFO that a writer holds open would hold a read of it for ever: the ring's batch gives up
// on it after a while, and it is no file.
TEST(FirstPiecesOnPosix, AFifoWithAWriterHoldsNoBatchForEver) {
  TempTree tree;
  const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
  ASSERT_EQ(mkfifo((tree.Root() / "fifo").c_str(), 0600), 0);
  const int writer = open((tree.Root() / "fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(FirstPieceOf(*fileSystem, tree, "fifo", true), FileStatus::kNotAFile);
  close(writer);
}

}  // namespace
