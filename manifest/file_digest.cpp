// Reading a file for its digest, with the memory it takes bounded.
#include "manifest/file_digest.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "digest/md5.h"
#include "manifest/file_handle.h"

namespace {

// The piece a file is read in when it is not read whole.
constexpr std::uint32_t kPieceSize = 1024 * 1024;

bool DigestWhole(FileHandle& file, std::uint32_t size, unsigned char* buffer, char* digest) {
  if (!file.ReadExact(buffer, size)) return false;
  Md5Hex(buffer, size, digest);
  return true;
}

bool DigestInPieces(FileHandle& file, std::uint64_t size, unsigned char* piece, char* digest) {
  Md5Stream stream;
  for (std::uint64_t left = size; left > 0;) {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kPieceSize));
    if (!file.ReadExact(piece, count)) return false;  // the file shrank, or a read failed
    stream.Update(piece, count);
    left -= count;
  }
  stream.Finish(digest);
  return true;
}

}  // namespace

std::unique_ptr<unsigned char[]> AllocateBuffer(std::size_t size) {
  // Left uninitialised: the read overwrites it all, and zeroing a large buffer costs time.
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[size]);
}

bool DigestFile(const std::string& name, char* digest, const BufferAllocator& allocate) {
  FileHandle file;
  std::uint64_t size = 0;
  if (!file.OpenForReading(name) || !file.GetSize(size)) return false;
  // One buffer and one digest call where the file fits; in pieces from 4 GiB on, or when its
  // buffer cannot be had, so that every readable file gets the digest of all its bytes.
  if (size <= std::numeric_limits<std::uint32_t>::max()) {
    if (const auto buffer = allocate(static_cast<std::size_t>(size)))
      return DigestWhole(file, static_cast<std::uint32_t>(size), buffer.get(), digest);
  }
  const auto piece = allocate(kPieceSize);
  return piece != nullptr && DigestInPieces(file, size, piece.get(), digest);
}
