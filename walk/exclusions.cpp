// Reading the exclusion file into the set of excluded paths.
#include "walk/exclusions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "format/text.h"
#include "platform/retry.h"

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

LinesRead ReadLines(FileSystem& fileSystem, std::vector<std::string>& lines,
                    const std::string& name) {
  std::unique_ptr<ReadableFile> file;
  // Out of descriptors is not absent: the exclusions must be whole before the walk starts.
  // A file opened whose look fails (kFailed) is not absent either.
  const FileStatus opened =
      RetryWhileBusy(fileSystem, [&] { return fileSystem.OpenForReadingShared(name, file); });
  if (opened == FileStatus::kFailed) return LinesRead::kFailed;
  if (opened != FileStatus::kOk) return LinesRead::kNotOpened;
  // Binary reads and our own line rules, rather than a runtime text stream: POSIX streams
  // neither fold CR LF nor stop at Ctrl-Z.
  const auto piece = std::make_unique<char[]>(kReadPieceSize);
  LineSplitter splitter(lines);
  for (;;) {
    std::uint32_t got = 0;
    const FileStatus status =
        RetryWhileBusy(fileSystem, [&] { return file->Read(piece.get(), kReadPieceSize, got); });
    if (status != FileStatus::kOk) return LinesRead::kFailed;
    if (got == 0 || !splitter.Take(piece.get(), got)) break;
  }
  splitter.Finish();
  return LinesRead::kRead;
}

bool ReadExclusions(FileSystem& fileSystem, const std::string& base, Exclusions& exclusions) {
  exclusions.clear();
  std::vector<std::string> lines;
  const LinesRead read = ReadLines(fileSystem, lines, base + "\\" + kExclusionFileName);
  if (read == LinesRead::kFailed) return false;
  for (std::string& line : lines) {
    ReplaceAll(line, "/", "\\");
    exclusions.insert(std::move(line));
  }
  return true;
}
