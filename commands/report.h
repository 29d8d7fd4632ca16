// What mftcheck shows: the report's lines on standard output, messages and the progress line
// on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/difference.h"

// A message on standard error.
void Say(std::string_view text);

// "1 file", "2 files": count and noun, the noun's plural an s added to its first word.
std::string Counted(std::size_t count, const std::string& noun);

class ProgressLine;

// The difference lines, written in large pieces that each end with a whole line: above the
// progress line where one is given, which is wiped first and drawn again after.
class Report {
 public:
  explicit Report(ProgressLine* progressLine = nullptr) : progressLine_(progressLine) {}
  ~Report() { Flush(); }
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
  ProgressLine* const progressLine_;
  std::string pending_;
  std::size_t counts_[kDifferenceKinds] = {};
  std::size_t total_ = 0;
  bool written_ = true;
};

// The progress line on a terminal: shown once a check has run a while (a second), redrawn a
// few times a second, wiped at the end. It is drawn from the thread that tells the progress
// while the report is written from another: a report line never shares the terminal's line
// with it. It allocates nothing, so that it can be wiped on every way out, and drawn from a
// thread that memory ran out on.
class ProgressLine {
 public:
  // MFTGEN_PROGRESS_AFTER_MS, where set, is the while in milliseconds, for tests.
  ProgressLine();
  ~ProgressLine() { Wipe(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Wipe();
  void Show(std::size_t filesDone, std::size_t files, std::uint64_t bytesDone, std::uint64_t bytes);
  // Writes lines to standard output with the line wiped first and drawn again after, so that
  // they go above it on a terminal that shows both streams; false where they were not written.
  bool WriteAbove(std::string_view lines);

 private:
  static constexpr std::size_t kLongest = 160;  // characters of a progress line, at most

  // With the mutex held: the line wiped, or drawn again as last shown.
  void WipeHeld();
  void Draw();

  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds shownAfter_{1000};
  std::mutex mutex_;  // held while the line or a report line is written
  std::chrono::steady_clock::time_point drawn_;
  char text_[kLongest + 1] = {'\r'};  // the line as last drawn, after a CR
  std::size_t shown_ = 0;             // its characters on the terminal
};
