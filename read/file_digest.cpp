// Reading a file in pieces for its digest.
#include "read/file_digest.h"

#include <algorithm>

FileStatus PieceReader::Open(FileSystem& fileSystem, const std::string& name) {
  *this = PieceReader();
  return fileSystem.OpenForReading(name, file_);
}

FileStatus PieceReader::Open(FileSystem& fileSystem, const FilePlace& place) {
  if (place.folder == nullptr) return Open(fileSystem, place.path);
  *this = PieceReader();
  return fileSystem.OpenForReadingAt(*place.folder, place.name, file_);
}

bool PieceReader::SizeFirst() {
  sized_ = file_ != nullptr && read_ == 0 && file_->Size(size_) == FileStatus::kOk;
  if (Done()) Close();
  return sized_;
}

bool PieceReader::ReadPiece(unsigned char* piece, std::uint32_t capacity, std::uint32_t& count,
                            const ReadObserver& observer) {
  count = sized_ ? static_cast<std::uint32_t>(std::min<std::uint64_t>(size_ - read_, capacity))
                 : capacity;
  const auto started =
      observer ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  std::uint32_t got = 0;
  const FileStatus status = file_ == nullptr ? FileStatus::kFailed : file_->Read(piece, count, got);
  if (!Took(status, count, got, count)) return false;
  if (observer) observer(count, std::chrono::steady_clock::now() - started);
  return true;
}

FileStatus PieceReader::TakeFirstPiece(FirstPiece& piece, std::uint32_t& count,
                                       std::chrono::steady_clock::duration took,
                                       const ReadObserver& observer) {
  *this = PieceReader();
  file_ = std::move(piece.file);
  if (piece.read == FileStatus::kTryAgain) return FileStatus::kTryAgain;
  if (!Took(piece.read, piece.capacity, piece.got, count)) return FileStatus::kFailed;
  if (observer) observer(count, took);
  return FileStatus::kOk;
}

bool PieceReader::Took(FileStatus status, std::uint32_t asked, std::uint32_t got,
                       std::uint32_t& count) {
  if (status != FileStatus::kOk) return false;
  if (!sized_ && got < asked) {
    sized_ = true;  // the end, found by the read
    size_ = read_ + got;
  } else if (!sized_) {
    sized_ = file_ != nullptr && file_->Size(size_) == FileStatus::kOk;
    if (!sized_ || size_ < read_ + got) return false;
  } else if (got != asked) {
    return false;  // shrunk since it was sized
  }
  count = got;
  read_ += got;
  if (Done()) Close();  // nobody is kept from the file longer than needed
  return true;
}

bool DigestRest(PieceReader& reader, char* digest, unsigned char* piece, std::uint32_t capacity,
                const ReadObserver& observer) {
  Md5Stream stream;
  return DigestRest(reader, stream, digest, piece, capacity, observer);
}

bool DigestRest(PieceReader& reader, Md5Stream& stream, char* digest, unsigned char* piece,
                std::uint32_t capacity, const ReadObserver& observer) {
  while (!reader.Done()) {
    std::uint32_t count = 0;
    if (!reader.ReadPiece(piece, capacity, count, observer)) return false;
    stream.Update(piece, count);
  }
  stream.Finish(digest);
  return true;
}

bool DigestFile(FileSystem& fileSystem, const std::string& name, char* digest, unsigned char* piece,
                std::uint32_t capacity) {
  PieceReader reader;
  return reader.Open(fileSystem, name) == FileStatus::kOk &&
         DigestRest(reader, digest, piece, capacity);
}
