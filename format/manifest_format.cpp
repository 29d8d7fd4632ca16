// The manifest format: writing a line, and reading lines back into a Manifest, checked.
#include "format/manifest_format.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

#include "platform/retry.h"

namespace {

// The shortest line that can be well formed: a path of one byte, 0x01, the digest, 0x01, CR LF.
constexpr std::uint64_t kShortestLine = 1 + 1 + kMd5HexLength + 1 + 2;
// The most entries a manifest may hold: the table numbers them in 32 bits, with room to spare.
constexpr std::size_t kMostEntries = std::size_t{1} << 31;
// How much of a manifest file is read at once.
constexpr std::uint32_t kReadPiece = 1 << 20;

// Each byte's value as a lowercase hex digit, or 0xFF: a table, as digits come in no order
// that a branch could foresee.
struct HexValues {
  unsigned char of[256];
  constexpr HexValues() : of() {
    for (int c = 0; c < 256; ++c)
      of[c] = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0xFF;
  }
};
constexpr HexValues kHexValues;

// What is wrong with a path mftgen cannot have written, or nothing. (An LF, which mftgen never
// writes either, cannot come: it ends the line.) One pass, as it is met on every line; the code
// page is asked only about bytes past ASCII, as no lead byte is ASCII.
const char* PathProblemOf(std::string_view path, LeadBytePredicate isLeadByte) {
  if (path.front() == '/' || path.front() == '\\') return "has an absolute path";
  if (BeginsWithDrive(path)) return "has a drive in its path";
  const auto nameProblem = [&](std::size_t start, std::size_t end) -> const char* {
    const std::string_view name = path.substr(start, end - start);
    if (name.empty()) return "has an empty name in its path";
    if (name == "." || name == "..") return "has a . or .. name in its path";
    if (SystemWouldChangeName(name)) return "has a name Windows would change in its path";
    return nullptr;
  };
  const auto byteProblem = [](char c) -> const char* {
    if (c == '\0') return "has a zero byte in its path";
    if (c == '\r') return "has a CR in its path";
    if (c == '\x1a') return "has a Ctrl-Z (0x1A) in its path";
    return nullptr;
  };
  std::size_t nameStart = 0;
  for (std::size_t at = 0; at < path.size(); ++at) {
    const char c = path[at];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // The trail byte belongs to its character, whatever it is, but a slash: names lie
      // between slashes, as no well-formed character ends in one.
      if (at + 1 < path.size() && path[at + 1] != '/' &&
          isLeadByte(static_cast<unsigned char>(c))) {
        if (const char* wrong = byteProblem(path[++at])) return wrong;
      }
    } else if (c == '\\') {
      return "has a backslash in its path";
    } else if (c == '/') {
      if (const char* wrong = nameProblem(nameStart, at)) return wrong;
      nameStart = at + 1;
    } else if (const char* wrong = byteProblem(c)) {
      return wrong;
    }
  }
  if (nameStart == path.size()) return "has a path that ends in a separator";
  return nameProblem(nameStart, path.size());
}

// What is wrong with one line (without its LF), or nothing.
const char* ProblemOf(std::string_view line, LeadBytePredicate isLeadByte, std::string_view& path,
                      DigestBytes& digest) {
  if (line.empty() || line.back() != '\r') return "does not end in CR LF";
  line.remove_suffix(1);
  const std::size_t first = line.find(kFieldSeparator);
  if (first == std::string_view::npos) return "has no 0x01 after the path";
  path = line.substr(0, first);
  if (path.empty()) return "has an empty path";
  if (const char* wrong = PathProblemOf(path, isLeadByte)) return wrong;
  const std::string_view rest = line.substr(first + 1);
  const std::size_t second = rest.find(kFieldSeparator);
  if (second == std::string_view::npos) return "has no 0x01 after the digest";
  if (!DigestFromHex(rest.substr(0, second), digest))
    return "has a digest that is not 32 lowercase hex digits";
  if (second + 1 != rest.size()) return "has more after the digest's 0x01";
  return nullptr;
}

// The 32 bits of a path's hash that the table keeps.
std::uint32_t HashOf(std::string_view path) {
  const std::uint64_t hash = std::hash<std::string_view>{}(path);
  return static_cast<std::uint32_t>(hash ^ (hash >> 16 >> 16));
}

// The slot a hash starts looking at, of count.
std::size_t HomeOf(std::uint32_t hash, std::size_t count) {
  return static_cast<std::size_t>((std::uint64_t{hash} * count) >> 32);
}

}  // namespace

bool BeginsWithDrive(std::string_view path) {
  return path.size() >= 2 &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':';
}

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

