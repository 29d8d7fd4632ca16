// Depth-first, pre-order walk that gathers a directory's entries before descending, and follows
// links to folders like folders unless they lead round to a folder on their own path.
#include "walk/walk.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "format/manifest_format.h"
#include "format/text.h"
#include "read/retry.h"
#include "walk/exclusions.h"

namespace {

// The names, kinds and sizes of one directory's entries, packed into one string: a kind byte,
// the name's problem byte (kCarriable where there is none), the size's 8 bytes, the name, a zero
// byte. A huge folder costs little more than its names while it is walked.
class EntryBatch {
 public:
  void Add(const FolderEntry& entry) {
    packed_.push_back(static_cast<char>(entry.kind));
    packed_.push_back(entry.carriable ? kCarriable : static_cast<char>(entry.problem));
    packed_.append(reinterpret_cast<const char*>(&entry.size), sizeof entry.size);
    packed_.append(entry.name).push_back('\0');
  }

  bool Empty() const { return packed_.empty(); }

  // The entry at position at, which moves to the next one; false at the end. carriable false
  // for an entry the walk leaves out for its name, which problem tells.
  bool Next(std::size_t& at, EntryKind& kind, std::uint64_t& size, const char*& name,
            bool& carriable, NameProblem& problem) const {
    if (at >= packed_.size()) return false;
    kind = static_cast<EntryKind>(packed_[at]);
    carriable = packed_[at + 1] == kCarriable;
    problem = static_cast<NameProblem>(packed_[at + 1]);
    std::memcpy(&size, packed_.data() + at + 2, sizeof size);
    name = packed_.c_str() + at + 2 + sizeof size;
    at += 3 + sizeof size + std::strlen(name);
    return true;
  }

 private:
  static constexpr char kCarriable = '\xff';
  std::string packed_;
};

// A folder's identity, taken only once a link makes it needed, and its index, which a first
// look at a plain folder takes alone.
struct PathIdentity {
  enum class State : std::uint8_t { kNotTaken, kKnown, kUnknown };
  State state = State::kNotTaken;
  FileIdentity identity;
  State indexState = State::kNotTaken;
  std::uint64_t index = 0;
};

// One directory being walked: its prefix, its entries, how far the walk has come, whether it
// or a folder above it was reached through a link, and its identity once that was needed.
struct Level {
  std::string prefix;
  EntryBatch entries;
  std::size_t at = 0;
  bool throughLink = false;
  PathIdentity identity;
};

// The path of the folder whose entries have prefix before their names ("" for the base).
std::string FolderPath(const std::string& base, const std::string& prefix) {
  return prefix.empty() ? base : base + "\\" + prefix.substr(0, prefix.size() - 1);
}

// Tells a folder that is already on the path that leads to it (the base, a folder above the
// base, or one between) from one that is not. Only a link or a mount can lead back to a folder
// of its own path, so only a link, and a folder reached through one, is checked: a tree
// without links costs no call. Where the system lists mounts as plain folders, every other
// folder gets a first look too, at its index alone, which costs less than its identity and
// differs from every index of the path unless it may lead round. From the first check on, the
// folders above the base are identified once, and each folder of the current path once, kept
// with its level; a check costs the folder's own identity (or index) and a look through the
// current path.
class PathCheck {
 public:
  PathCheck(FileSystem& fileSystem, const std::string& base)
      : fileSystem_(fileSystem), base_(base) {}

  // True when the folder at relativePath is the base, above it or one of levels, or, reached
  // through a link, cannot be identified (and so could be any of them). Otherwise identity is
  // what was taken of it. A plain folder whose index or identity cannot be taken is walked, as
  // nothing says that it is a mount.
  bool OnPath(const std::string& relativePath, std::vector<Level>& levels, PathIdentity& identity,
              bool throughLink) {
    if (!aboveBaseTaken_) TakeAboveBase();
    const std::string path = base_ + "\\" + relativePath;
    if (!throughLink) {
      Index(path, identity);
      if (identity.indexState != PathIdentity::State::kKnown ||
          !IndexOnPath(identity.index, levels))
        return false;
    }
    identity = Identify(path);
    if (identity.state != PathIdentity::State::kKnown) return throughLink;
    for (const FileIdentity& above : aboveBase_)
      if (above == identity.identity) return true;
    for (Level& level : levels) {
      if (level.identity.state == PathIdentity::State::kNotTaken)
        level.identity = Identify(FolderPath(base_, level.prefix));
      if (level.identity.state == PathIdentity::State::kKnown &&
          level.identity.identity == identity.identity)
        return true;
    }
    return false;
  }

