// Manifest lines gathered into blocks: one write for many lines, never a part of one.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file_system.h"

// Collects whole lines and writes them to file in blocks of at most kBlockSize bytes (a longer
// line goes alone), each block ending at a line's end: whatever was written is a prefix of
// whole lines. Flush writes what is held, to be called whenever no further line is ready, so
// that the file never lags far behind the work. Once a write fails every call is false, and
// what was written before stays, with as many whole lines of the failed block as still fit.
class LineBlocks {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  explicit LineBlocks(WritableFile& file) : file_(file) { block_.reserve(kBlockSize); }
  LineBlocks(const LineBlocks&) = delete;
  LineBlocks& operator=(const LineBlocks&) = delete;

  // The line is held until it fits no more into the block, and then written with the others.
  bool Add(const std::string& line);
  bool Flush();

 private:
  WritableFile& file_;
  std::string block_;
  bool failed_ = false;
};
