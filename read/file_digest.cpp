// Reading a file in pieces for its digest.
#include "read/file_digest.h"

#include <algorithm>

bool PieceReader::Open(const std::string& name) {
  left_ = 0;
  return file_.OpenForReading(name) && file_.GetSize(left_);
}

bool PieceReader::ReadPiece(unsigned char* piece, std::uint32_t capacity, std::uint32_t& count,
                            const ReadObserver& observer) {
  count = static_cast<std::uint32_t>(std::min<std::uint64_t>(left_, capacity));
  const auto started =
      observer ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  if (!file_.ReadExact(piece, count)) return false;
  left_ -= count;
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

bool DigestFile(const std::string& name, char* digest, unsigned char* piece,
                std::uint32_t capacity) {
  PieceReader reader;
  return reader.Open(name) && DigestRest(reader, digest, piece, capacity);
}
