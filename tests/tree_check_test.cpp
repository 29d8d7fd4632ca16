// Manifest::Parse, CheckTree and DiffManifests: reading manifests back and what differs.
#include "commands/tree_check.h"
#include "commands/manifest_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "awkward_names.h"
#include "digest/md5.h"
#include "fake_file_system.h"
#include "format/manifest_format.h"
#include "temp_tree.h"

namespace {

using namespace std::string_literals;  // "...\0..."s keeps its zero bytes
using Reported = std::vector<std::pair<std::string, std::string>>;  // word, path

// Tree files these tests write with the content "a" or "b" match manifest lines that carry these
// two digests, so swapping the digests in a line is enough to make a file count as changed.
const std::string kDigestA = "0cc175b9c0f1b6a831c399e269772661";  // MD5 of "a"
const std::string kDigestB = "92eb5ffee6ae2fec3ad71c777531578f";  // MD5 of "b"

// Nothing is checked here, so tests can also build malformed lines from an empty path or a digest
// of the wrong length. With a proper digest a line is the path plus 36 bytes: 0x01, 32 hex digits,
// 0x01, CR and LF.
std::string Line(const std::string& path, const std::string& digest) {
  return path + "\x01" + digest + "\x01\r\n";
}

// Two paths whose hashes, as the manifest's table keeps them, are one: among numbered names,
// as the birthday bound has it, within some 2^16 of them.
std::pair<std::string, std::string> PathsOfOneHash() {
  // The key has 32 bits, so the endless loop must meet a repeated key in the end. Names differ by
  // their number, so two entries with one key are two different paths.
  std::unordered_map<std::uint32_t, std::string> seen;
  for (std::size_t i = 0;; ++i) {
    std::string path = "f" + std::to_string(i);
    const auto [earlier, fresh] = seen.emplace(Manifest::PathHash(path), path);
    // emplace leaves the map alone when the key is taken, so earlier still points at the first
    // path that had this hash, and the pair returned is that path followed by the new one.
    if (!fresh) return {earlier->second, path};
  }
}

// For inputs a test expects to be valid. The check is an EXPECT because ASSERT needs a function
// that returns void; after a failure the test therefore goes on with whatever Parse left in the
// manifest.
Manifest Parsed(const std::string& bytes) {
  Manifest manifest;
  std::size_t line = 0;
  std::string problem;
  EXPECT_TRUE(manifest.Parse(bytes, line, problem)) << line << " " << problem;
  return manifest;
}

TEST(ManifestParse, ReadsTheLinesMftgenWrites) {
  const Manifest manifest =
      Parsed(Line("a.txt", kDigestA) + Line("sub/b.txt", kDigestB) + Line(".x/c d/...x", kDigestA));
  // An ASSERT, since the lines below index entry 1 and would read out of range in a shorter
  // manifest.
  ASSERT_EQ(manifest.Size(), 3u);
  EXPECT_EQ(manifest.Path(1), "sub/b.txt");
  DigestBytes digestB;
  ASSERT_TRUE(DigestFromHex(kDigestB, digestB));
  EXPECT_TRUE(std::equal(digestB.begin(), digestB.end(), manifest.Digest(1)));
  EXPECT_EQ(manifest.Find(".x/c d/...x"), 2u);
  EXPECT_EQ(manifest.Find("sub"), Manifest::kNotListed);
  // Only one of the two paths is listed. Looking up the other reaches an equal hash, so Find must
  // compare the paths themselves before it answers, or it would return entry 0.
  const auto [listed, sameHash] = PathsOfOneHash();
  EXPECT_EQ(Parsed(Line(listed, kDigestA)).Find(sameHash), Manifest::kNotListed)
      << sameHash << " has the hash of " << listed;
  EXPECT_EQ(Parsed("").Size(), 0u) << "an empty manifest is valid";
}

// What parsing came to: whether it succeeded, and otherwise the line and the problem.
struct Verdict {
  bool parsed;
  std::size_t line;
  std::string problem;
  bool operator==(const Verdict& other) const {
    return parsed == other.parsed && line == other.line && problem == other.problem;
  }
};

// GoogleTest prints both sides of a failed EXPECT_EQ through this operator; without it a Verdict
// would show up as raw bytes.
std::ostream& operator<<(std::ostream& out, const Verdict& verdict) {
  return out << (verdict.parsed ? "parsed" : "refused") << ", line " << verdict.line << ": "
             << verdict.problem;
}

// Parses bytes given in pieces of pieceSize (all at once for 0), each piece copied into a heap
// block of exactly its size, so that a read before or past a piece is out of bounds under
// AddressSanitizer.
Verdict ParsedInPieces(const std::string& bytes, std::size_t pieceSize = 0) {
  Manifest manifest;
  ManifestParser parser(manifest, bytes.size());
  // The step must not be 0, or the loop would not advance. The last piece may be shorter, as
  // substr stops at the end: 82 bytes in steps of 40 give pieces of 40, 40 and 2.
  const std::size_t step = pieceSize == 0 ? std::max<std::size_t>(bytes.size(), 1) : pieceSize;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::string_view piece = std::string_view(bytes).substr(at, step);
    // The block is freed at the end of each round, so a parser that kept a view into an earlier
    // piece, instead of copying the unfinished line, would also be caught reading freed memory.
    const std::unique_ptr<char[]> block = std::make_unique<char[]>(piece.size());
    std::copy(piece.begin(), piece.end(), block.get());
    // After a refusal no more input is given, yet Finish still runs below and must keep the line
    // and problem already found.
    if (!parser.Take(std::string_view(block.get(), piece.size()))) break;
  }
  // Finish has to come before Line and Problem are read: a last line without its CR LF is only
  // known to be malformed once the input has ended.
  const bool parsed = parser.Finish();
  return {parsed, parser.Line(), parser.Problem()};
}

