// Comparing a tree with a manifest: one walk as mftgen's, every file digested, each difference
// once.
#include "commands/tree_check.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "format/text.h"
#include "pipeline/file_list.h"
#include "platform/retry.h"
#include "platform/thread.h"
#include "walk/exclusions.h"
#include "walk/walk.h"

namespace {

// Tells progress, a few times a second on a thread of its own, how far the digests have come,
// so that a large file moves it too. Without a progress to tell, it does nothing.
class ProgressTicker {
 public:
  // The ticker's stack: it only formats a line and writes it, with room for a sanitizer's own.
  static constexpr std::size_t kTickerStack = 256 * 1024;

  ProgressTicker(const CheckProgress& progress, std::size_t files, std::uint64_t totalBytes,
                 const std::atomic<std::size_t>& filesDone,
                 const std::atomic<std::uint64_t>& bytesRead)
      : progress_(progress),
        files_(files),
        totalBytes_(totalBytes),
        filesDone_(filesDone),
        bytesRead_(bytesRead) {
    if (progress_) thread_.Start([this] { Tick(); }, kTickerStack);  // or no progress then
  }
  ~ProgressTicker() { Stop(); }
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

  void Stop() {
    if (!thread_.Running()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_one();
    thread_.Join();
    progress_(filesDone_.load(), files_, bytesRead_.load(), totalBytes_);
  }

 private:
  // A progress display that fails (memory ran out) only stops being drawn.
  void Tick() {
    try {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stopped_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; }))
        progress_(filesDone_.load(), files_, bytesRead_.load(), totalBytes_);
    } catch (...) {
    }
  }

  const CheckProgress& progress_;
  const std::size_t files_;
  const std::uint64_t totalBytes_;
  const std::atomic<std::size_t>& filesDone_;
  const std::atomic<std::uint64_t>& bytesRead_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  Thread thread_;
};

// Whether the exclusion file leaves out the manifest path, itself or a folder above it.
bool IsExcluded(const Exclusions& exclusions, const std::string& manifestPath) {
  std::string relativePath = manifestPath;
  // A slash is never the second byte of a double-byte character.
  std::replace(relativePath.begin(), relativePath.end(), '/', '\\');
  for (;;) {
    if (exclusions.count(relativePath) != 0) return true;
    const std::size_t cut = FindLastChar(relativePath.c_str(), '\\');
    if (cut == kNoPosition) return false;
    relativePath.resize(cut);
  }
}

// A file the walk left out for its name or path, or a folder it could not read, and how many
// walked files came before it.
struct LeftOut {
  std::size_t walkedBefore;
  std::string shownPath;
  bool folder;
  NameProblem problem;  // of a file
};

// The files below the folder names (see ListOutOfReach) in the folder at path, listed as a folder
// out of reach is: every name as it is, links to folders not followed. Its entries are gathered
// first, so that no listing stays open below.
std::size_t FilesBelow(FileSystem& fileSystem, const std::string& path,
                       std::vector<std::string>& names) {
  std::vector<FolderEntry> entries;
  {
    std::unique_ptr<FolderListing> listing;
    if (RetryWhileBusy(fileSystem, [&] {
          return fileSystem.ListOutOfReach(path, names, listing);
        }) != FileStatus::kOk)
      return 0;
    for (FolderEntry entry; listing->Next(entry);) entries.push_back(std::move(entry));
  }
  std::size_t files = 0;
  for (const FolderEntry& entry : entries) {
    if (entry.kind == EntryKind::kFile) {
      ++files;
    } else if (entry.kind == EntryKind::kFolder) {
      names.push_back(entry.name);
      files += FilesBelow(fileSystem, path, names);
      names.pop_back();
    }
  }
  return files;
}

}  // namespace

