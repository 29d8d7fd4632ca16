// Writing lines in blocks.
#include "commands/line_blocks.h"

bool LineBlocks::Add(const std::string& line) {
  if (block_.size() + line.size() > kBlockSize && !Flush()) return false;
  block_ += line;
  return !failed_;
}

bool LineBlocks::Flush() {
  if (failed_) return false;
  if (block_.empty()) return true;
  failed_ = !file_.Write(block_.data(), static_cast<std::uint32_t>(block_.size()));
  block_.clear();
  return !failed_;
}
