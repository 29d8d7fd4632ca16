// The manifest's line format, in one place: the line mftgen writes, and reading lines back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "digest/md5.h"
#include "platform/file_system.h"

// The manifest's name, in the base directory.
constexpr char kManifestName[] = "updates2.mft";

// Between the path and the digest, and after the digest.
constexpr char kFieldSeparator = '\x01';

// The path as a line writes it: a relative path's separators become slashes.
std::string ManifestPath(const std::string& relativePath);

// Appends the line of one file: its path as a line writes it, 0x01, the 32 lowercase hex digits
// of its digest, 0x01, CR LF.
void AppendManifestLine(std::string& lines, const std::string& relativePath, const char* digest);

struct ManifestEntry {
  std::string path;    // as the line writes it: with slashes
  std::string digest;  // 32 lowercase hex digits
};

// A manifest's entries in file order, and each path's place among them.
class Manifest {
 public:
  Manifest() = default;
  // The index holds views into the entries' paths: a copy's would point into the original. A
  // move keeps the entries where they are, and so the views valid.
  Manifest(const Manifest&) = delete;
  Manifest& operator=(const Manifest&) = delete;
  Manifest(Manifest&&) = default;
  Manifest& operator=(Manifest&&) = default;

  const std::vector<ManifestEntry>& Entries() const { return entries_; }

  // The index of the entry with path, or kNotListed.
  std::size_t Find(std::string_view path) const;
  static constexpr std::size_t kNotListed = static_cast<std::size_t>(-1);

  // Parses the bytes of a whole manifest. False when a line is malformed; line (from 1) and
  // problem then say which and why. An empty manifest is valid.
  bool Parse(std::string_view bytes, std::size_t& line, std::string& problem);

 private:
  std::vector<ManifestEntry> entries_;
  std::unordered_map<std::string_view, std::size_t> byPath_;  // views into entries_' paths
};

// Reads and parses the manifest file called name (in the form of the tool's calls). False
// with a message when it cannot be read or is malformed.
bool ReadManifest(FileSystem& fileSystem, const std::string& name, Manifest& manifest,
                  std::string& message);
