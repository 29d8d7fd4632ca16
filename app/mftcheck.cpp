// mftcheck: checks a tree against its manifest, or compares two manifests, and reports each
// difference as a line on standard output.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "commands/manifest_diff.h"
#include "commands/tree_check.h"
#include "format/manifest_format.h"
#include "platform/address_space.h"
#include "platform/console.h"
#include "platform/entry.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace {

constexpr int kNoDifferences = 0;
constexpr int kDifferences = 1;
constexpr int kTrouble = 2;

constexpr char kUsage[] =
    "Usage: mftcheck [DIR]\n"
    "       mftcheck --manifest FILE [DIR]\n"
    "       mftcheck --diff OLD NEW\n"
    "       mftcheck --help | --version\n"
    "\n"
    "Checks the tree DIR (default: the current folder) against DIR/updates2.mft, or FILE:\n"
    "DIR is walked and its files digested as mftgen does, updates2_deny.txt honoured. With\n"
    "--diff, compares two manifests by path. Each difference is one line on standard output, a\n"
    "word and the path: changed, missing, unreadable (listed, but it cannot be read), excluded,\n"
    "new or unlisted (a file mftgen cannot list, or a folder that cannot be read) for a tree;\n"
    "changed, removed or added for two manifests. The summary counts the files on disk as\n"
    "compared, new, unlisted or excluded.\n"
    "\n"
    "Exit status: 0 no differences, 1 differences, 2 a manifest cannot be read or is\n"
    "malformed, DIR is not a folder, the arguments are wrong, or the report could not be\n"
    "written whole.\n";

void Say(std::string_view text) { WriteStandard(StandardStream::kError, text); }

int WrongArguments(const std::string& problem) {
  Say("mftcheck: " + problem + "\nTry 'mftcheck --help'.\n");
  return kTrouble;
}

// "1 file", "2 files": count and noun, the noun's plural an s added to its first word.
std::string Counted(std::size_t count, const std::string& noun) {
  if (count == 1) return "1 " + noun;
  const std::size_t firstWordEnds = std::min(noun.find(' '), noun.size());
  return std::to_string(count) + " " + noun.substr(0, firstWordEnds) + "s" +
         noun.substr(firstWordEnds);
}

// The difference lines, written in large pieces that each end with a whole line.
class Report {
 public:
  ~Report() { Flush(); }
  Report() = default;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Control bytes of path are shown as \xHH, as the bytes no line can carry already are: an
  // escape sequence in a manifest's path must not move the cursor or wipe other lines.
  void Add(Difference difference, const std::string& path) {
    pending_.append(WordFor(difference)).append(1, ' ');
    for (const char c : path) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) {
        static constexpr char kHexDigits[] = "0123456789ABCDEF";
        pending_.append("\\x").append(1, kHexDigits[byte >> 4]).append(1, kHexDigits[byte & 15]);
      } else {
        pending_.append(1, c);
      }
    }
    pending_.append(1, '\n');
    ++counts_[static_cast<std::size_t>(difference)];
    ++total_;
    if (pending_.size() >= 64 * 1024) Flush();
  }

  void Flush() {
    if (!WriteStandard(StandardStream::kOutput, pending_)) written_ = false;
    pending_.clear();
  }

  std::size_t Total() const { return total_; }
  // False once a line could not be written (a full disk, a file size limit).
  bool Written() const { return written_; }

  // "no differences", or "3 differences: 1 changed, 2 new": each kind found, in the order of
  // Difference; the unlisted ones are followed by why, as details tells.
  std::string Summary(const std::string& unlistedDetails = "") const {
    if (total_ == 0) return "no differences";
    std::string summary = Counted(total_, "difference") + ":";
    const char* separator = " ";
    for (std::size_t kind = 0; kind < kDifferenceKinds; ++kind) {
      if (counts_[kind] == 0) continue;
      summary.append(separator)
          .append(std::to_string(counts_[kind]))
          .append(" ")
          .append(WordFor(static_cast<Difference>(kind)));
      if (static_cast<Difference>(kind) == Difference::kUnlisted && !unlistedDetails.empty())
        summary.append(" (").append(unlistedDetails).append(")");
      separator = ", ";
    }
    return summary;
  }

 private:
  std::string pending_;
  std::size_t counts_[kDifferenceKinds] = {};
  std::size_t total_ = 0;
  bool written_ = true;
};