 private:
  PathIdentity Identify(const std::string& path) {
    PathIdentity taken;
    const FileStatus status =
        RetryWhileBusy(fileSystem_, [&] { return fileSystem_.IdentityOf(path, taken.identity); });
    taken.state =
        status == FileStatus::kOk ? PathIdentity::State::kKnown : PathIdentity::State::kUnknown;
    taken.indexState = taken.state;
    taken.index = taken.identity.index;
    return taken;
  }

  void Index(const std::string& path, PathIdentity& identity) {
    const FileStatus status =
        RetryWhileBusy([&] { return fileSystem_.IndexOf(path, identity.index); });
    identity.indexState =
        status == FileStatus::kOk ? PathIdentity::State::kKnown : PathIdentity::State::kUnknown;
  }

  // Whether a folder above the base or of levels has index.
  bool IndexOnPath(std::uint64_t index, std::vector<Level>& levels) {
    for (const FileIdentity& above : aboveBase_)
      if (above.index == index) return true;
    for (Level& level : levels) {
      if (level.identity.indexState == PathIdentity::State::kNotTaken)
        Index(FolderPath(base_, level.prefix), level.identity);
      if (level.identity.indexState == PathIdentity::State::kKnown && level.identity.index == index)
        return true;
    }
    return false;
  }

  void TakeAboveBase() {
    aboveBaseTaken_ = true;
    std::string above = base_;
    for (std::size_t cut; (cut = FindLastChar(above.c_str(), '\\')) != kNoPosition;) {
      above.resize(cut);
      const PathIdentity taken = Identify(above);
      if (taken.state == PathIdentity::State::kKnown) aboveBase_.push_back(taken.identity);
    }
  }

  FileSystem& fileSystem_;
  const std::string& base_;
  bool aboveBaseTaken_ = false;
  std::vector<FileIdentity> aboveBase_;
};

// Tells notes.leftOut of every file in the folder out of reach at names (see ListOutOfReach) in the
// folder at path, whose relative path is relativePrefix and is shown as shownPrefix (each with
// its trailing separator). Its entries are gathered first, so that no listing stays open below.
void ReportFolderOutOfReach(FileSystem& fileSystem, const std::string& path,
                            std::vector<std::string>& names, const std::string& relativePrefix,
                            const std::string& shownPrefix, NameProblem problem,
                            const Exclusions& exclusions, const WalkNotes& notes) {
  std::vector<FolderEntry> entries;
  {
    std::unique_ptr<FolderListing> listing;
    const FileStatus status =
        RetryWhileBusy(fileSystem, [&] { return fileSystem.ListOutOfReach(path, names, listing); });
    if (status != FileStatus::kOk) {
      if (status != FileStatus::kMissing && notes.unlistedFolder)
        notes.unlistedFolder(shownPrefix, status);
      return;
    }
    for (FolderEntry entry; listing->Next(entry);) entries.push_back(std::move(entry));
  }
  for (const FolderEntry& entry : entries) {
    if (exclusions.count(relativePrefix + entry.name) != 0) continue;
    if (entry.kind == EntryKind::kFile) {
      notes.leftOut(shownPrefix + entry.name, problem);
    } else if (entry.kind == EntryKind::kFolder) {  // links would need identities to end
      names.push_back(entry.name);
      ReportFolderOutOfReach(fileSystem, path, names, relativePrefix + entry.name + "\\",
                             shownPrefix + entry.name + "/", problem, exclusions, notes);
      names.pop_back();
    }
  }
}

// Tells notes.leftOut of the entry called name at prefix that the walk leaves out for its name: the
// file, or every file below the folder.
void ReportLeftOut(FileSystem& fileSystem, const std::string& base, const std::string& prefix,
                   EntryKind kind, const std::string& name, NameProblem problem,
                   const Exclusions& exclusions, const WalkNotes& notes) {
  const std::string shownPrefix = ManifestPath(prefix);
  if (kind == EntryKind::kFile) {
    notes.leftOut(shownPrefix + name, problem);
  } else if (kind == EntryKind::kFolder) {
    std::vector<std::string> names{name};
    ReportFolderOutOfReach(fileSystem, FolderPath(base, prefix), names, prefix + name + "\\",
                           shownPrefix + name + "/", problem, exclusions, notes);
  }
}

// Lists the folder at prefix. Its files met before its first subfolder are handed on at once,
// as a folder of files alone needs no batch; the entries from that subfolder on are gathered,
// so that no listing stays open while subfolders are walked. Excluded entries and entries that
// are neither files nor folders are left out; so are names the tool cannot carry, which go to
// notes.leftOut where it is given. A listing that runs out of descriptors or memory is started
// again, past the entries already seen; a folder that cannot be listed for another reason
// contributes nothing more, and notes.unlistedFolder is told of it unless it is gone. False
// when found stopped the walk.
bool Search(FileSystem& fileSystem, const std::string& base, const std::string& prefix,
            const Exclusions& exclusions, bool withSizes, const FoundFile& found,
            const WalkNotes& notes, EntryBatch& batch) {
  const std::string path = FolderPath(base, prefix);
  const auto givenUp = [&](FileStatus status) {
    if (status != FileStatus::kMissing && notes.unlistedFolder)
      notes.unlistedFolder(ManifestPath(prefix), status);
    return true;
  };
  std::size_t seen = 0;
  TryAgainWait wait(fileSystem, nullptr);
  for (;;) {
    std::unique_ptr<FolderListing> listing;
    const FileStatus status =
        RetryWhileBusy(fileSystem, [&] { return fileSystem.ListFolder(path, withSizes, listing); });
    if (status != FileStatus::kOk) return givenUp(status);
    FolderEntry entry;
    std::size_t skipped = 0;
    while (skipped < seen && listing->Next(entry)) ++skipped;
    // A listing that ended while skipping is not asked again: it may fail again, or the
    // folder has fewer entries now.
    const bool skippedAll = skipped == seen;
    while (skippedAll && listing->Next(entry)) {
      ++seen;
      // A line would lead a reader on Windows to a drive instead.
      if (prefix.empty() && entry.carriable && BeginsWithDrive(entry.name)) {
        entry.carriable = false;
        entry.problem = NameProblem::kLineCannotCarry;
      }
      if ((!entry.carriable && !notes.leftOut) || entry.kind == EntryKind::kOther) continue;
      std::string relativePath = prefix + entry.name;
      if (exclusions.count(relativePath) != 0) {
        if (notes.excluded) notes.excluded(relativePath, entry.kind);
        continue;
      }
      if (!batch.Empty()) {
        batch.Add(entry);
      } else if (!entry.carriable) {
        ReportLeftOut(fileSystem, base, prefix, entry.kind, entry.name, entry.problem, exclusions,
                      notes);
      } else if (entry.kind == EntryKind::kFile) {
        if (!found(std::move(relativePath), entry.size)) return false;
      } else {
        batch.Add(entry);
      }
    }
    if (listing->Status() == FileStatus::kOk) return true;
    if (listing->Status() != FileStatus::kTryAgain) return givenUp(listing->Status());
    listing.reset();
    if (!wait.Wait()) return true;
  }
}

}  // namespace