// Each case pairs input with the first bad line, counted from 1, and its problem. Where two lines
// are bad the earlier one must win, as in the two cases that mix a repeated path with a junk line.
// The last case has 100,000 bytes without a line end.
TEST(ManifestParse, NamesTheFirstMalformedLineAndWhatIsWrongInPiecesOfAnySize) {
  const struct {
    std::string bytes;
    std::size_t line;
    const char* problem;
  } cases[] = {
      {"a.txt\x01" + kDigestA + "\x01\n", 1, "does not end in CR LF"},
      {Line("a", kDigestA) + "b\x01" + kDigestB + "\x01", 2, "does not end in CR LF"},
      {Line("a", kDigestA) + "b\x01" + kDigestB + "\x01\r", 2, "does not end in CR LF"},
      {"\n", 1, "does not end in CR LF"},  // a bare LF: an empty line before its LF
      {Line("a", kDigestA) + "\n" + Line("b", kDigestB), 2, "does not end in CR LF"},
      {"\r\n", 1, "has no 0x01 after the path"},
      {"a.txt " + kDigestA + "\r\n", 1, "has no 0x01 after the path"},
      {"a.txt\x01" + kDigestA + "\r\n", 1, "has no 0x01 after the digest"},
      {Line("", kDigestA), 1, "has an empty path"},
      {Line("a", kDigestA.substr(1)), 1, "has a digest that is not 32 lowercase hex digits"},
      {Line("a", kDigestA + "0"), 1, "has a digest that is not 32 lowercase hex digits"},
      {Line("a", "0CC175B9C0F1B6A831C399E269772661"), 1,
       "has a digest that is not 32 lowercase hex digits"},
      {Line("a", std::string(32, 'g')), 1, "has a digest that is not 32 lowercase hex digits"},
      {"a\x01" + kDigestA + "\x01x\r\n", 1, "has more after the digest's 0x01"},
      {Line("a", kDigestA) + Line("b", kDigestB) + Line("a", kDigestB), 3,
       "repeats the path of line 1"},
      {Line("a", kDigestA) + Line("a", kDigestB) + "junk\r\n", 2, "repeats the path of line 1"},
      {Line("a", kDigestA) + "junk\r\n" + Line("a", kDigestB), 2, "has no 0x01 after the path"},
      {"\0\x01\xff"s + std::string(100000, '\x80'), 1, "does not end in CR LF"},
  };
  for (const auto& c : cases) {
    const Verdict expected{false, c.line, c.problem};
    // 0 gives all bytes at once and 1 cuts between every two bytes, CR and LF included. A line for
    // the path "a" is 37 bytes, so a piece of 40 holds that whole line and the first 3 bytes of
    // the next.
    for (const std::size_t pieceSize : {0, 1, 2, 7, 40}) {
      EXPECT_EQ(ParsedInPieces(c.bytes, pieceSize), expected)
          << ::testing::PrintToString(c.bytes.substr(0, 200)) << " in pieces of " << pieceSize;
    }
  }
  // The two lines are 37 and 45 bytes, 82 in all. Trying each piece size from 1 to 82 puts the end
  // of the first piece at every position once. On success Line stays at 2, the last line read, and
  // the problem is empty.
  const std::string good = Line("a", kDigestA) + Line("sub/b.txt", kDigestB);
  for (std::size_t pieceSize = 0; pieceSize <= good.size(); ++pieceSize)
    EXPECT_EQ(ParsedInPieces(good, pieceSize), (Verdict{true, 2, ""})) << pieceSize;
}

