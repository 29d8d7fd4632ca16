// The manifest's line format, in one place: the line mftgen writes, and reading lines back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "digest/md5.h"
#include "format/line_bytes.h"
#include "format/text.h"
#include "platform/file_system.h"

// The manifest's name, in the base directory.
constexpr char kManifestName[] = "updates2.mft";

// The path as a line writes it: a relative path's separators become slashes.
std::string ManifestPath(const std::string& relativePath);

// Whether path begins with a drive ("C:"), as Windows reads it: a line never holds such a path,
// and a name at the top of a tree that begins so (POSIX only) gets no line.
bool BeginsWithDrive(std::string_view path);

// Appends the line of one file: its path as a line writes it, 0x01, the 32 lowercase hex digits
// of its digest, 0x01, CR LF.
void AppendManifestLine(std::string& lines, const std::string& relativePath, const char* digest);

// A digest as its 16 bytes.
using DigestBytes = std::array<unsigned char, kMd5HexLength / 2>;

// The bytes of 32 lowercase hex digits; false for anything else.
bool DigestFromHex(std::string_view hex, DigestBytes& digest);

// A manifest's entries in file order, and each path's place among them, held compactly: each
// entry's path once with its digest as 16 bytes behind it, an index of where each entry
// starts, and a table of entry numbers by path. A manifest so takes less memory than its file
// (about 55 bytes for a line of 61), whatever its size.
class Manifest {
 public:
  std::size_t Size() const { return starts_.size(); }
  std::string_view Path(std::size_t entry) const;
  const unsigned char* Digest(std::size_t entry) const;  // DigestBytes' 16 bytes

  // The index of the entry with path, or kNotListed.
  std::size_t Find(std::string_view path) const;
  // Asks for the part of the table a Find of path will read first, so that look-ups made
  // ahead of their Find wait for memory side by side.
  void Prefetch(std::string_view path) const;
  static constexpr std::size_t kNotListed = static_cast<std::size_t>(-1);
  // The 32 bits of a path's hash that the table keeps: paths that share them are told apart by
  // their bytes alone.
  static std::uint32_t PathHash(std::string_view path);

  // Parses the bytes of a whole manifest, as ManifestParser does. False when a line is
  // malformed; line (from 1) and problem then say which and why. An empty manifest is valid.
  bool Parse(std::string_view bytes, std::size_t& line, std::string& problem,
             LeadBytePredicate isLeadByte = IsSystemLeadByte);

 private:
  friend class ManifestParser;

  std::size_t Start(std::size_t entry) const;
  std::size_t End(std::size_t entry) const;
  void Clear();
  void Add(std::string_view path, const DigestBytes& digest);
  // Builds the table of paths; the first entry that repeats an earlier one's path, or
  // kNotListed, with that earlier one.
  std::size_t Index(std::size_t& earlier);

  std::string entries_;  // per entry its path, then its 16 digest bytes
  // Where each entry starts in entries_: the low 32 bits, and the first entry of each further
  // 4 GiB, so that an entry costs 4 bytes here in any build.
  std::vector<std::uint32_t> starts_;
  std::vector<std::size_t> nextFourGiB_;
  // Open addressing, linear probing: per slot the path's 32-bit hash above its entry number +
  // 1, 0 where empty; about 4/3 slots an entry.
  std::vector<std::uint64_t> slots_;
};

// Builds a manifest from its bytes given in pieces of any size, line by line as they come. A
// line is malformed unless it is one mftgen could have written: besides the fields, its path
// must be relative and stay inside the tree, so that an updater that trusts it cannot be led
// elsewhere. So a path must not begin with a separator or a drive ("C:"), end in a separator,
// have an empty, "." or ".." name, or on Windows a name the system would take for another (a
// trailing dot or space, a device's: see SystemWouldChangeName), or hold a backslash (where it
// begins a character: in a double-byte code page, as isLeadByte tells, a trail byte 0x5C is
// part of its character), a zero byte, a CR or a Ctrl-Z (0x1A).
class ManifestParser {
 public:
  // expectedSize, the size of the file where known (0 otherwise), lets the entries be held
  // without being moved as they grow.
  ManifestParser(Manifest& manifest, std::uint64_t expectedSize,
                 LeadBytePredicate isLeadByte = IsSystemLeadByte);

  // Takes the next bytes; false once a line is malformed: nothing more need be given.
  bool Take(std::string_view bytes);
  // The input has ended. False when a line is malformed or repeats an earlier path: Line()
  // and Problem() then say which and why, the first such line of the input.
  bool Finish();

  std::size_t Line() const { return line_; }
  const std::string& Problem() const { return problem_; }

 private:
  bool TakeLine(std::string_view line);

  Manifest& manifest_;
  const LeadBytePredicate isLeadByte_;
  std::string partial_;  // a line begun in an earlier piece
  std::size_t line_ = 0;
  std::string problem_;
  bool malformed_ = false;
};

// What a message says of a file or folder that a call could not reach, by its status: "does
// not exist", "cannot be read (permission denied)", "cannot be read".
std::string CannotReadBecause(FileStatus status);

// Reads and parses the manifest file called name (in the form of the tool's calls). False
// with a message when it cannot be read ("does not exist", "is a folder, not a manifest",
// "cannot be read (permission denied)") or is malformed ("line 7 has an empty path"). It is
// read in pieces, so that it takes no more memory than Manifest holds, and may be of any size
// the address space holds.
bool ReadManifest(FileSystem& fileSystem, const std::string& name, Manifest& manifest,
                  std::string& message);