// The exit status of a report whose summary was said: trouble where its lines could not all be
// written, as the summary then counts lines that are not there.
int Outcome(const Report& report) {
  if (!report.Written()) {
    Say("mftcheck: the report could not be written whole to standard output\n");
    return kTrouble;
  }
  return report.Total() == 0 ? kNoDifferences : kDifferences;
}

// The progress line on a terminal: shown once a check has run a second, redrawn a few times a
// second, wiped at the end. It allocates nothing, so that it can be wiped on every way out, and
// drawn from a thread that memory ran out on.
class ProgressLine {
 public:
  ~ProgressLine() { Wipe(); }
  ProgressLine() = default;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Wipe() {
    if (shown_ == 0) return;
    char blank[kLongest + 2];
    blank[0] = '\r';
    std::memset(blank + 1, ' ', shown_);
    blank[shown_ + 1] = '\r';
    Say(std::string_view(blank, shown_ + 2));
    shown_ = 0;
  }

  void Show(std::size_t filesDone, std::size_t files, std::uint64_t bytesDone,
            std::uint64_t bytes) {
    const auto now = std::chrono::steady_clock::now();
    if (now - started_ < std::chrono::seconds(1) || now - drawn_ < std::chrono::milliseconds(200))
      return;
    drawn_ = now;
    char line[kLongest + 1];
    line[0] = '\r';
    const int written =
        std::snprintf(line + 1, kLongest, "checked %zu of %zu files, %.1f of %.1f MiB", filesDone,
                      files, bytesDone / 1048576.0, bytes / 1048576.0);
    if (written <= 0) return;
    const std::size_t length = std::min(static_cast<std::size_t>(written), kLongest - 1);
    // Spaces over what a longer line before left.
    const std::size_t drawn = std::max(shown_, length);
    std::memset(line + 1 + length, ' ', drawn - length);
    Say(std::string_view(line, drawn + 1));
    shown_ = drawn;
  }

 private:
  static constexpr std::size_t kLongest = 160;  // characters of a progress line, at most

  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_;
  std::size_t shown_ = 0;
};

// DIR without trailing separators; the root or a drive keeps what names it.
std::string FolderBase(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\') &&
         folder[folder.size() - 2] != ':')
    folder.pop_back();
  if (folder == "/" || folder == "\\") return "";
  if (folder.size() == 3 && folder[1] == ':') folder.pop_back();
  return folder;
}

// The path of a manifest or folder as given, in the tool's form; false, with a message, where
// that form cannot carry it.
bool TakePath(const std::string& given, std::string& path) {
  if (ToolPathOf(given, path)) return true;
  Say("mftcheck: " + given + ": a path holding a backslash cannot be used here\n");
  return false;
}

// A path as given, as messages show it: with the system's own separators, and on Windows each
// character the code page cannot carry as \u{XXXX}.
std::string Shown(const std::string& given) {
  std::string toolPath;
  return ToolPathOf(given, toolPath) ? SystemPathOf(toolPath) : given;
}

// The folder given as DIR, made full and resolved, so that the walk sees the folders above
// the tree that mftgen sees from its own path, whichever way DIR is written; false, with a
// message, where it is not a folder that can be listed.
bool TakeFolder(FileSystem& fileSystem, const std::string& given, std::string& base) {
  std::string full;
  const FileStatus resolved = FullPathOf(given, full);
  if (resolved != FileStatus::kOk) {
    Say("mftcheck: " + Shown(given) + ": " + CannotReadBecause(resolved) + "\n");
    return false;
  }
  if (!TakePath(full, base)) return false;
  base = FolderBase(base);
  std::unique_ptr<FolderListing> listing;
  const FileStatus listed = fileSystem.ListFolder(base, false, listing);
  if (listed == FileStatus::kOk) return true;
  FileIdentity identity;
  const bool there = fileSystem.IdentityOf(base, identity) == FileStatus::kOk;
  Say("mftcheck: " + Shown(given) + ": " +
      (there && (listed == FileStatus::kMissing || listed == FileStatus::kNotAFile)
           ? std::string("is not a folder")
           : CannotReadBecause(listed)) +
      "\n");
  return false;
}

