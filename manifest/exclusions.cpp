// Reading the exclusion file into the process-wide exclusion set.
#include "manifest/exclusions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "manifest/file_handle.h"
#include "manifest/text.h"

std::set<std::string> g_exclusionSet;

namespace {

constexpr char kExclusionFileName[] = "updates2_deny.txt";
constexpr char kCtrlZ = '\x1a';
constexpr std::uint32_t kReadPieceSize = 64 * 1024;

// Cuts a byte stream into lines as a Windows text-mode stream would deliver them, so both
// builds get the same lines: a CR directly before an LF is dropped, any other CR is kept.
class LineSplitter {
 public:
  explicit LineSplitter(std::vector<std::string>& lines) : lines_(lines) {}

  // Takes the next bytes; false at a Ctrl-Z, where the input ends.
  bool Take(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const char byte = bytes[i];
      if (byte == kCtrlZ) return false;
      lineStarted_ = true;
      // Whether a CR is kept depends on the byte after it, which may come in the next piece.
      if (heldCarriageReturn_ && byte != '\n') Keep('\r');
      heldCarriageReturn_ = byte == '\r';
      if (byte == '\n')
        EndLine();
      else if (byte != '\r')
        Keep(byte);
    }
    return true;
  }

  // The input has ended: a last line without a line end still counts.
  void Finish() {
    if (heldCarriageReturn_) Keep('\r');
    if (lineStarted_) EndLine();
  }

 private:
  void Keep(char byte) {
    if (textEnded_) return;
    if (byte == '\0')
      textEnded_ = true;  // the rest of the line, up to its line feed, is dropped
    else
      line_.push_back(byte);
  }

  void EndLine() {
    lines_.push_back(std::move(line_));
    line_.clear();
    lineStarted_ = textEnded_ = heldCarriageReturn_ = false;
  }

  std::vector<std::string>& lines_;
  std::string line_;
  bool lineStarted_ = false;
  bool textEnded_ = false;
  bool heldCarriageReturn_ = false;
};

}  // namespace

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
