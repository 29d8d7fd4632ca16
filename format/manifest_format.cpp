// The manifest format's reader: path, 0x01, 32 lowercase hex digits, 0x01, CR LF per line.
#include "format/manifest_format.h"

#include <cstdint>
#include <new>

#include "format/text.h"
#include "read/retry.h"

namespace {

bool IsLowercaseHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What is wrong with one line (without its LF), or nothing.
const char* ProblemOf(std::string_view line, std::string_view& path, std::string_view& digest) {
  if (line.empty() || line.back() != '\r') return "does not end in CR LF";
  line.remove_suffix(1);
  const std::size_t first = line.find(kFieldSeparator);
  if (first == std::string_view::npos) return "has no 0x01 after the path";
  path = line.substr(0, first);
  if (path.empty()) return "has an empty path";
  const std::string_view rest = line.substr(first + 1);
  const std::size_t second = rest.find(kFieldSeparator);
  if (second == std::string_view::npos) return "has no 0x01 after the digest";
  digest = rest.substr(0, second);
  if (digest.size() != kMd5HexLength || !IsLowercaseHex(digest))
    return "has a digest that is not 32 lowercase hex digits";
  if (second + 1 != rest.size()) return "has more after the digest's 0x01";
  return nullptr;
}

}  // namespace

std::string ManifestPath(const std::string& relativePath) {
  std::string path = relativePath;
  ReplaceAll(path, "\\", "/");
  return path;
}

void AppendManifestLine(std::string& lines, const std::string& relativePath, const char* digest) {
  lines.append(ManifestPath(relativePath))
      .append(1, kFieldSeparator)
      .append(digest, kMd5HexLength)
      .append(1, kFieldSeparator)
      .append("\r\n");
}

std::size_t Manifest::Find(std::string_view path) const {
  const auto found = byPath_.find(path);
  return found == byPath_.end() ? kNotListed : found->second;
}

bool Manifest::Parse(std::string_view bytes, std::size_t& line, std::string& problem) {
  entries_.clear();
  byPath_.clear();
  line = 0;
  // The views in byPath_ point into the paths, which must not move: count the lines first.
  std::size_t lines = 0;
  for (char c : bytes) lines += c == '\n';
  entries_.reserve(lines);
  while (!bytes.empty()) {
    ++line;
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      problem = "does not end in CR LF";
      return false;
    }
    std::string_view path;
    std::string_view digest;
    if (const char* wrong = ProblemOf(bytes.substr(0, end), path, digest)) {
      problem = wrong;
      return false;
    }
    bytes.remove_prefix(end + 1);
    if (const std::size_t earlier = Find(path); earlier != kNotListed) {
      problem = "repeats the path of line " + std::to_string(earlier + 1);
      return false;
    }
    entries_.push_back({std::string(path), std::string(digest)});
    byPath_.emplace(entries_.back().path, entries_.size() - 1);
  }
  return true;
}

bool ReadManifest(FileSystem& fileSystem, const std::string& name, Manifest& manifest,
                  std::string& message) {
  std::unique_ptr<ReadableFile> file;
  // Shared: mftgen may be writing it.
  const FileStatus status =
      RetryWhileBusy([&] { return fileSystem.OpenForReadingShared(name, file); });
  if (status != FileStatus::kOk) {
    message = "cannot be read";
    return false;
  }
  const std::uint64_t size = file->Size();
  std::string bytes;
  try {
    if (size > bytes.max_size() || size > UINT32_MAX) throw std::bad_alloc();
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    message = "is too large to read";
    return false;
  }
  std::uint32_t got = 0;
  if (file->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), got) != FileStatus::kOk) {
    message = "cannot be read";
    return false;
  }
  bytes.resize(got);  // it may have shrunk since it was sized
  std::size_t line = 0;
  std::string problem;
  try {
    if (manifest.Parse(bytes, line, problem)) return true;
  } catch (const std::bad_alloc&) {
    message = "is too large to read";
    return false;
  }
  message = "line " + std::to_string(line) + " " + problem;
  return false;
}
