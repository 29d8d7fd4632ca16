// Reading a file for its digest: in bounded pieces, sized only where it is larger than one.
#pragma once

#include <atomic>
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
// size. A file read in more than one piece is looked at (size, last write, last change) before
// its first read (or, where that was not sized, right after it, when it was last changed
// before that read began) and after its last: where it changed meanwhile, or came short of its
// size, it is opened and read again from its start, kTries times in all; then it is
// unreadable. So a file is digested as it was at one moment. Reads refused for now are made
// again while the file system's patience lasts (NoProgress once it ran out).
class PieceReader {
 public:
  static constexpr int kTries = 3;

  // Opens the file called name for reading: kOk, or why it cannot be read (held open for
  // writing elsewhere, vanished, not a file, or kTryAgain: no handle free now).
  FileStatus Open(FileSystem& fileSystem, const std::string& name);
  // The same from its place, which must last while the file is read. Once stop, where given,
  // is set, a read or look refused for now is not made again: the file cannot be read.
  FileStatus Open(FileSystem& fileSystem, const FilePlace& place,
                  const std::atomic<bool>* stop = nullptr);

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
  // if any. Where the file changed, the piece is its first again (StartedOver). False when
  // it could not be read whole: gone or no file now, a read failed, or it changed on every try.
  bool ReadPiece(unsigned char* piece, std::uint32_t capacity, std::uint32_t& count,
                 const ReadObserver& observer = {});

  // Takes a file of place opened and its first piece read by a batch (FileSystem::FirstPieces)
  // that began at the file clock's batchBegan, as though Open and ReadPiece had: kOk with count
  // set, or kFailed where ReadPiece would have failed; kTryAgain where the read was refused
  // for now, the file kept open unread for ReadPiece to read again. took is how long the batch
  // took, for observer; stop is as Open's.
  FileStatus TakeFirstPiece(FileSystem& fileSystem, const FilePlace& place, FirstPiece& piece,
                            std::int64_t batchBegan, std::uint32_t& count,
                            std::chrono::steady_clock::duration took,
                            const ReadObserver& observer = {},
                            const std::atomic<bool>* stop = nullptr);

  // Whether the last piece read begins the file again: what was digested of it before goes.
  bool StartedOver() const { return startedOver_; }
  // Whether the file, once opened, could not be read whole for another reason than its absence,
  // a denial or its not being a file: a read error, or changes on every try. A run that leaves
  // such a file out has not listed the tree whole.
  bool Unreadable() const { return unreadable_; }

 private:
  FileStatus Reopen();
  bool TakeVersion(FileVersion& version);
  bool ReadFrom(unsigned char* piece, std::uint32_t capacity, std::uint32_t& count);
  bool Took(FileStatus status, std::uint32_t got, std::int64_t firstReadBegan, unsigned char* piece,
            std::uint32_t capacity, std::uint32_t& count);
  bool StartOver(unsigned char* piece, std::uint32_t capacity, std::uint32_t& count, bool changed);
  bool Fail(FileStatus status);

  FileSystem* fileSystem_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
  FilePlace place_;
  std::unique_ptr<ReadableFile> file_;
  std::uint64_t read_ = 0;
  std::uint64_t size_ = 0;  // once sized
  bool sized_ = false;
  FileVersion before_;  // looked at before the first read, or right after it
  int pieces_ = 0;      // read since the file was opened
  int tries_ = 1;
  bool startedOver_ = false;
  bool unreadable_ = false;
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