// Reads the manifest at name; shown is its path as messages show it.
bool Load(FileSystem& fileSystem, const std::string& name, const std::string& shown,
          Manifest& manifest) {
  std::string message;
  if (ReadManifest(fileSystem, name, manifest, message)) return true;
  Say("mftcheck: " + shown + ": " + message + "\n");
  return false;
}

// Why files are unlisted, as the summary tells it: "1 cannot be read, 2 names outside the code
// page".
std::string UnlistedDetails(const TreeCounts& counts) {
  static const char* const kProblems[kNameProblemKinds] = {
      "name a line cannot carry", "name outside the code page", "name Windows would change",
      "path too long"};
  std::string details;
  const auto add = [&details](const std::string& part) {
    details.append(details.empty() ? "" : ", ").append(part);
  };
  if (counts.cannotBeRead != 0) add(std::to_string(counts.cannotBeRead) + " cannot be read");
  if (counts.foldersCannotBeRead != 0)
    add(Counted(counts.foldersCannotBeRead, "folder cannot be read"));
  for (std::size_t problem = 0; problem < counts.leftOut.size(); ++problem) {
    if (counts.leftOut[problem] != 0) add(Counted(counts.leftOut[problem], kProblems[problem]));
  }
  return details;
}

// What the files on disk are, where not all were compared: " (1200 compared, 1 new, 2 unlisted,
// 2 excluded)", each count that is not 0.
std::string OnDisk(const TreeCounts& counts) {
  if (counts.compared == counts.filesOnDisk) return "";
  std::string parts = " (" + std::to_string(counts.compared) + " compared";
  const std::pair<std::size_t, const char*> others[] = {
      {counts.fresh, " new"}, {counts.unlisted, " unlisted"}, {counts.excluded, " excluded"}};
  for (const auto& [count, word] : others) {
    if (count != 0) parts.append(", ").append(std::to_string(count)).append(word);
  }
  return parts + ")";
}

int Check(FileSystem& fileSystem, const std::string& folder, const std::string& givenManifest) {
  std::string base;
  std::string manifestName;
  if (!TakeFolder(fileSystem, folder, base) ||
      (!givenManifest.empty() && !TakePath(givenManifest, manifestName)))
    return kTrouble;
  std::string shownManifest = SystemPathOf(manifestName);
  if (manifestName.empty()) {
    manifestName = base + "\\" + kManifestName;
    std::string givenBase;
    shownManifest = ToolPathOf(folder, givenBase)
                        ? SystemPathOf(FolderBase(givenBase) + "\\" + kManifestName)
                        : SystemPathOf(manifestName);
    FileIdentity identity;
    if (fileSystem.IdentityOf(manifestName, identity) == FileStatus::kMissing) {
      Say("mftcheck: " + shownManifest +
          ": no manifest there; mftgen writes one when placed in that folder and run\n");
      return kTrouble;
    }
  }
  Manifest manifest;
  if (!Load(fileSystem, manifestName, shownManifest, manifest)) return kTrouble;
  Report report;
  ProgressLine progressLine;
  CheckProgress progress;
  if (IsTerminal(StandardStream::kError)) {
    progress = [&](std::size_t filesDone, std::size_t files, std::uint64_t bytesDone,
                   std::uint64_t bytes) { progressLine.Show(filesDone, files, bytesDone, bytes); };
  }
  bool failed = false;
  const TreeCounts counts = CheckTree(
      fileSystem, base, manifest, DefaultDigestPlan(),
      [&](Difference difference, const std::string& path) { report.Add(difference, path); },
      progress, failed);
  report.Flush();
  progressLine.Wipe();
  if (failed) {
    Say("mftcheck: " + Shown(folder) + ": the check failed: memory ran out\n");
    return kTrouble;
  }
  Say("mftcheck: " + Counted(counts.filesOnDisk, "file on disk") + OnDisk(counts) + ", " +
      std::to_string(manifest.Size()) + " listed; " + report.Summary(UnlistedDetails(counts)) +
      "\n");
  return Outcome(report);
}

