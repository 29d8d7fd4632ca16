// The text helpers on single-byte text and on double-byte text, with a code-page 932 table.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "format/text.h"

namespace {

// Lead bytes of code page 932 (Shift JIS).
bool IsCp932LeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
}

bool IsNeverLeadByte(unsigned char) { return false; }

// Whether this system's ANSI code page makes 0x95, which begins many kanji, a lead byte.
bool SystemIsDoubleByte() { return IsSystemLeadByte(0x95); }

constexpr std::size_t kNone = kNoPosition;

// Checks what call gives with no lead bytes, with code page 932's, and with the system's own
// table, which must behave as one of the two.
template <typename Call, typename Result>
void ExpectUnderEachLeadByteTable(Call call, const Result& singleByte, const Result& doubleByte,
                                  const char* label) {
  EXPECT_EQ(call(IsNeverLeadByte), singleByte) << label;
  EXPECT_EQ(call(IsCp932LeadByte), doubleByte) << label;
  EXPECT_EQ(call(IsSystemLeadByte), SystemIsDoubleByte() ? doubleByte : singleByte)
      << label << " (the system's table)";
}

// "\x95\x5c" is one character of code page 932 whose second byte is a backslash.
struct FindLastCharCase {
  const char* text;
  char byte;
  std::size_t singleByte;  // the answer when every byte is a character
  std::size_t doubleByte;  // the answer under code page 932
};
const FindLastCharCase kFindLastCharCases[] = {
    {"", '\\', kNone, kNone},
    {"abc", '\\', kNone, kNone},
    {"\\", '\\', 0, 0},
    {"a\\b\\c", '\\', 3, 3},
    {"C:\\tool\\prog.exe", '\\', 7, 7},
    {"dir\\\x95\x5c", '\\', 5, 3},
    {"\x95\x5c", '\\', 1, kNone},
    {"\x95\x5c\x5c", '\\', 2, 2},
    {"a\\\x95", '\\', 1, 1},  // a lead byte before the terminator is a character of its own
    {"\x95", '\x95', 0, 0},
};

TEST(FindLastChar, FindsTheLastCharacterStartingWithTheByte) {
  for (const auto& c : kFindLastCharCases) {
    ExpectUnderEachLeadByteTable(
        [&](LeadBytePredicate table) { return FindLastChar(c.text, c.byte, table); }, c.singleByte,
        c.doubleByte, c.text);
  }
}

struct FindSubstringCase {
  const char* text;
  const char* pattern;
  std::size_t singleByte;
  std::size_t doubleByte;
};
const FindSubstringCase kFindSubstringCases[] = {
    {"", "a", kNone, kNone},
    {"", "", kNone, kNone},
    {"abc", "", 0, 0},
    {"abc", "c", 2, 2},
    {"abcabc", "bc", 1, 1},
    {"abc", "abcd", kNone, kNone},  // the comparison stops at the end of the text
    {"ab", "b\\", kNone, kNone},
    {"\x95\x5c", "\\", 1, kNone},
    {"\x95\x5c\\", "\\", 1, 2},
    {"x\x95\x5c", "\x5c", 2, kNone},
    {"\x95\x5c\x95\x5c", "\x5c\x95", 1, kNone},
    {"a\x95", "\x95", 1, 1},
};

TEST(FindSubstring, FindsTheFirstOccurrenceAtACharacterBoundary) {
  for (const auto& c : kFindSubstringCases) {
    ExpectUnderEachLeadByteTable(
        [&](LeadBytePredicate table) { return FindSubstring(c.text, c.pattern, table); },
        c.singleByte, c.doubleByte, c.text);
  }
}

struct ReplaceAllCase {
  const char* subject;
  const char* from;
  const char* to;
  const char* singleByte;
  std::size_t singleByteCount;
  const char* doubleByte;
  std::size_t doubleByteCount;
};
const ReplaceAllCase kReplaceAllCases[] = {
    {"", "\\", "/", "", 0, "", 0},
    {"a\\b", "", "/", "a\\b", 0, "a\\b", 0},
    {"abc", "\\", "/", "abc", 0, "abc", 0},
    {"a\\b\\c", "\\", "/", "a/b/c", 2, "a/b/c", 2},
    {"\\a\\", "\\", "/", "/a/", 2, "/a/", 2},
    {"a/b/c", "/", "\\", "a\\b\\c", 2, "a\\b\\c", 2},
    {"aaaa", "aa", "b", "bb", 2, "bb", 2},
    {"aaa", "aa", "b", "ba", 1, "ba", 1},  // occurrences do not overlap
    {"abcb", "b", "", "ac", 2, "ac", 2},
    {"a.b", ".", "<dot>", "a<dot>b", 1, "a<dot>b", 1},
    {"\x95\x5c.txt", "\\", "/", "\x95/.txt", 1, "\x95\x5c.txt", 0},
    {"dir\\\x95\x5c\\f", "\\", "/", "dir/\x95//f", 3, "dir/\x95\x5c/f", 2},
    {"\x83\x5c\x83\x74\x83\x67\\a", "\\", "/", "\x83/\x83\x74\x83\x67/a", 2,
     "\x83\x5c\x83\x74\x83\x67/a", 1},
    {"a\\\x95", "\\", "/", "a/\x95", 1, "a/\x95", 1},
    {"\x95\x5c/\x83\x5c/a", "/", "\\", "\x95\x5c\\\x83\x5c\\a", 2, "\x95\x5c\\\x83\x5c\\a", 2},
    {"\x83/a", "/", "\\", "\x83\\a", 1, "\x83/a", 0},
};

TEST(ReplaceAll, ReplacesEveryOccurrenceThatBeginsACharacter) {
  using Outcome = std::pair<std::size_t, std::string>;  // the count and the new subject
  for (const auto& c : kReplaceAllCases) {
    ExpectUnderEachLeadByteTable(
        [&](LeadBytePredicate table) {
          std::string subject = c.subject;
          const std::size_t count = ReplaceAll(subject, c.from, c.to, table);
          return Outcome(count, subject);
        },
        Outcome(c.singleByteCount, c.singleByte), Outcome(c.doubleByteCount, c.doubleByte),
        c.subject);
  }
}

}  // namespace