TreeCounts CheckTree(FileSystem& fileSystem, const std::string& base, const Manifest& manifest,
                     const DigestPlan& plan, const DifferenceSink& report,
                     const CheckProgress& progress, bool& failed) {
  failed = false;
  TreeCounts counts;
  Exclusions exclusions;
  if (!ReadExclusions(fileSystem, base, exclusions)) {
    failed = true;
    return counts;
  }
  std::vector<std::string> files;
  // Each file's folder where the walk held it, for opening the file there as mftgen does.
  FileList list;
  std::vector<LeftOut> leftOut;
  std::vector<std::string> excludedFolders;
  std::uint64_t totalBytes = 0;
  WalkNotes notes;
  notes.leftOut = [&](const std::string& shownPath, NameProblem problem) {
    leftOut.push_back({files.size(), shownPath, false, problem});
  };
  notes.unlistedFolder = [&](const std::string& shownPath, FileStatus) {
    // The tree's own folder, which was listed once but failed part-way, shows as "./".
    leftOut.push_back(
        {files.size(), shownPath.empty() ? "./" : shownPath, true, NameProblem::kLineCannotCarry});
  };
  // The tree's manifest is left out by its name, as mftgen leaves it out.
  Exclusions walked = exclusions;
  walked.insert(kManifestName);
  notes.excluded = [&](const std::string& relativePath, EntryKind kind) {
    if (relativePath == kManifestName && exclusions.count(kManifestName) == 0) return;
    if (kind == EntryKind::kFile) ++counts.excluded;
    if (kind == EntryKind::kFolder) excludedFolders.push_back(relativePath);
  };
  WalkOptions options;
  options.withSizes = [&progress] { return static_cast<bool>(progress); };
  options.keepFolder = [&](std::shared_ptr<const Folder> folder) {
    return list.HoldFolder(std::move(folder));
  };
  options.folderDone = [&](std::size_t kept) { list.FolderDone(kept); };
  WalkTree(
      fileSystem, base, walked, options,
      [&](std::string relativePath, std::uint64_t size, const Folder* folder,
          std::size_t folderPrefix) {
        if (size != kSizeUnknown) totalBytes += size;
        list.Add(relativePath, kSizeUnknown, folder, folderPrefix);
        files.push_back(std::move(relativePath));
        return true;
      },
      notes);
  for (const std::string& folder : excludedFolders) {
    std::vector<std::string> names;
    counts.excluded += FilesBelow(fileSystem, base + "\\" + folder, names);
  }

  // Each walked file's place in the manifest, and each entry's among the walked files.
  std::vector<std::size_t> walkedAs(manifest.Size(), Manifest::kNotListed);
  std::vector<std::string> paths(files.size());
  std::vector<bool> listed(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    paths[i] = ManifestPath(files[i]);
    const std::size_t entry = manifest.Find(paths[i]);
    listed[i] = entry != Manifest::kNotListed;
    if (listed[i]) walkedAs[entry] = i;
  }

  std::vector<DigestBytes> digests(files.size());
  std::vector<bool> readable(files.size());
  std::atomic<std::size_t> filesDone{0};
  std::atomic<std::uint64_t> bytesRead{0};
  ProgressTicker ticker(progress, files.size(), totalBytes, filesDone, bytesRead);
  list.Close();
  const bool digested = DigestFiles(
      fileSystem, base, list, plan,
      [&](std::size_t index, const char* digest) {
        readable[index] = DigestFromHex(std::string_view(digest, kMd5HexLength), digests[index]);
        filesDone = index + 1;
        return true;
      },
      {}, nullptr, progress ? &bytesRead : nullptr);
  ticker.Stop();
  if (!digested) {
    failed = true;
    return counts;
  }

  // mftgen holds its manifest open while it reads, so another link to it gets no line either:
  // a file not listed is looked at once more, for the manifest's identity.
  FileIdentity manifestIdentity;
  const bool manifestKnown =
      fileSystem.IdentityOf(base + "\\" + kManifestName, manifestIdentity) == FileStatus::kOk;
  std::vector<bool> manifestLink(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileIdentity identity;
    manifestLink[i] = manifestKnown && !listed[i] &&
                      fileSystem.IdentityOf(base + "\\" + files[i], identity) == FileStatus::kOk &&
                      identity == manifestIdentity;
  }

  for (std::size_t entry = 0; entry < manifest.Size(); ++entry) {
    const std::size_t walked = walkedAs[entry];
    if (walked != Manifest::kNotListed && readable[walked] &&
        std::equal(digests[walked].begin(), digests[walked].end(), manifest.Digest(entry)))
      continue;
    const std::string path(manifest.Path(entry));
    if (walked == Manifest::kNotListed)
      report(IsExcluded(exclusions, path) ? Difference::kExcluded : Difference::kMissing, path);
    else
      report(readable[walked] ? Difference::kChanged : Difference::kUnreadable, path);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (manifestLink[i]) continue;
    if (listed[i]) {
      ++counts.compared;
    } else if (readable[i]) {
      report(Difference::kNew, paths[i]);
      ++counts.fresh;
    }
  }
  // The unreadable and the left-out files, and the folders that cannot be read, each in walk
  // order, merged.
  auto next = leftOut.begin();
  const auto reportLeftOutUpTo = [&](std::size_t walked) {
    for (; next != leftOut.end() && next->walkedBefore <= walked; ++next) {
      report(Difference::kUnlisted, next->shownPath);
      if (next->folder)
        ++counts.foldersCannotBeRead;
      else
        ++counts.leftOut[static_cast<std::size_t>(next->problem)];
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    reportLeftOutUpTo(i);
    if (!manifestLink[i] && !readable[i] && !listed[i]) {
      report(Difference::kUnlisted, paths[i]);
      ++counts.cannotBeRead;
    }
  }
  reportLeftOutUpTo(files.size());
  counts.unlisted = counts.cannotBeRead + leftOut.size();
  counts.filesOnDisk = counts.compared + counts.fresh + counts.unlisted + counts.excluded;
  return counts;
}
