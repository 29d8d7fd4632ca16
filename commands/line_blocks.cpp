// Writing lines in blocks.
#include "commands/line_blocks.h"

bool LineBlocks::Add(const std::string& line) {
  if (block_.size() + line.size() > kBlockSize && !Flush()) return false;
  block_ += line;
  return !failed_;
}

// A block that does not go whole (a full disk, a file size limit) is taken back by the file;
// its lines then go one at a time, so that the file keeps every whole line there is room for.
bool LineBlocks::Flush() {
  if (failed_) return false;
  if (block_.empty()) return true;
  if (!file_.Write(block_.data(), static_cast<std::uint32_t>(block_.size()))) {
    for (std::size_t start = 0; start < block_.size() && !failed_;) {
      const std::size_t end = block_.find('\n', start) + 1;
      failed_ = !file_.Write(block_.data() + start, static_cast<std::uint32_t>(end - start));
      start = end;
    }
    failed_ = true;
  }
  block_.clear();
  return !failed_;
}
