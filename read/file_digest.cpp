// Reading a file in pieces for its digest.
#include "read/file_digest.h"

#include <algorithm>

FileStatus PieceReader::Open(FileSystem& fileSystem, const std::string& name) {
  left_ = 0;
  file_.reset();
  const FileStatus status = fileSystem.OpenForReading(name, file_);
  if (status == FileStatus::kOk) left_ = file_->Size();
  return status;
}

FileStatus PieceReader::Open(FileSystem& fileSystem, const FilePlace& place) {
  if (place.folder == nullptr) return Open(fileSystem, place.path);
  left_ = 0;
  file_.reset();
  const FileStatus status = fileSystem.OpenForReadingAt(*place.folder, place.name, file_);
  if (status == FileStatus::kOk) left_ = file_->Size();
  return status;
}

bool PieceReader::ReadPiece(unsigned char* piece, std::uint32_t capacity, std::uint32_t& count,
                            const ReadObserver& observer) {
  count = static_cast<std::uint32_t>(std::min<std::uint64_t>(left_, capacity));
  const auto started =
      observer ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  std::uint32_t got = 0;
  if (file_ == nullptr || file_->Read(piece, count, got) != FileStatus::kOk || got != count)
    return false;
  left_ -= count;
  if (left_ == 0) Close();  // nobody is kept from the file longer than needed
  if (observer) observer(count, std::chrono::steady_clock::now() - started);
  return true;
}

bool DigestRest(PieceReader& reader, char* digest, unsigned char* piece, std::uint32_t capacity,
                const ReadObserver& observer) {
  Md5Stream stream;
  return DigestRest(reader, stream, digest, piece, capacity, observer);
}

bool DigestRest(PieceReader& reader, Md5Stream& stream, char* digest, unsigned char* piece,
                std::uint32_t capacity, const ReadObserver& observer) {
  while (reader.Left() > 0) {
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