// Lead bytes of code page 932 (Shift JIS), and of a single-byte code page.
bool IsCp932LeadByte(unsigned char byte) {
  // For example 0x95 lies in the first range, so the 0x5C after it is the second half of a
  // character and not a backslash.
  return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
}
bool IsNeverLeadByte(unsigned char) { return false; }

// What the Windows build alone refuses: a name Windows would take for another, which its mftgen
// never writes; the same name is any other on POSIX.
#ifdef _WIN32
constexpr const char* kChangedOnWindows = "has a name Windows would change in its path";
#else
// A null problem in the table below means that the path must parse, so the same rows expect
// success here and a refusal on Windows.
constexpr const char* kChangedOnWindows = nullptr;
#endif

// Every row runs twice, once for each lead-byte rule, and most expect the same result both times.
// The row that differs is 0x95 0x5C: two characters with a backslash in a single-byte code page,
// one harmless character in code page 932. Names with a zero byte need the s suffix, or the string
// would end at that byte.
TEST(ManifestParse, RefusesAPathThatLeadsOutOfItsTreeOrThatMftgenNeverWrites) {
  const char* const kAbsolute = "has an absolute path";
  const char* const kDrive = "has a drive in its path";
  const char* const kBackslash = "has a backslash in its path";
  const char* const kDots = "has a . or .. name in its path";
  const struct {
    std::string path;
    const char* singleByte;  // the problem where every byte is a character, or none
    const char* doubleByte;  // under code page 932
  } cases[] = {
      {"/etc/passwd", kAbsolute, kAbsolute},
      {"\\x", kAbsolute, kAbsolute},
      {"\\\\server\\share\\x", kAbsolute, kAbsolute},
      {"C:\\x", kDrive, kDrive},
      {"c:x", kDrive, kDrive},
      {"../x", kDots, kDots},
      {"a/../../x", kDots, kDots},
      {"./a", kDots, kDots},
      {"a/.", kDots, kDots},
      {"a//b", "has an empty name in its path", "has an empty name in its path"},
      {"a/", "has a path that ends in a separator", "has a path that ends in a separator"},
      {"a\\b", kBackslash, kBackslash},
      {"\x95\x5c.txt", kBackslash, nullptr},  // in code page 932 one character, 0x5C its trail
      {"\x95\x5c\x5c", kBackslash, kBackslash},
      {"\x95/\x5c", kBackslash, kBackslash},
      {"\x95/..", kDots, kDots},  // no character ends in a slash: it separates names
      {"\x95\0x"s, "has a zero byte in its path", "has a zero byte in its path"},
      {"a\0b"s, "has a zero byte in its path", "has a zero byte in its path"},
      {"a\rb", "has a CR in its path", "has a CR in its path"},
      {"a\x1a", "has a Ctrl-Z (0x1A) in its path", "has a Ctrl-Z (0x1A) in its path"},
      {"a/C:/b", nullptr, nullptr},
      {"...", kChangedOnWindows, kChangedOnWindows},
      {".. ", kChangedOnWindows, kChangedOnWindows},
      {"x /a", kChangedOnWindows, kChangedOnWindows},
      {"a/x.", kChangedOnWindows, kChangedOnWindows},
      {"CON", kChangedOnWindows, kChangedOnWindows},
      {"a/con.txt", kChangedOnWindows, kChangedOnWindows},
      {"Aux /b", kChangedOnWindows, kChangedOnWindows},
      {"nul.tar.gz", kChangedOnWindows, kChangedOnWindows},
      {"prn", kChangedOnWindows, kChangedOnWindows},
      {"COM1", kChangedOnWindows, kChangedOnWindows},
      {"lpt9.log", kChangedOnWindows, kChangedOnWindows},
      {".hidden/a b/c..d", nullptr, nullptr},
      {"CONSOLE/COM0/LPT10/xcon/con_/a.con", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const std::string bytes = Line("first", kDigestA) + Line(c.path, kDigestB);
    using Table = std::pair<LeadBytePredicate, const char*>;
    for (const auto& [isLeadByte, problem] :
         {Table{IsNeverLeadByte, c.singleByte}, Table{IsCp932LeadByte, c.doubleByte}}) {
      Manifest manifest;
      std::size_t line = 0;
      std::string found;
      const bool parsed = manifest.Parse(bytes, line, found, isLeadByte);
      const std::string label = ::testing::PrintToString(c.path) +
                                (isLeadByte == IsCp932LeadByte ? " in code page 932" : "");
      if (problem == nullptr) {
        EXPECT_TRUE(parsed) << label << ": " << found;
        EXPECT_EQ(manifest.Find(c.path), 1u) << label;
      } else {
        EXPECT_FALSE(parsed) << label;
        EXPECT_EQ(line, 2u) << label;
        EXPECT_EQ(found, problem) << label;
      }
    }
  }
}

// A manifest file that is generated as it is read: lines of long paths, past 4 GiB in all.
class GeneratedManifest : public ReadableFile {
 public:
  static constexpr std::size_t kPathLength = 4000;
  // The 36 bytes are those Line adds around a path: two 0x01, 32 digits, CR and LF. All lines
  // having one length is what lets Read find a line by division.
  static constexpr std::size_t kLineLength = kPathLength + 36;
  // 4 GiB divided by 4036 gives 1,064,164 whole lines, which end 1,392 bytes short of 4 GiB. The
  // 2000 more bring it to 1,066,164 lines, about 8 MB past the limit, so an offset kept in 32 bits
  // would wrap.
  static constexpr std::uint64_t kLines = (std::uint64_t{4} << 30) / kLineLength + 2000;

  // The number stands at the front, before the padding, so every path is distinct; resize then
  // fills it with "p" to exactly 4000 bytes, whatever the count of digits.
  static std::string LineOf(std::uint64_t line) {
    std::string path = "entry-" + std::to_string(line) + "/";
    path.resize(kPathLength, 'p');
    return path + "\x01" + kDigestA + "\x01\r\n";
  }

  static constexpr std::uint64_t kSize = kLines * kLineLength;

  FileStatus Size(std::uint64_t& size) override {
    size = kSize;
    return FileStatus::kOk;
  }

  FileStatus Read(void* buffer, std::uint32_t n, std::uint32_t& got) override {
    auto* bytes = static_cast<char*>(buffer);
    // Copies up to the end of the current line or of the buffer, whichever is nearer, and goes on
    // with the next line. At the end of the file the loop does not run, so the call gives kOk with
    // got at 0.
    for (got = 0; got < n && at_ < kSize;) {
      const std::uint64_t line = at_ / kLineLength;
      // The line is built again only when the position enters another one, so many small reads
      // within a line stay cheap.
      if (line != lineNumber_) {
        lineNumber_ = line;
        line_ = LineOf(line);
      }
      // At position 5000, for instance, the line is 1 and from is 964, which leaves 3072 bytes of
      // that line to copy.
      const std::size_t from = static_cast<std::size_t>(at_ % kLineLength);
      const std::size_t count = std::min<std::size_t>(kLineLength - from, n - got);
      std::copy_n(line_.data() + from, count, bytes + got);
      got += static_cast<std::uint32_t>(count);
      at_ += count;
    }
    return FileStatus::kOk;
  }

 private:
  std::uint64_t at_ = 0;
  std::uint64_t lineNumber_ = ~std::uint64_t{0};
  std::string line_;
};

// The file system of a test, but with the manifest of GeneratedManifest.
class GeneratedManifestFileSystem : public FakeFileSystem {
 public:
  // Whatever path is asked for, each open gets a new file that starts at its beginning.
  FileStatus OpenForReadingShared(const std::string&,
                                  std::unique_ptr<ReadableFile>& file) override {
    file = std::make_unique<GeneratedManifest>();
    return FileStatus::kOk;
  }
};

TEST(LargeInputManifest, PastFourGiBIsReadWholeWhereTheAddressSpaceHoldsIt) {
  GeneratedManifestFileSystem fileSystem;
  Manifest manifest;
  std::string message;
  const bool read = ReadManifest(fileSystem, "generated.mft", manifest, message);
  // Where size_t has 32 bits the text cannot fit in memory, so the right outcome is a refusal with
  // this message and not a shortened manifest.
  if (sizeof(std::size_t) < 8) {
    EXPECT_FALSE(read);
    EXPECT_EQ(message, "is too large to read");
    return;
  }
  ASSERT_TRUE(read) << message;
  const std::uint64_t lines = GeneratedManifest::kLines;
  ASSERT_EQ(manifest.Size(), lines);
  DigestBytes digestA;
  ASSERT_TRUE(DigestFromHex(kDigestA, digestA));
  // Samples instead of all million lines. The middle one, 533,082, starts just past 2 GiB and the
  // last two past 4 GiB, so an offset cut to 31 or 32 bits would return another path here.
  for (const std::uint64_t line : {std::uint64_t{0}, lines / 2, lines - 2, lines - 1}) {
    const std::string path =
        GeneratedManifest::LineOf(line).substr(0, GeneratedManifest::kPathLength);
    EXPECT_EQ(manifest.Path(static_cast<std::size_t>(line)), path) << line;
    EXPECT_EQ(manifest.Find(path), line);
    EXPECT_TRUE(std::equal(digestA.begin(), digestA.end(),
                           manifest.Digest(static_cast<std::size_t>(line))));
  }
}

Reported Diff(const std::string& older, const std::string& newer) {
  Reported reported;
  DiffManifests(Parsed(older), Parsed(newer), [&](Difference difference, const std::string& path) {
    reported.emplace_back(WordFor(difference), path);
  });
  return reported;
}

// The expected order comes from both inputs: "fresh" and "edit" as the newer manifest lists them,
// then "gone1" and "gone2" as the older one does. "same" has moved but kept its digest, so it is
// not reported.
TEST(DiffManifests, ReportsByPathInNewOrderThenRemovedInOldOrder) {
  const std::string older = Line("gone1", kDigestA) + Line("same", kDigestA) +
                            Line("edit", kDigestA) + Line("gone2", kDigestB);
  const std::string newer =
      Line("fresh", kDigestB) + Line("edit", kDigestB) + Line("same", kDigestA);
  EXPECT_EQ(
      Diff(older, newer),
      (Reported{
          {"added", "fresh"}, {"changed", "edit"}, {"removed", "gone1"}, {"removed", "gone2"}}));
  EXPECT_EQ(Diff(newer, newer), Reported{});
  EXPECT_EQ(
      Diff(Line("b", kDigestB) + Line("a", kDigestA), Line("a", kDigestA) + Line("b", kDigestB)),
      Reported{})
      << "the order of lines does not matter";
  EXPECT_EQ(Diff("", Line("a", kDigestA)), (Reported{{"added", "a"}}));
  const auto [renamed, sameHash] = PathsOfOneHash();
  EXPECT_EQ(Diff(Line(renamed, kDigestA), Line(sameHash, kDigestA)),
            (Reported{{"added", sameHash}, {"removed", renamed}}))
      << "renamed to a path of the same hash";
}

class CheckTreeTest : public ::testing::Test {
 protected:
  Reported Check(const std::string& manifest) {
    Reported reported;
    // Starts as true so that the check below also fails if CheckTree does not set it.
    bool failed = true;
    counts_ = CheckTree(
        *fileSystem_, tree_.ApiPath(), Parsed(manifest), {1, 4, 1 << 20},
        [&](Difference difference, const std::string& path) {
          reported.emplace_back(WordFor(difference), path);
        },
        {}, failed);
    EXPECT_FALSE(failed);
    return reported;
  }

  // Replaced by each call of Check, so a test must read it before it calls Check again.
  TreeCounts counts_;

  // The system's file system, with the faults a test sets.
  const std::unique_ptr<FakeFileSystem> fileSystem_ = std::make_unique<FakeFileSystem>();

  TempTree tree_;
};

// Every file on disk counts once, as compared, new, unlisted or excluded, and a listed file that
// cannot be read is reported once, with a word of its own.
TEST_F(CheckTreeTest, ReportsEachFileItCannotCompareOnceAndTheCountsAddUp) {
  using Call = FakeFileSystem::Call;
  tree_.AddFile("same", "a");
  tree_.AddFile("edited", "a");
  tree_.AddFile("unreadable-listed", "a");
  tree_.AddFile("fresh", "b");
  tree_.AddFile("unreadable-fresh", "b");
  tree_.AddFile("unlistable/inner", "c");
  tree_.AddFile("logs/a.log");
  tree_.AddFile("logs/deeper/b.log");
  tree_.AddFile("old", "a");
  tree_.AddFile("updates2_deny.txt", "logs\nold\nupdates2_deny.txt\n");
  // The pattern is part of a path, so this one fault hits both the listed and the unlisted
  // unreadable file, from the first open on.
  fileSystem_->AddFault(
      {Call::kOpenForReading, "unreadable-", 1, FakeFileSystem::kAlways, FileStatus::kDenied});
  fileSystem_->AddFault(
      {Call::kListFolder, "unlistable", 1, FakeFileSystem::kAlways, FileStatus::kDenied});
  const std::string manifest = Line("same", kDigestA) + Line("edited", kDigestB) +
                               Line("unreadable-listed", kDigestA) + Line("gone", kDigestA) +
                               Line("old", kDigestA);
  const Reported reported = Check(manifest);
  // Two parts: five reports whose order is fixed by the manifest and by there being one new file,
  // then two unlisted ones that follow the folder's own order and are sorted before comparing. The
  // ASSERT keeps begin() + 5 within the vector.
  ASSERT_EQ(reported.size(), 7u) << ::testing::PrintToString(reported);
  EXPECT_EQ(Reported(reported.begin(), reported.begin() + 5),
            (Reported{{"changed", "edited"},
                      {"unreadable", "unreadable-listed"},
                      {"missing", "gone"},
                      {"excluded", "old"},
                      {"new", "fresh"}}));
  Reported unlisted(reported.begin() + 5, reported.end());
  std::sort(unlisted.begin(), unlisted.end());
  EXPECT_EQ(unlisted, (Reported{{"unlisted", "unlistable/"}, {"unlisted", "unreadable-fresh"}}));
  // The parts add up to the files on disk: 3 compared, 1 new, 2 unlisted and 4 excluded make 10.
  // The folder that cannot be listed counts as one of the unlisted, and "gone" is in none of them,
  // as it is not on disk.
  EXPECT_EQ(counts_.compared, 3u);  // same, edited, unreadable-listed
  EXPECT_EQ(counts_.fresh, 1u);
  EXPECT_EQ(counts_.unlisted, 2u);
  EXPECT_EQ(counts_.cannotBeRead, 1u);
  EXPECT_EQ(counts_.foldersCannotBeRead, 1u);
  EXPECT_EQ(counts_.excluded, 4u);  // the two logs, old and the exclusion file
  EXPECT_EQ(counts_.filesOnDisk, 10u);
}

// A file that changes between its pieces on every try is reported as mftgen leaves it: listed,
// it is unreadable; not listed, it is unlisted. Never changed or new.
TEST_F(CheckTreeTest, AFileThatKeepsChangingWhileReadIsUnreadableOrUnlisted) {
  const std::string content(3 << 20, 'A');
  tree_.AddFile("listed", content);
  tree_.AddFile("fresh", content);
  std::error_code error;
  std::size_t writes = 0;
  fileSystem_->AfterEachRead([&](const std::string& path) {
    const bool listed = path.find("listed") != std::string::npos;
    // Reads of other files are left alone, and after a first error no more rewriting is tried; the
    // test is then skipped below.
    if (error || (!listed && path.find("fresh") == std::string::npos)) return;
    ++writes;
    // The size stays the same and the content alternates between all B and all A, starting with B,
    // so the size gives no sign of the change.
    tree_.AddFile(listed ? "listed" : "fresh", std::string(content.size(), "AB"[writes % 2]));
    // Each write moves the time one second further ahead, so that two rewrites within one tick of
    // a coarse file clock still show different times.
    std::filesystem::last_write_time(
        tree_.Root() / (listed ? "listed" : "fresh"),
        std::filesystem::file_time_type::clock::now() + std::chrono::seconds(writes), error);
  });
  const Reported reported = Check(Line("listed", kDigestA));
  if (error) GTEST_SKIP() << "a file cannot change while it is read";
  EXPECT_EQ(reported, (Reported{{"unreadable", "listed"}, {"unlisted", "fresh"}}));
}

TEST_F(CheckTreeTest, ATreeWhoseOwnListingFailsPartWayIsUnlistedAsItsFolder) {
  tree_.AddFile("a", "a");
  tree_.AddFile("b", "a");
  const std::string treeFolder = tree_.Root().filename().string();  // the fault keeps a pointer
  // The second entry and all after it fail, so just one of the two files is reached. Which one
  // depends on the system's order, so below only the word of the first report is checked, not its
  // path. The file reached matches its digest and is not reported.
  fileSystem_->AddFault({FakeFileSystem::Call::kNextEntry, treeFolder.c_str(), 2,
                         FakeFileSystem::kAlways, FileStatus::kFailed});
  const Reported reported = Check(Line("a", kDigestA) + Line("b", kDigestA));
  ASSERT_EQ(reported.size(), 2u) << ::testing::PrintToString(reported);
  EXPECT_EQ(reported[0].first, "missing") << "the entry the listing did not reach";
  EXPECT_EQ(reported[1], (std::pair<std::string, std::string>{"unlisted", "./"}));
  EXPECT_EQ(counts_.foldersCannotBeRead, 1u);
}

TEST_F(CheckTreeTest, ReportsChangedAndMissingInManifestOrderThenNewInWalkOrder) {
  tree_.AddFile("same", "a");
  tree_.AddFile("sub/edited", "a");
  tree_.AddFile("sub/fresh", "b");
  tree_.AddFile("updates2.mft", "never counted");
  // "sub" is a folder on disk, yet a manifest lists files, so its line counts as missing.
  const std::string manifest = Line("gone", kDigestA) + Line("sub/edited", kDigestB) +
                               Line("same", kDigestA) + Line("sub", kDigestA);
  EXPECT_EQ(Check(manifest), (Reported{{"missing", "gone"},
                                       {"changed", "sub/edited"},
                                       {"missing", "sub"},
                                       {"new", "sub/fresh"}}));
}

// A file renamed to a path whose hash is the old one's is another file, as any rename.
TEST_F(CheckTreeTest, AFileRenamedToAPathOfTheSameHashIsMissingAndNew) {
  const auto [renamed, sameHash] = PathsOfOneHash();
  // The content matches the digest of the listed path, so a lookup that trusted the hash alone
  // would find nothing to report.
  tree_.AddFile(sameHash, "a");
  EXPECT_EQ(Check(Line(renamed, kDigestA)), (Reported{{"missing", renamed}, {"new", sameHash}}));
}

TEST_F(CheckTreeTest, HonoursTheExclusionFile) {
  tree_.AddFile("kept", "a");
  tree_.AddFile("logs/today", "b");
  tree_.AddFile("updates2_deny.txt", "logs\nupdates2_deny.txt\n");
  // An excluded file that the manifest does not list is no difference at all, neither new nor
  // unlisted; the next check lists it, and only then is it reported.
  EXPECT_EQ(Check(Line("kept", kDigestA)), Reported{});
  EXPECT_EQ(Check(Line("kept", kDigestA) + Line("logs/today", kDigestB)),
            (Reported{{"excluded", "logs/today"}}))
      << "listed, but the exclusion file now leaves it out";
}

TEST_F(CheckTreeTest, ReportsWhatTheManifestLeavesOutLastAndCountsIt) {
  tree_.AddFile("listed", "a");
  tree_.AddFile("fresh", "b");
  tree_.AddFile("updates2.mft", "never counted");
  std::filesystem::create_hard_link(tree_.Root() / "updates2.mft", tree_.Root() / "link.mft");
  for (const AwkwardName& awkward : AwkwardNames()) std::ofstream(tree_.Root() / awkward.onDisk);
  Reported expected = {{"new", "fresh"}};
  // Files left out for their names are reported in walk order, which is the order the system lists
  // the folder in, so the expected order is taken from the folder itself.
  for (const auto& entry : std::filesystem::directory_iterator(tree_.Root())) {
    for (const AwkwardName& awkward : AwkwardNames()) {
      if (entry.path().filename() == awkward.onDisk)
        expected.emplace_back("unlisted", awkward.shown);
    }
  }
  EXPECT_EQ(Check(Line("listed", kDigestA)), expected) << "a link to the manifest is the manifest";
  // The 2 are "listed" and "fresh"; neither the manifest nor its hard link is counted.
  EXPECT_EQ(counts_.filesOnDisk, 2 + AwkwardNames().size());
  EXPECT_EQ(counts_.cannotBeRead, 0u);
  EXPECT_EQ(counts_.leftOut[static_cast<std::size_t>(AwkwardNames().front().problem)],
            AwkwardNames().size());
}

}  // namespace
