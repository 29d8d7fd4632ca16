// Reading a file for its digest: sized once when opened, then read in bounded pieces.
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

// A file opened for reading and sized, read front to back in pieces. Only as many bytes as the
// file had when opened are read: a file that grows later is read to that size; one that
// shrinks fails to give its last piece.
class PieceReader {
 public:
  // Opens the file called name for reading and sizes it: kOk, or why it cannot be read
  // (held open for writing elsewhere, vanished, not a file, or kTryAgain: no handle free now).
  FileStatus Open(FileSystem& fileSystem, const std::string& name);
  FileStatus Open(FileSystem& fileSystem, const FilePlace& place);

  // Releases the file, as soon as its bytes are all read.
  void Close() { file_.reset(); }

  // Bytes still to read.
  std::uint64_t Left() const { return left_; }

  // Reads the next min(Left(), capacity) bytes into piece and sets count to that number, then
  // tells observer, if any. False when the file ended early or a read failed.
  bool ReadPiece(unsigned char* piece, std::uint32_t capacity, std::uint32_t& count,
                 const ReadObserver& observer = {});

 private:
  std::unique_ptr<ReadableFile> file_;
  std::uint64_t left_ = 0;
};

// Writes the MD5 digest of the bytes reader has left as hex into digest (kMd5HexLength + 1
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