bool DigestFromHex(std::string_view hex, DigestBytes& digest) {
  if (hex.size() != kMd5HexLength) return false;
  unsigned char invalid = 0;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const unsigned char high = kHexValues.of[static_cast<unsigned char>(hex[2 * i])];
    const unsigned char low = kHexValues.of[static_cast<unsigned char>(hex[2 * i + 1])];
    invalid |= high | low;
    digest[i] = static_cast<unsigned char>(high << 4 | (low & 0x0F));
  }
  return (invalid & 0xF0) == 0;
}

std::size_t Manifest::Start(std::size_t entry) const {
  const std::size_t fourGiBs = static_cast<std::size_t>(
      std::upper_bound(nextFourGiB_.begin(), nextFourGiB_.end(), entry) - nextFourGiB_.begin());
  return static_cast<std::size_t>(std::uint64_t{fourGiBs} << 16 << 16 | starts_[entry]);
}

std::size_t Manifest::End(std::size_t entry) const {
  return entry + 1 < starts_.size() ? Start(entry + 1) : entries_.size();
}

std::string_view Manifest::Path(std::size_t entry) const {
  const std::size_t start = Start(entry);
  return std::string_view(entries_.data() + start, End(entry) - start - DigestBytes().size());
}

const unsigned char* Manifest::Digest(std::size_t entry) const {
  return reinterpret_cast<const unsigned char*>(entries_.data()) + End(entry) -
         DigestBytes().size();
}

void Manifest::Clear() {
  entries_.clear();
  starts_.clear();
  nextFourGiB_.clear();
  slots_.clear();
}

void Manifest::Add(std::string_view path, const DigestBytes& digest) {
  const std::uint64_t start = entries_.size();
  while ((start >> 16 >> 16) > nextFourGiB_.size()) nextFourGiB_.push_back(starts_.size());
  starts_.push_back(static_cast<std::uint32_t>(start));
  entries_.append(path).append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::size_t Manifest::Index(std::size_t& earlier) {
  const std::size_t count = Size() + Size() / 3 + 1;
  slots_.assign(count, 0);
  // Each entry's slot is asked for well before it is needed: the table is far larger than the
  // caches, and its slots are met in no order.
  constexpr std::size_t kAhead = 16;
  std::uint32_t hashes[kAhead];
  const auto look = [&](std::size_t entry) {
    const std::uint32_t hash = HashOf(Path(entry));
    hashes[entry % kAhead] = hash;
    __builtin_prefetch(&slots_[HomeOf(hash, count)], 1);
  };
  for (std::size_t entry = 0; entry < std::min(kAhead, Size()); ++entry) look(entry);
  for (std::size_t entry = 0; entry < Size(); ++entry) {
    const std::uint32_t hash = hashes[entry % kAhead];
    if (entry + kAhead < Size()) look(entry + kAhead);
    const std::string_view path = Path(entry);
    std::size_t slot = HomeOf(hash, count);
    for (; slots_[slot] != 0; slot = slot + 1 == count ? 0 : slot + 1) {
      const std::size_t other = static_cast<std::uint32_t>(slots_[slot]) - 1;
      if (slots_[slot] >> 32 == hash && Path(other) == path) {
        earlier = other;
        return entry;
      }
    }
    slots_[slot] = std::uint64_t{hash} << 32 | (entry + 1);
  }
  return kNotListed;
}

std::uint32_t Manifest::PathHash(std::string_view path) { return HashOf(path); }

std::size_t Manifest::Find(std::string_view path) const {
  if (slots_.empty()) return kNotListed;
  const std::uint32_t hash = HashOf(path);
  for (std::size_t slot = HomeOf(hash, slots_.size()); slots_[slot] != 0;
       slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
    const std::size_t entry = static_cast<std::uint32_t>(slots_[slot]) - 1;
    if (slots_[slot] >> 32 == hash && Path(entry) == path) return entry;
  }
  return kNotListed;
}

void Manifest::Prefetch(std::string_view path) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[HomeOf(HashOf(path), slots_.size())]);
}

bool Manifest::Parse(std::string_view bytes, std::size_t& line, std::string& problem,
                     LeadBytePredicate isLeadByte) {
  ManifestParser parser(*this, bytes.size(), isLeadByte);
  parser.Take(bytes);
  const bool parsed = parser.Finish();
  line = parser.Line();
  problem = parser.Problem();
  return parsed;
}

ManifestParser::ManifestParser(Manifest& manifest, std::uint64_t expectedSize,
                               LeadBytePredicate isLeadByte)
    : manifest_(manifest), isLeadByte_(isLeadByte) {
  manifest_.Clear();
  // The entries take at most the file's bytes, an entry at most one shortest line; memory
  // reserved and never used is never touched either.
  if (expectedSize > manifest_.entries_.max_size()) throw std::bad_alloc();
  manifest_.entries_.reserve(static_cast<std::size_t>(expectedSize));
  manifest_.starts_.reserve(static_cast<std::size_t>(expectedSize / kShortestLine));
}

