// mftcheck's commands: the folder or manifests as given taken, the manifests read, the check or
// the diff run, and its report, messages and summary.
#include "commands/check.h"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "commands/manifest_diff.h"
#include "commands/report.h"
#include "commands/tree_check.h"
#include "format/manifest_format.h"
#include "platform/console.h"
#include "platform/thread.h"

namespace {

// The exit status of a report whose summary was said: trouble where its lines could not all be
// written, as the summary then counts lines that are not there.
CheckOutcome Outcome(const Report& report) {
  if (!report.Written()) {
    Say("mftcheck: the report could not be written whole to standard output\n");
    return CheckOutcome::kTrouble;
  }
  return report.Total() == 0 ? CheckOutcome::kNoDifferences : CheckOutcome::kDifferences;
}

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
    } catch (const std::bad_alloc&) {
      olderMessage = "memory ran out";  // short enough to be held without memory
    } catch (...) {
      olderMessage = "cannot be read";
    }
  };
  Thread reader;
  if (!reader.Start(readOlder, Thread::kSystemStack, Thread::Signals::kHeldOff))
    readOlder();  // no thread to be had: one after the other
  std::string newerMessage;
  bool newerRead = false;
  try {
    newerRead = ReadManifest(fileSystem, newerPath, newer, newerMessage);
  } catch (const std::bad_alloc&) {
    newerMessage = "memory ran out";
  } catch (...) {
    newerMessage = "cannot be read";
  }
  reader.Join();
  if (!olderRead) Say("mftcheck: " + SystemPathOf(olderPath) + ": " + olderMessage + "\n");
  if (olderRead && !newerRead)
    Say("mftcheck: " + SystemPathOf(newerPath) + ": " + newerMessage + "\n");
  return olderRead && newerRead;
}

}  // namespace

CheckOutcome CheckCommand(FileSystem& fileSystem, const std::string& folder,
                          const std::string& givenManifest) {
  std::string base;
  std::string manifestName;
  if (!TakeFolder(fileSystem, folder, base) ||
      (!givenManifest.empty() && !TakePath(givenManifest, manifestName)))
    return CheckOutcome::kTrouble;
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
      return CheckOutcome::kTrouble;
    }
  }
  Manifest manifest;
  if (!Load(fileSystem, manifestName, shownManifest, manifest)) return CheckOutcome::kTrouble;
  ProgressLine progressLine;
  Report report(&progressLine);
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
    return CheckOutcome::kTrouble;
  }
  Say("mftcheck: " + Counted(counts.filesOnDisk, "file on disk") + OnDisk(counts) + ", " +
      std::to_string(manifest.Size()) + " listed; " + report.Summary(UnlistedDetails(counts)) +
      "\n");
  return Outcome(report);
}

CheckOutcome DiffCommand(FileSystem& fileSystem, const std::string& olderName,
                         const std::string& newerName) {
  std::string olderPath;
  std::string newerPath;
  if (!TakePath(olderName, olderPath) || !TakePath(newerName, newerPath))
    return CheckOutcome::kTrouble;
  Manifest older;
  Manifest newer;
  if (!LoadBoth(fileSystem, olderPath, older, newerPath, newer)) return CheckOutcome::kTrouble;
  Report report;
  DiffManifests(older, newer, [&](Difference difference, const std::string& path) {
    report.Add(difference, path);
  });
  report.Flush();
  Say("mftcheck: " + Counted(older.Size(), "file listed before") + ", " +
      std::to_string(newer.Size()) + " now; " + report.Summary() + "\n");
  return Outcome(report);
}
