// Reading a file for its digest: in bounded pieces, sized only where it is larger than one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "digest/md5.h"
#include "platform/file_system.h"

// The most of a file read, held and digested at once; smaller files come in one piece.
constexpr std::uint32_t kPieceSize = 1024 * 1024;

// Told of every piece read: how many bytes came and how long the read took.
using ReadObserver = std::function<void(std::uint32_t count, std::chrono::steady_clock::duration)>;

// Where a file is opened from: by its name in its folder, where the walk held that open, and by
// its path otherwise.
struct FilePlace {
  const Folder* folder = nullptr;  // null: by path
  const char* name = nullptr;      // in folder, where there is one
  std::string path;                // where there is none
};

// A file opened for reading, read front to back in pieces. The reads find its end: a file that
// its first piece holds whole is read in one call and never sized. One that fills its first
// piece is sized then, and read to that size only: a file that grows later is read to that
// size; one that is found shorter than what was read, or shrinks below that size before its
// last piece, fails. So a file is digested as it was at one moment: that of its one read, or,
// for a larger one, any change while it is read either adds nothing or fails it.
class PieceReader {
 public:
  // Opens the file called name for reading: kOk, or why it cannot be read (held open for
  // writing elsewhere, vanished, not a file, or kTryAgain: no handle free now).
  FileStatus Open(FileSystem& fileSystem, const std::string& name);
  FileStatus Open(FileSystem& fileSystem, const FilePlace& place);

  // Releases the file, as soon as its bytes are all read.
  void Close() { file_.reset(); }

  // Sizes the file before its first read, where its size is wanted before its bytes. False
  // where the system cannot tell it.
  bool SizeFirst();

  // Whether every byte of the file was read; false until a read found its end.
  bool Done() const { return sized_ && read_ == size_; }
  // Whether the file's size is known: once its end was found or it was sized.
  bool Sized() const { return sized_; }
  // The bytes read so far; once sized, the file's size and the bytes still to read.
  std::uint64_t BytesRead() const { return read_; }
  std::uint64_t Size() const { return size_; }
  std::uint64_t Left() const { return size_ - read_; }

  // Reads the next piece into piece: capacity bytes, fewer where the file ends (once sized,
  // exactly those left up to capacity), and sets count to their number, then tells observer,
  // if any. False when the file was found to have changed (see above) or a read failed.
  bool ReadPiece(unsigned char* piece, std::uint32_t capacity, std::uint32_t& count,
                 const ReadObserver& observer = {});

  // Takes a file opened and its first piece read by a batch (FileSystem::FirstPieces) as
  // though Open and ReadPiece had: kOk with count set, or what ReadPiece would have come to
  // (kFailed); kTryAgain where the read was refused for now, the file kept open unread for
  // ReadPiece to read again. took is how long the batch took.
  FileStatus TakeFirstPiece(FirstPiece& piece, std::uint32_t& count,
                            std::chrono::steady_clock::duration took,
                            const ReadObserver& observer = {});

 private:
  // What ReadPiece comes to once its read gave got of the count asked, with status.
  bool Took(FileStatus status, std::uint32_t asked, std::uint32_t got, std::uint32_t& count);

  std::unique_ptr<ReadableFile> file_;
  std::uint64_t read_ = 0;
  std::uint64_t size_ = 0;  // once sized
  bool sized_ = false;
};

// Writes the MD5 digest of the bytes reader has still to read as hex into digest (kMd5HexLength + 1
// bytes), reading them through piece (capacity bytes) and telling observer, if any, of each
// read. False when a piece fails.
bool DigestRest(PieceReader& reader, char* digest, unsigned char* piece,
                std::uint32_t capacity = kPieceSize, const ReadObserver& observer = {});
// The same, going on with stream, which holds what was digested before.
bool DigestRest(PieceReader& reader, Md5Stream& stream, char* digest, unsigned char* piece,
                std::uint32_t capacity, const ReadObserver& observer);

// Opens the file called name and digests it whole through piece, as above.
bool DigestFile(FileSystem& fileSystem, const std::string& name, char* digest, unsigned char* piece,
                std::uint32_t capacity = kPieceSize);
