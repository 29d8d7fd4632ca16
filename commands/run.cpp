// The manifest run and the lookup of the base directory.
#include "commands/run.h"

#include <atomic>
#include <memory>
#include <utility>

#include "commands/line_blocks.h"
#include "format/manifest_format.h"
#include "format/text.h"
#include "pipeline/file_list.h"
#include "platform/process.h"
#include "platform/retry.h"
#include "platform/thread.h"
#include "walk/exclusions.h"
#include "walk/walk.h"

namespace {

// Files listed ahead of the lines written, at most: far more than the threads have in hand
// (64 threads of up to 32 lanes), so that the walk never keeps them waiting, and little memory
// (about 80 bytes a file) whatever the tree.
constexpr std::size_t kMostListed = 128 * 1024;
// Bytes of their paths, at most: files deep in a tree come fewer at a time.
constexpr std::size_t kMostListedBytes = 8 * 1024 * 1024;

// The walk's stack: it walks in a loop, and goes down a tree only where it tells of files out of
// reach, as deep as the system's paths go. The system's default (8 MiB) is address space a run
// under a limit may lack.
constexpr std::size_t kWalkStack = 2 * 1024 * 1024;

// Calls its function when it ends, on every way out of the scope that holds it.
template <typename Function>
class AtExit {
 public:
  explicit AtExit(Function function) : function_(std::move(function)) {}
  ~AtExit() { function_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  Function function_;
};

}  // namespace

bool FindBaseDirectory(std::string& base) {
  std::string program;
  if (!ProgramPath(program)) return false;
  const std::size_t lastBackslash = FindLastChar(program.c_str(), '\\');
  if (lastBackslash == kNoPosition) return false;
  base.assign(program, 0, lastBackslash);
  return true;
}

bool ManifestRun(FileSystem& fileSystem, const std::string& base, const DigestPlan& plan) {
  // The exclusions must be complete before the walk starts, which consults them, and before
  // the manifest is touched: an exclusion file that cannot be read whole fails the run.
  Exclusions exclusions;
  if (!ReadExclusions(fileSystem, base, exclusions)) return false;
  // The manifest is left out by its name, at the top of the tree, as well as by the reads that
  // grant no write sharing: a look at an entry, which may fail, never decides it.
  exclusions.insert(kManifestName);
  // The manifest is held open for writing while the files are read, and reads grant no write
  // sharing: it fails to open and so never lists itself.
  const std::string manifestPath = base + "\\" + kManifestName;
  std::unique_ptr<WritableFile> manifest;
  if (RetryWhileBusy(fileSystem, [&] {
        return fileSystem.CreateForWriting(manifestPath, manifest);
      }) != FileStatus::kOk)
    return false;

  // Files are digested as soon as the walk, on a thread of its own, has found them; the walk
  // waits while the list holds kMostListed files whose lines are not written. A failed write
  // stops the walk too; a walk that fails (memory ran out) fails the run.
  std::unique_ptr<FileList> files =
      std::make_unique<FileList>(kMostListed, kMostListedBytes, FileList::kChunkBits);
  std::atomic<bool> stopping{false};
  std::atomic<bool> walkFailed{false};
  // A folder the walk gives up on leaves part of the tree out: the run fails, its lines kept. A
  // subfolder denied to the user is left out as the user cannot read it; the base never is, nor
  // an entry whose kind could not be told.
  WalkNotes notes;
  notes.unlistedFolder = [&](const std::string& shownPath, FileStatus status) {
    if (shownPath.empty() || status != FileStatus::kDenied) walkFailed = true;
  };
  const auto walk = [&] {
    try {
      // Sizes the listing does not give are asked by the digest threads, ahead of their turn.
      WalkOptions options;
      options.hasRoom = [&] { return files->HasRoom(); };
      options.stop = &stopping;
      options.keepFolder = [&](std::shared_ptr<const Folder> folder) {
        return files->HoldFolder(std::move(folder));
      };
      options.folderDone = [&](std::size_t kept) { files->FolderDone(kept); };
      WalkTree(
          fileSystem, base, exclusions, options,
          [&](std::string relativePath, std::uint64_t size, const Folder* folder,
              std::size_t folderPrefix) {
            return !stopping.load() &&
                   files->Add(std::move(relativePath), size, folder, folderPrefix);
          },
          notes);
    } catch (...) {
      // The digests stop too: the run fails, and a shorter list would only seem whole.
      walkFailed = true;
      files->Abandon();
    }
    files->Close();
  };
  const auto stopWalk = [&] {
    stopping = true;
    files->Abandon();
  };
  bool written = false;
  {
    Thread walker;
    // On every way out, an exception's included, the walk is stopped and waited for while what
    // it uses is still there.
    const AtExit joinWalk([&] {
      stopWalk();
      walker.Join();
    });
    if (!walker.Start(walk, kWalkStack)) {
      files = std::make_unique<FileList>();  // no thread to be had: walk first, the whole list
      walk();
    }

    // Lines go out in blocks, and whenever the next one is not ready, so that the file holds
    // nearly every line done when a crash comes, and always whole lines.
    // A failed write stops the walk at once, not only once the digest threads have ended.
    LineBlocks blocks(*manifest);
    std::string line;
    const auto stopUnless = [&](bool wrote) {
      if (!wrote) stopWalk();
      return wrote;
    };
    DigestStats stats;
    written = DigestFiles(
                  fileSystem, base, *files, plan,
                  [&](std::size_t index, const char* digest) {
                    line.clear();
                    AppendManifestLine(line, (*files)[index], digest);
                    return stopUnless(blocks.Add(line));
                  },
                  [&] { return stopUnless(blocks.Flush()); }, &stats) &&
              stats.unreadable == 0;
  }
  // The lines are where the tree's users look for them only while the manifest's name still
  // leads to the file written: the tree, or the manifest, may have been moved or removed.
  const bool inPlace = manifest->NamedBy(manifestPath);
  return manifest->Close() && written && inPlace && !walkFailed.load();
}