bool ManifestParser::Take(std::string_view bytes) {
  if (malformed_) return false;
  if (!partial_.empty()) {
    const std::size_t end = bytes.find('\n');
    partial_.append(bytes.substr(0, end));
    if (end == std::string_view::npos) return true;
    bytes.remove_prefix(end + 1);
    const std::string line = std::move(partial_);
    partial_.clear();
    if (!TakeLine(line)) return false;
  }
  for (std::size_t end; (end = bytes.find('\n')) != std::string_view::npos;) {
    if (!TakeLine(bytes.substr(0, end))) return false;
    bytes.remove_prefix(end + 1);
  }
  partial_.assign(bytes.data(), bytes.size());
  return true;
}

bool ManifestParser::TakeLine(std::string_view line) {
  ++line_;
  std::string_view path;
  DigestBytes digest;
  const char* wrong = ProblemOf(line, isLeadByte_, path, digest);
  if (wrong == nullptr && manifest_.Size() == kMostEntries) wrong = "is one line too many to hold";
  if (wrong != nullptr) {
    problem_ = wrong;
    malformed_ = true;
    return false;
  }
  manifest_.Add(path, digest);
  return true;
}

bool ManifestParser::Finish() {
  if (!malformed_ && !partial_.empty()) {
    ++line_;
    problem_ = "does not end in CR LF";
    malformed_ = true;
  }
  // A repeat comes before the malformed line, if any: only the lines before it were taken.
  std::size_t earlier = 0;
  const std::size_t repeat = manifest_.Index(earlier);
  if (repeat != Manifest::kNotListed) {
    line_ = repeat + 1;
    problem_ = "repeats the path of line " + std::to_string(earlier + 1);
    malformed_ = true;
  }
  if (malformed_) manifest_.Clear();
  return !malformed_;
}

std::string CannotReadBecause(FileStatus status) {
  switch (status) {
    case FileStatus::kMissing:
      return "does not exist";
    case FileStatus::kDenied:
      return "cannot be read (permission denied)";
    case FileStatus::kNotAFile:
      return "cannot be read (not a regular file)";
    case FileStatus::kTryAgain:
      return "cannot be read (too many open files, or too little memory)";
    case FileStatus::kOk:
    case FileStatus::kFailed:
    case FileStatus::kLink:
      break;
  }
  return "cannot be read";
}

bool ReadManifest(FileSystem& fileSystem, const std::string& name, Manifest& manifest,
                  std::string& message) {
  std::unique_ptr<ReadableFile> file;
  // Shared: mftgen may be writing it.
  const FileStatus status =
      RetryWhileBusy(fileSystem, [&] { return fileSystem.OpenForReadingShared(name, file); });
  if (status != FileStatus::kOk) {
    // Windows refuses to open a folder as a file as it refuses a file without permission.
    std::unique_ptr<FolderListing> listing;
    message = status != FileStatus::kMissing &&
                      fileSystem.ListFolder(name, false, listing) == FileStatus::kOk
                  ? "is a folder, not a manifest"
                  : CannotReadBecause(status);
    return false;
  }
  try {
    // Read in pieces up to the size it had when sized: it may be growing.
    std::uint64_t size = 0;
    const FileStatus sized = RetryWhileBusy(fileSystem, [&] { return file->Size(size); });
    if (sized != FileStatus::kOk) {
      message = CannotReadBecause(sized);
      manifest = Manifest();
      return false;
    }
    ManifestParser parser(manifest, size);
    std::vector<char> piece(kReadPiece);
    bool taking = true;
    for (std::uint64_t done = 0; taking && done < size;) {
      const auto wanted =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadPiece, size - done));
      std::uint32_t got = 0;
      const FileStatus read =
          RetryWhileBusy(fileSystem, [&] { return file->Read(piece.data(), wanted, got); });
      if (read != FileStatus::kOk) {
        message = CannotReadBecause(read);
        manifest = Manifest();
        return false;
      }
      taking = parser.Take(std::string_view(piece.data(), got));
      done += got;
      if (got < wanted) break;  // it shrank since it was sized
    }
    if (parser.Finish()) return true;
    message = "line " + std::to_string(parser.Line()) + " " + parser.Problem();
  } catch (const std::bad_alloc&) {
    message = "is too large to read";
  } catch (const std::length_error&) {
    message = "is too large to read";
  }
  manifest = Manifest();
  return false;
}
