// Reading the exclusion file into the process-wide exclusion set.
#include "walk/exclusions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "format/text.h"
#include "read/file_handle.h"

std::set<std::string> g_exclusionSet;

namespace {

constexpr char kExclusionFileName[] = "updates2_deny.txt";
constexpr char kCtrlZ = '\x1a';
constexpr std::uint32_t kReadPieceSize = 64 * 1024;

}  // namespace

// A Windows text-mode stream drops a CR directly before an LF and keeps any other CR; whether a
// CR is kept depends on the byte after it, which may come in the next piece.
bool LineSplitter::Take(const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const char byte = bytes[i];
    if (byte == kCtrlZ) return false;
    lineStarted_ = true;
    if (heldCarriageReturn_ && byte != '\n') Keep('\r');
    heldCarriageReturn_ = byte == '\r';
    if (byte == '\n')
      EndLine();
    else if (byte != '\r')
      Keep(byte);
  }
  return true;
}

void LineSplitter::Finish() {
  if (heldCarriageReturn_) Keep('\r');
  if (lineStarted_) EndLine();
}

void LineSplitter::Keep(char byte) {
  if (textEnded_) return;
  if (byte == '\0')
    textEnded_ = true;  // the rest of the line, up to its line feed, is dropped
  else
    line_.push_back(byte);
}

void LineSplitter::EndLine() {
  lines_.push_back(std::move(line_));
  line_.clear();
  lineStarted_ = textEnded_ = heldCarriageReturn_ = false;
}

bool ReadLines(std::vector<std::string>& lines, const std::string& name) {
  FileHandle file;
  if (!file.OpenForReadingShared(name)) return false;
  // Binary reads and our own line rules, rather than a runtime text stream: POSIX streams
  // neither fold CR LF nor stop at Ctrl-Z.
  const auto piece = std::make_unique<char[]>(kReadPieceSize);
  LineSplitter splitter(lines);
  std::uint32_t got = 0;
  // A read error ends the input like the end of the file.
  while (file.Read(piece.get(), kReadPieceSize, got) && got > 0) {
    if (!splitter.Take(piece.get(), got)) break;
  }
  splitter.Finish();
  return true;
}

void ReadExclusions(const std::string& base) {
  g_exclusionSet.clear();
  std::vector<std::string> lines;
  if (!ReadLines(lines, base + "\\" + kExclusionFileName)) return;
  for (std::string& line : lines) {
    ReplaceAll(line, "/", "\\");
    g_exclusionSet.insert(std::move(line));
  }
}
