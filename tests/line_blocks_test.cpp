// LineBlocks: the file only ever holds whole lines, in blocks, and what is held goes out on
// Flush.
#include "commands/line_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps each write; fails from write number failAt on.
class RecordedFile : public WritableFile {
 public:
  explicit RecordedFile(std::size_t failAt = ~std::size_t{0}) : failAt_(failAt) {}
  bool Write(const void* data, std::uint32_t n) override {
    if (writes.size() == failAt_) return false;
    writes.emplace_back(static_cast<const char*>(data), n);
    return true;
  }
  bool NamedBy(const std::string&) override { return true; }
  bool Close() override { return true; }
  std::vector<std::string> writes;

 private:
  const std::size_t failAt_;
};

std::string Line(std::size_t length, char fill) { return std::string(length - 2, fill) + "\r\n"; }

// Lines of many lengths, one longer than a block: every write ends where a line ends, holds
// at most a block unless it is one line, and all of them together are the lines in order.
TEST(LineBlocks, EveryWriteIsWholeLinesOfAtMostABlock) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 3000; ++i) lines.push_back(Line(40 + i % 90, 'a' + i % 26));
  lines.insert(lines.begin() + 1000, Line(LineBlocks::kBlockSize + 10, '#'));
  RecordedFile file;
  LineBlocks blocks(file);
  std::string all;
  std::vector<std::size_t> lineEnds;
  for (const std::string& line : lines) {
    ASSERT_TRUE(blocks.Add(line));
    all += line;
    lineEnds.push_back(all.size());
  }
  ASSERT_TRUE(blocks.Flush());
  EXPECT_GT(file.writes.size(), 2u);
  std::string written;
  for (const std::string& write : file.writes) {
    written += write;
    EXPECT_NE(std::find(lineEnds.begin(), lineEnds.end(), written.size()), lineEnds.end())
        << "a write ends inside a line";
    EXPECT_TRUE(write.size() <= LineBlocks::kBlockSize || write == lines[1000]);
  }
  EXPECT_EQ(written, all);
}

// Flush hands on what is held at once, and nothing when nothing is.
TEST(LineBlocks, FlushWritesWhatIsHeld) {
  RecordedFile file;
  LineBlocks blocks(file);
  ASSERT_TRUE(blocks.Flush());
  EXPECT_TRUE(file.writes.empty());
  ASSERT_TRUE(blocks.Add("a\r\n"));
  ASSERT_TRUE(blocks.Add("b\r\n"));
  EXPECT_TRUE(file.writes.empty()) << "held until flushed";
  ASSERT_TRUE(blocks.Flush());
  ASSERT_TRUE(blocks.Flush());
  EXPECT_EQ(file.writes, (std::vector<std::string>{"a\r\nb\r\n"}));
}

// A write that fails ends the writing: what went before stays, nothing goes after.
TEST(LineBlocks, AFailedWriteFailsEveryCallAfter) {
  RecordedFile file(1);
  LineBlocks blocks(file);
  ASSERT_TRUE(blocks.Add("first\r\n"));
  ASSERT_TRUE(blocks.Flush());
  ASSERT_TRUE(blocks.Add("second\r\n"));
  EXPECT_FALSE(blocks.Flush());
  EXPECT_FALSE(blocks.Add("third\r\n"));
  EXPECT_FALSE(blocks.Flush());
  EXPECT_EQ(file.writes, (std::vector<std::string>{"first\r\n"}));
}

}  // namespace