// Reads the older manifest on a thread of its own while the newer one is read, where a thread
// can be had: the two are independent, and reading them is most of a diff's time. False, with
// the message of the first that failed, where either cannot be read or is malformed.
bool LoadBoth(FileSystem& fileSystem, const std::string& olderPath, Manifest& older,
              const std::string& newerPath, Manifest& newer) {
  std::string olderMessage;
  bool olderRead = false;
  const auto readOlder = [&] {
    try {
      olderRead = ReadManifest(fileSystem, olderPath, older, olderMessage);
    } catch (...) {
      olderMessage = "cannot be read";
    }
  };
  std::thread reader;
  try {
    reader = std::thread(readOlder);
  } catch (const std::system_error&) {
    readOlder();  // no thread to be had: one after the other
  }
  std::string newerMessage;
  bool newerRead = false;
  try {
    newerRead = ReadManifest(fileSystem, newerPath, newer, newerMessage);
  } catch (...) {
    newerMessage = "cannot be read";
  }
  if (reader.joinable()) reader.join();
  if (!olderRead) Say("mftcheck: " + SystemPathOf(olderPath) + ": " + olderMessage + "\n");
  if (olderRead && !newerRead)
    Say("mftcheck: " + SystemPathOf(newerPath) + ": " + newerMessage + "\n");
  return olderRead && newerRead;
}

int Diff(FileSystem& fileSystem, const std::string& olderName, const std::string& newerName) {
  std::string olderPath;
  std::string newerPath;
  if (!TakePath(olderName, olderPath) || !TakePath(newerName, newerPath)) return kTrouble;
  Manifest older;
  Manifest newer;
  if (!LoadBoth(fileSystem, olderPath, older, newerPath, newer)) return kTrouble;
  Report report;
  DiffManifests(older, newer, [&](Difference difference, const std::string& path) {
    report.Add(difference, path);
  });
  report.Flush();
  Say("mftcheck: " + Counted(older.Size(), "file listed before") + ", " +
      std::to_string(newer.Size()) + " now; " + report.Summary() + "\n");
  return Outcome(report);
}

int Run(const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  std::string manifestName;
  bool diff = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      return WriteStandard(StandardStream::kOutput, kUsage) ? kNoDifferences : kTrouble;
    } else if (argument == "--version") {
      return WriteStandard(StandardStream::kOutput, "mftcheck " MFTGEN_VERSION "\n")
                 ? kNoDifferences
                 : kTrouble;
    } else if (argument == "--diff") {
      diff = true;
    } else if (argument == "--manifest") {
      if (i + 1 == arguments.size()) return WrongArguments("--manifest needs a file");
      if (!manifestName.empty()) return WrongArguments("--manifest given twice");
      manifestName = arguments[++i];
      if (manifestName.empty()) return WrongArguments("--manifest needs a file");
    } else {
      return WrongArguments("unknown option '" + argument + "'");
    }
  }
  if (diff) {
    if (!manifestName.empty()) return WrongArguments("--diff takes no --manifest");
    if (operands.size() != 2)
      return WrongArguments("--diff takes exactly two manifests, OLD and NEW");
    const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
    return Diff(*fileSystem, operands[0], operands[1]);
  }
  if (operands.size() > 1) return WrongArguments("one folder at most");
  if (!operands.empty() && operands[0].empty()) return WrongArguments("an empty folder name");
  const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
  return Check(*fileSystem, operands.empty() ? "." : operands[0], manifestName);
}

}  // namespace

// Whatever fails, the check ends with a message and status 2, never with the runtime's abort;
// a file size limit on standard output too.
int CheckMain(const std::function<std::vector<std::string>()>& arguments) {
  constexpr char kMemoryRanOut[] = "mftcheck: memory ran out\n";
  FailWritesPastSizeLimit();
  FitAllocatorToAddressSpace();
  // The C++ runtime sets memory aside at start for throwing once memory has run out; where
  // memory ran out before that, nothing can be thrown, and so nothing is tried.
  void* room = std::malloc(1024);
  if (room == nullptr) {
    Say(kMemoryRanOut);
    return kTrouble;
  }
  std::free(room);
  try {
    return Run(arguments());
  } catch (const std::bad_alloc&) {
    Say(kMemoryRanOut);
  } catch (...) {
    Say("mftcheck: the check failed\n");
  }
  return kTrouble;
}
