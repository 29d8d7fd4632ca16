// What every file system does where it holds no folders open: folders are their paths.
#include "platform/file_system.h"

#include <cstdlib>

namespace {

// A listing of a folder by its path, which it keeps as the folder.
class PathListing : public FolderListing {
 public:
  PathListing(std::string path, std::unique_ptr<FolderListing> listing)
      : path_(std::move(path)), listing_(std::move(listing)) {}

  bool Next(FolderEntry& entry) override { return listing_->Next(entry); }
  FileStatus Status() const override { return listing_->Status(); }
  // The folder kept is just a copy of the path, so it outlives this listing, needs no descriptor
  // and is never refused with kTryAgain.
  FileStatus Keep(std::unique_ptr<Folder>& folder) override {
    folder = std::make_unique<Folder>(path_);
    return FileStatus::kOk;
  }

 private:
  const std::string path_;
  const std::unique_ptr<FolderListing> listing_;
};

// The plain calls: opens and reads first pieces one file at a time.
class PlainFirstPieces : public FirstPieceReader {
 public:
  explicit PlainFirstPieces(FileSystem& fileSystem) : fileSystem_(fileSystem) {}

  void Read(FirstPiece* pieces, std::size_t count) override {
    for (FirstPiece* piece = pieces; piece != pieces + count; ++piece) {
      // Set before the open, so that a piece used again does not show an earlier batch's results
      // when its open fails. A failure stays with its own piece, and the loop goes on to the next.
      piece->got = 0;
      piece->read = FileStatus::kOk;
      piece->opened = fileSystem_.OpenForReadingAt(*piece->in, piece->name, piece->file);
      if (piece->opened == FileStatus::kOk)
        piece->read = piece->file->Read(piece->buffer, piece->capacity, piece->got);
    }
  }

 private:
  FileSystem& fileSystem_;
};

}  // namespace

// The count is not needed, since the plain reader takes files one by one. It keeps a reference to
// this file system, which must therefore outlive it.
std::unique_ptr<FirstPieceReader> FileSystem::FirstPieces(unsigned) {
  return std::make_unique<PlainFirstPieces>(*this);
}

FileStatus FileSystem::ListFolderAt(const Folder* in, const std::string& name, Links,
                                    bool withSizes, std::unique_ptr<FolderListing>& listing) {
  // With in at C:\a and name b\c the path is C:\a\b\c; where in is null, name is already the whole
  // path.
  std::string path = in != nullptr ? in->Path() + "\\" + name : name;
  std::unique_ptr<FolderListing> byPath;
  const FileStatus status = ListFolder(path, withSizes, byPath);
  // Only a listing that began is wrapped; on failure the caller's listing stays as it was. The
  // path is moved only now, after ListFolder has used it.
  if (status == FileStatus::kOk)
    listing = std::make_unique<PathListing>(std::move(path), std::move(byPath));
  return status;
}

FileStatus FileSystem::SizeAt(const Folder&, const char*, std::uint64_t&) {
  return FileStatus::kFailed;
}

FileStatus FileSystem::OpenForReadingAt(const Folder& in, const char* name,
                                        std::unique_ptr<ReadableFile>& file) {
  return OpenForReading(in.Path() + "\\" + name, file);
}

std::chrono::milliseconds SystemPatience() {
  if (const char* given = std::getenv("MFTGEN_PATIENCE_MS")) {
    char* end = nullptr;
    const long long milliseconds = std::strtoll(given, &end, 10);
    // The whole value must be a positive number: 250 gives 250 ms, while 250ms, 0, -5 or an empty
    // value falls through to the 30 s below.
    if (end != given && *end == '\0' && milliseconds > 0)
      return std::chrono::milliseconds(milliseconds);
  }
  return std::chrono::seconds(30);
}
