// What mftcheck shows: the report's lines on standard output, messages and the progress line
// on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/difference.h"

// A message on standard error.
void Say(std::string_view text);

// "1 file", "2 files": count and noun, the noun's plural an s added to its first word.
std::string Counted(std::size_t count, const std::string& noun);

// The difference lines, written in large pieces that each end with a whole line.
class Report {
 public:
  ~Report() { Flush(); }
  Report() = default;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Control bytes of path are shown as \xHH, as the bytes no line can carry already are: an
  // escape sequence in a manifest's path must not move the cursor or wipe other lines.
  void Add(Difference difference, const std::string& path);
  void Flush();

  std::size_t Total() const { return total_; }
  // False once a line could not be written (a full disk, a file size limit).
  bool Written() const { return written_; }

  // "no differences", or "3 differences: 1 changed, 2 new": each kind found, in the order of
  // Difference; the unlisted ones are followed by why, as details tells.
  std::string Summary(const std::string& unlistedDetails = "") const;

 private:
  std::string pending_;
  std::size_t counts_[kDifferenceKinds] = {};
  std::size_t total_ = 0;
  bool written_ = true;
};

// The progress line on a terminal: shown once a check has run a second, redrawn a few times a
// second, wiped at the end. It allocates nothing, so that it can be wiped on every way out, and
// drawn from a thread that memory ran out on.
class ProgressLine {
 public:
  ~ProgressLine() { Wipe(); }
  ProgressLine() = default;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Wipe();
  void Show(std::size_t filesDone, std::size_t files, std::uint64_t bytesDone, std::uint64_t bytes);

 private:
  static constexpr std::size_t kLongest = 160;  // characters of a progress line, at most

  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_;
  std::size_t shown_ = 0;
};
