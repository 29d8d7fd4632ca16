// First pieces of what POSIX alone has in a file's place: a FIFO put there since the listing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "temp_tree.h"

namespace {

// Read through the ring, a FIFO with no writer gives no bytes, as an empty file does: it is no
// file, and gets no line, by either path.
TEST(FirstPiecesOnPosix, AFifoInAFilesPlaceIsNoFile) {
  TempTree tree;
  const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
  ASSERT_EQ(mkfifo((tree.Root() / "fifo").c_str(), 0600), 0);
  std::unique_ptr<FolderListing> listing;
  ASSERT_EQ(fileSystem->ListFolderAt(nullptr, tree.ApiPath(), Links::kDoNotFollow, false, listing),
            FileStatus::kOk);
  std::unique_ptr<Folder> base;
  ASSERT_EQ(listing->Keep(base), FileStatus::kOk);
  for (const bool ring : {true, false}) {
    const std::unique_ptr<FirstPieceReader> reader =
        ring ? fileSystem->FirstPieces(4) : fileSystem->FileSystem::FirstPieces(4);
    unsigned char buffer[4096];
    FirstPiece piece;
    piece.in = base.get();
    piece.name = "fifo";
    piece.buffer = buffer;
    piece.capacity = sizeof buffer;
    reader->Read(&piece, 1);
    const FileStatus status = piece.opened == FileStatus::kOk ? piece.read : piece.opened;
    EXPECT_EQ(status, FileStatus::kNotAFile) << (ring ? "ring" : "one at a time");
  }
}

}  // namespace
