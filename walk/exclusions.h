// The exclusion list: updates2_deny.txt, read into the set of paths the tree walk leaves out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

// Relative paths the walk leaves out, subtrees included. Byte-wise ordered and compared,
// case-sensitive; membership means exact equality.
using Exclusions = std::set<std::string>;

// Cuts bytes, given in pieces of any size, into lines as ReadLines does.
class LineSplitter {
 public:
  explicit LineSplitter(std::vector<std::string>& lines) : lines_(lines) {}

  // Takes the next bytes; false at a Ctrl-Z, where the input ends: nothing more may be given.
  bool Take(const char* bytes, std::size_t count);

  // The input has ended: a last line without a line end still counts.
  void Finish();

 private:
  void Keep(char byte);
  void EndLine();

  std::vector<std::string>& lines_;
  std::string line_;
  bool lineStarted_ = false;
  bool textEnded_ = false;
  bool heldCarriageReturn_ = false;
};

// What came of reading a file's lines.
enum class LinesRead : std::uint8_t {
  kRead,       // the file was read whole
  kNotOpened,  // it could not be opened for reading (missing, denied, no file): nothing appended
  kFailed,     // it could not be read (a read or the look at it failed): the lines are not whole
};

// Appends the lines of the file called name, read as a Windows text stream reads them on
// every build: CR LF ends a line like LF, a Ctrl-Z byte ends the input, a last line without a
// line end counts, and a zero byte ends a line's text. Opens and reads refused for now are
// made again while the file system's patience lasts.
LinesRead ReadLines(FileSystem& fileSystem, std::vector<std::string>& lines,
                    const std::string& name);

// Reads the entries of base\updates2_deny.txt into exclusions, slashes turned into backslashes;
// none when the file cannot be opened. False when it was opened but could not be read whole:
// part of the entries would publish what the rest keeps out.
bool ReadExclusions(FileSystem& fileSystem, const std::string& base, Exclusions& exclusions);