std::vector<std::string> WalkTree(FileSystem& fileSystem, const std::string& base,
                                  const Exclusions& exclusions) {
  std::vector<std::string> files;
  WalkTree(fileSystem, base, exclusions, false, [&files](std::string relativePath, std::uint64_t) {
    files.push_back(std::move(relativePath));
    return true;
  });
  return files;
}

bool WalkTree(FileSystem& fileSystem, const std::string& base, const Exclusions& exclusions,
              bool withSizes, const FoundFile& found, const WalkNotes& notes) {
  return WalkTree(
      fileSystem, base, exclusions, [withSizes] { return withSizes; }, found, notes);
}

bool WalkTree(FileSystem& fileSystem, const std::string& base, const Exclusions& exclusions,
              const std::function<bool()>& withSizes, const FoundFile& found,
              const WalkNotes& notes) {
  PathCheck path(fileSystem, base);
  // Where a mount may be listed as a plain folder, every folder is checked.
  const bool everyFolderChecked = fileSystem.ListsMountsAsFolders();
  std::vector<Level> levels(1);  // the directories from the base down to the one being walked
  if (!Search(fileSystem, base, "", exclusions, withSizes(), found, notes, levels.back().entries))
    return false;
  while (!levels.empty()) {
    Level& level = levels.back();
    EntryKind kind;
    std::uint64_t size;
    const char* name;
    bool carriable;
    NameProblem problem;
    if (!level.entries.Next(level.at, kind, size, name, carriable, problem)) {
      levels.pop_back();
      continue;
    }
    std::string relativePath = level.prefix + name;
    if (!carriable) {
      ReportLeftOut(fileSystem, base, level.prefix, kind, name, problem, exclusions, notes);
      continue;
    }
    if (kind == EntryKind::kFile) {
      if (!found(std::move(relativePath), size)) return false;
      continue;
    }
    const bool throughLink = level.throughLink || kind == EntryKind::kLinkedFolder;
    PathIdentity identity;
    if ((throughLink || everyFolderChecked) &&
        path.OnPath(relativePath, levels, identity, throughLink))
      continue;  // a cycle: the folder is already on its own path
    relativePath.push_back('\\');
    EntryBatch entries;
    if (!Search(fileSystem, base, relativePath, exclusions, withSizes(), found, notes, entries))
      return false;
    // level is stale from here
    levels.push_back({std::move(relativePath), std::move(entries), 0, throughLink, identity});
  }
  return true;
}
