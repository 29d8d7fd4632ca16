// Reading a file in pieces for its digest.
#include "read/file_digest.h"

#include <algorithm>

#include "platform/retry.h"

FileStatus PieceReader::Open(FileSystem& fileSystem, const std::string& name) {
  FilePlace place;
  place.path = name;
  return Open(fileSystem, place);
}

FileStatus PieceReader::Open(FileSystem& fileSystem, const FilePlace& place,
                             const std::atomic<bool>* stop) {
  *this = PieceReader();
  fileSystem_ = &fileSystem;
  stop_ = stop;
  place_ = place;
  return Reopen();
}

FileStatus PieceReader::Reopen() {
  file_.reset();
  return place_.folder == nullptr
             ? fileSystem_->OpenForReading(place_.path, file_)
             : fileSystem_->OpenForReadingAt(*place_.folder, place_.name, file_);
}

bool PieceReader::Fail(FileStatus status) {
  unreadable_ = status != FileStatus::kMissing && status != FileStatus::kDenied &&
                status != FileStatus::kNotAFile;
  Close();
  return false;
}

bool PieceReader::TakeVersion(FileVersion& version) {
  const FileStatus status = RetryWhileBusy(
      *fileSystem_, [&] { return file_->Version(version); }, stop_);
  return status == FileStatus::kOk || Fail(status);
}

bool PieceReader::SizeFirst() {
  if (file_ == nullptr || read_ != 0) return false;
  sized_ = TakeVersion(before_);
  size_ = before_.size;
  if (Done()) Close();
  return sized_;
}

bool PieceReader::ReadPiece(unsigned char* piece, std::uint32_t capacity, std::uint32_t& count,
                            const ReadObserver& observer) {
  startedOver_ = false;
  const auto started =
      observer ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  if (!ReadFrom(piece, capacity, count)) return false;
  if (Done()) Close();  // nobody is kept from the file longer than needed
  if (observer) observer(count, std::chrono::steady_clock::now() - started);
  return true;
}

// One piece, and the looks at the file it calls for; where they find it changed, the file is
// read again from its start.
bool PieceReader::ReadFrom(unsigned char* piece, std::uint32_t capacity, std::uint32_t& count) {
  if (file_ == nullptr) return false;
  count = sized_ ? static_cast<std::uint32_t>(std::min<std::uint64_t>(size_ - read_, capacity))
                 : capacity;
  // Only a file not sized yet takes the clock: a change stamped later than this came after
  // its first read began.
  const std::int64_t firstReadBegan = sized_ ? 0 : FileClockNow();
  std::uint32_t got = 0;
  const FileStatus status = RetryWhileBusy(
      *fileSystem_, [&] { return file_->Read(piece, count, got); }, stop_);
  return Took(status, got, firstReadBegan, piece, capacity, count);
}

FileStatus PieceReader::TakeFirstPiece(FileSystem& fileSystem, const FilePlace& place,
                                       FirstPiece& piece, std::int64_t batchBegan,
                                       std::uint32_t& count,
                                       std::chrono::steady_clock::duration took,
                                       const ReadObserver& observer,
                                       const std::atomic<bool>* stop) {
  *this = PieceReader();
  fileSystem_ = &fileSystem;
  stop_ = stop;
  place_ = place;
  file_ = std::move(piece.file);
  if (piece.read == FileStatus::kTryAgain) return FileStatus::kTryAgain;
  count = piece.capacity;
  if (!Took(piece.read, piece.got, batchBegan, piece.buffer, piece.capacity, count))
    return FileStatus::kFailed;
  if (Done()) Close();
  if (observer) observer(count, took);
  return FileStatus::kOk;
}

// What a read of count bytes that gave got with status comes to; where the looks it calls for
// find the file changed, the file is read again from its start.
bool PieceReader::Took(FileStatus status, std::uint32_t got, std::int64_t firstReadBegan,
                       unsigned char* piece, std::uint32_t capacity, std::uint32_t& count) {
  if (status != FileStatus::kOk) return Fail(status);
  if (!sized_ && got < count) {
    sized_ = true;  // the end, found by the read: the file is read in one piece
    size_ = read_ + got;
  } else if (!sized_) {
    if (!TakeVersion(before_)) return false;
    sized_ = true;
    size_ = before_.size;
    if (size_ < read_ + got) return StartOver(piece, capacity, count, true);
    // Changed since its first read began, perhaps during it: read again, looked at first.
    // Not a change seen, so not a try: it is looked at before its first read from then on.
    if (before_.changed >= firstReadBegan || before_.written >= firstReadBegan)
      return StartOver(piece, capacity, count, false);
  } else if (got != count) {
    return StartOver(piece, capacity, count, true);  // shrunk since it was sized
  }
  count = got;
  read_ += got;
  ++pieces_;
  // A file read in one call changed, if at all, within it: it is as one read found it.
  if (Done() && pieces_ > 1) {
    FileVersion after;
    if (!TakeVersion(after)) return false;
    if (after != before_) return StartOver(piece, capacity, count, true);
  }
  return true;
}

// Opened again, as the file's name now leads to, and looked at before its first read.
bool PieceReader::StartOver(unsigned char* piece, std::uint32_t capacity, std::uint32_t& count,
                            bool changed) {
  if (changed && ++tries_ > kTries) return Fail(FileStatus::kFailed);
  read_ = 0;
  pieces_ = 0;
  sized_ = false;
  const FileStatus status = RetryWhileBusy(
      *fileSystem_, [&] { return Reopen(); }, stop_);
  if (status != FileStatus::kOk) return Fail(status);
  if (!SizeFirst()) return false;
  startedOver_ = true;
  count = 0;
  return Done() || ReadFrom(piece, capacity, count);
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
    if (reader.StartedOver()) stream.Restart();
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
