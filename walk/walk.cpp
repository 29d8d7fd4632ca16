// Depth-first, pre-order walk that gathers a directory's entries before descending, and follows
// links to folders like folders unless they lead round to a folder on their own path.
#include "walk/walk.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "format/manifest_format.h"
#include "format/text.h"
#include "platform/retry.h"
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

// A folder's identity: from the folder opened where its listing tells it, otherwise taken by
// its path, and only once a link makes it needed; and its index, which a first look at a plain
// folder takes alone.
struct PathIdentity {
  enum class State : std::uint8_t { kNotTaken, kKnown, kUnknown };
  State state = State::kNotTaken;
  FileIdentity identity;
  State indexState = State::kNotTaken;
  std::uint64_t index = 0;
};

// One directory being walked: its prefix, its entries, how far the walk has come, whether it
// or a folder above it was reached through a link, its identity, and the folder itself where
// it is held open (its subfolders are then opened in it).
struct Level {
  std::string prefix;
  EntryBatch entries;
  std::size_t at = 0;
  bool throughLink = false;
  PathIdentity identity;
  std::shared_ptr<const Folder> folder;
  const Folder* given = nullptr;  // to found with each file, as the one keeping it named it
  std::size_t kept = 0;
};

// The path of the folder whose entries have prefix before their names ("" for the base).
std::string FolderPath(const std::string& base, const std::string& prefix) {
  return prefix.empty() ? base : base + "\\" + prefix.substr(0, prefix.size() - 1);
}

// The longest name a system gives (NAME_MAX): a folder whose path is this close to the system's
// longest path may have entries that only a folder held open reaches.
constexpr std::size_t kLongestName = 255;

// Tells a folder that is already on the path that leads to it (the base, a folder above the
// base, or one between) from one that is not. Only a link or a mount can lead back to a folder
// of its own path, so only a link, and a folder reached through one, is checked: a tree
// without links costs no call. Where the system lists mounts as plain folders, every other
// folder is checked too; where its listing did not tell its identity, a first look takes its
// index alone, which costs less and differs from every index of the path unless it may lead
// round. From the first check on, the folders above the base are identified once, and each
// folder of the current path once, kept with its level, unless its listing told it; a check
// costs a look through the current path.
class PathCheck {
 public:
  PathCheck(FileSystem& fileSystem, const std::string& base, const std::atomic<bool>* stop)
      : fileSystem_(fileSystem), base_(base), stop_(stop) {}

  // Takes what a check of the folder at path needs where its listing did not tell it: its
  // identity, or for a plain folder first its index, and its identity only where the index is
  // one of the path's.
  void Take(const std::string& path, bool throughLink, std::vector<Level>& levels,
            PathIdentity& identity) {
    if (!aboveBaseTaken_) TakeAboveBase();
    if (!throughLink) {
      Index(path, identity);
      if (identity.indexState != PathIdentity::State::kKnown ||
          !IndexOnPath(identity.index, levels))
        return;
    }
    identity = Identify(path);
  }

  // True when the folder of identity is the base, above it or one of levels, or, reached
  // through a link, is not known (and so could be any of them). A plain folder not known is
  // walked, as nothing says that it is a mount.
  bool OnPath(const PathIdentity& identity, std::vector<Level>& levels, bool throughLink) {
    if (!aboveBaseTaken_) TakeAboveBase();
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

  PathIdentity Identify(const std::string& path) {
    PathIdentity taken;
    const FileStatus status = RetryWhileBusy(
        fileSystem_, [&] { return fileSystem_.IdentityOf(path, taken.identity); }, stop_);
    taken.state =
        status == FileStatus::kOk ? PathIdentity::State::kKnown : PathIdentity::State::kUnknown;
    taken.indexState = taken.state;
    taken.index = taken.identity.index;
    return taken;
  }

 private:
  void Index(const std::string& path, PathIdentity& identity) {
    const FileStatus status = RetryWhileBusy(
        fileSystem_, [&] { return fileSystem_.IndexOf(path, identity.index); }, stop_);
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
  const std::atomic<bool>* const stop_;
  bool aboveBaseTaken_ = false;
  std::vector<FileIdentity> aboveBase_;
};

// The folders the walk holds open past their listings, for the files and subfolders in them
// that are still to be opened: where paths below them are too long to be reached otherwise,
// always; elsewhere within a budget of descriptors, and only until a call has been refused for
// want of them. A held folder is let go by its level and by whoever keeps it for its files
// (WalkOptions::keepFolder), on whatever thread that is.
class HeldFolders {
 public:
  explicit HeldFolders(std::size_t budget)
      : budget_(budget), held_(std::make_shared<std::atomic<std::size_t>>(0)) {}

  // The folder of listing, or null where it is not held. kTryAgain where it is needed and no
  // descriptor was free for it.
  FileStatus Hold(FolderListing& listing, bool needed, std::shared_ptr<const Folder>& folder) {
    folder.reset();
    if (!needed && (short_ || held_->load() >= budget_)) return FileStatus::kOk;
    std::unique_ptr<Folder> kept;
    const FileStatus status = listing.Keep(kept);
    if (status == FileStatus::kTryAgain) short_ = true;
    if (status != FileStatus::kOk) return needed ? status : FileStatus::kOk;
    ++*held_;
    folder = std::shared_ptr<const Folder>(kept.release(), LetGo{held_});
    return FileStatus::kOk;
  }

  void NoteShort() { short_ = true; }
  bool Short() const { return short_; }

 private:
  struct LetGo {
    std::shared_ptr<std::atomic<std::size_t>> held;
    void operator()(const Folder* folder) const {
      const std::unique_ptr<const Folder> owned(folder);
      --*held;
    }
  };

  const std::size_t budget_;
  const std::shared_ptr<std::atomic<std::size_t>> held_;  // outlives the walk, as folders may
  bool short_ = false;  // a call was refused for want of descriptors
};

// Tells notes.leftOut of every file in the folder out of reach at names (see ListOutOfReach) in
// the folder at path, whose relative path is relativePrefix and is shown as shownPrefix (each
// with its trailing separator). Its entries are gathered first, so that no listing stays open
// below.
void ReportFolderOutOfReach(FileSystem& fileSystem, const std::string& path,
                            std::vector<std::string>& names, const std::string& relativePrefix,
                            const std::string& shownPrefix, NameProblem problem,
                            const Exclusions& exclusions, const WalkNotes& notes,
                            const std::atomic<bool>* stop) {
  std::vector<FolderEntry> entries;
  {
    std::unique_ptr<FolderListing> listing;
    const FileStatus status = RetryWhileBusy(
        fileSystem, [&] { return fileSystem.ListOutOfReach(path, names, listing); }, stop);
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
                             shownPrefix + entry.name + "/", problem, exclusions, notes, stop);
      names.pop_back();
    }
  }
}

// One walk of the tree below base.
class Walk {
 public:
  Walk(FileSystem& fileSystem, const std::string& base, const Exclusions& exclusions,
       const WalkOptions& options, const FoundFileIn& found, const WalkNotes& notes)
      : fileSystem_(fileSystem),
        base_(base),
        exclusions_(exclusions),
        options_(options),
        found_(found),
        notes_(notes),
        path_(fileSystem, base, options.stop),
        everyFolderChecked_(fileSystem.ListsMountsAsFolders()),
        held_(fileSystem.OpenFileAllowance() / 4) {}

  bool Run() {
    Level top;
    if (!Enter(nullptr, "", false, top)) return false;
    if (!opened_) return true;
    levels_.push_back(std::move(top));
    while (!levels_.empty()) {
      if (Stopped()) return false;
      if (held_.Short() && !letGo_) LetGoOfLevels();
      Level& level = levels_.back();
      EntryKind kind;
      std::uint64_t size;
      const char* name;
      bool carriable;
      NameProblem problem;
      if (!level.entries.Next(level.at, kind, size, name, carriable, problem)) {
        if (level.given != nullptr) options_.folderDone(level.kept);
        levels_.pop_back();
        continue;
      }
      if (!carriable) {
        ReportLeftOut(level.prefix, kind, name, problem);
        continue;
      }
      if (kind == EntryKind::kFile) {
        if (!found_(level.prefix + name, size, level.given)) return false;
        continue;
      }
      Level below;
      if (!Enter(&level, name, kind == EntryKind::kLinkOrMount, below)) return false;
      // level is stale from here
      if (opened_) levels_.push_back(std::move(below));
    }
    return true;
  }

 private:
  bool Stopped() const { return options_.stop != nullptr && options_.stop->load(); }

  // Whether entries of the folder at prefix may lie deeper than the system's paths reach.
  bool NeedsHolding(const std::string& prefix) const {
    return base_.size() + 1 + prefix.size() + kLongestName > fileSystem_.LongestPath();
  }

  // Once descriptors run short, the levels hold their folders only where they must; those
  // entered later hold none but those.
  void LetGoOfLevels() {
    for (Level& level : levels_)
      if (level.folder != nullptr && !NeedsHolding(level.prefix)) level.folder.reset();
    letGo_ = true;
  }

  // Opens the folder called name in parent's folder (the base where parent is null) for
  // listing, at its folder where that is held and by its path otherwise. kTryAgain counts as
  // descriptors running short.
  FileStatus Open(const Level* parent, const std::string& name, Links links,
                  std::unique_ptr<FolderListing>& listing) {
    const Folder* in = parent != nullptr ? parent->folder.get() : nullptr;
    const std::string where = in != nullptr       ? name
                              : parent != nullptr ? base_ + "\\" + parent->prefix + name
                                                  : base_;
    const bool withSizes = options_.withSizes && options_.withSizes();
    const FileStatus status = RetryWhileBusy(
        fileSystem_,
        [&] {
          const FileStatus tried = fileSystem_.ListFolderAt(in, where, links, withSizes, listing);
          if (tried == FileStatus::kTryAgain) held_.NoteShort();
          return tried;
        },
        options_.stop);
    return status;
  }

  // Makes below the level of the folder called name in parent (the base where parent is null),
  // reached through a link where linked, and walks its listing: opened_ says whether it is to
  // be walked. The folder is opened without following a link where none was listed: one that
  // has become a link is then walked as one, and any folder reached through a link is cut where
  // it leads round. False when found stopped the walk.
  bool Enter(const Level* parent, const char* name, bool linked, Level& below) {
    opened_ = false;
    below.prefix = parent != nullptr ? parent->prefix + name + "\\" : "";
    below.throughLink = linked || (parent != nullptr && parent->throughLink);
    Links links = below.throughLink || parent == nullptr ? Links::kFollow : Links::kDoNotFollow;
    const bool needed = NeedsHolding(below.prefix);
    std::unique_ptr<FolderListing> listing;
    for (TryAgainWait wait(fileSystem_, options_.stop);; listing.reset()) {
      FileStatus status = Open(parent, name, links, listing);
      if (status == FileStatus::kLink) {
        below.throughLink = true;
        links = Links::kFollow;
        status = Open(parent, name, links, listing);
      }
      if (status != FileStatus::kOk) return GivenUp(below.prefix, status);
      FileIdentity identity;
      if (listing->Identity(identity))
        below.identity = {PathIdentity::State::kKnown, identity, PathIdentity::State::kKnown,
                          identity.index};
      if (below.throughLink || everyFolderChecked_) {
        if (below.identity.state == PathIdentity::State::kNotTaken)
          path_.Take(FolderPath(base_, below.prefix), below.throughLink, levels_, below.identity);
        if (path_.OnPath(below.identity, levels_, below.throughLink)) return true;  // a cycle
      }
      const FileStatus held = held_.Hold(*listing, needed, below.folder);
      if (held == FileStatus::kOk) break;
      if (held != FileStatus::kTryAgain || !wait.Wait()) return !Stopped();
    }
    opened_ = true;
    if (below.folder != nullptr && options_.keepFolder) {
      below.kept = options_.keepFolder(below.folder);
      below.given = below.folder.get();
    }
    return ListLevel(parent, name, links, std::move(listing), below);
  }

  // Lists the folder of level, whose listing is open. Its files met before its first subfolder
  // are handed on at once while found has room for them, as a folder of files alone needs no
  // batch; the entries from then on are gathered, so that no listing stays open while
  // subfolders are walked or found waits. Excluded entries and entries that are neither files
  // nor folders are left out; so are names the tool cannot carry, which go to notes.leftOut
  // where it is given. A listing that runs out of descriptors or memory is started again, past the
  // entries already seen; a folder that cannot be listed for another reason contributes
  // nothing more. False when found stopped the walk.
  bool ListLevel(const Level* parent, const char* name, Links links,
                 std::unique_ptr<FolderListing> listing, Level& level) {
    std::size_t seen = 0;
    TryAgainWait wait(fileSystem_, options_.stop);
    for (;;) {
      FolderEntry entry;
      std::size_t skipped = 0;
      while (skipped < seen && listing->Next(entry)) ++skipped;
      // A listing that ended while skipping is not asked again: it may fail again, or the
      // folder has fewer entries now.
      const bool skippedAll = skipped == seen;
      while (skippedAll && listing->Next(entry)) {
        ++seen;
        if (Stopped()) return false;
        // A line would lead a reader on Windows to a drive instead.
        if (level.prefix.empty() && entry.carriable && BeginsWithDrive(entry.name)) {
          entry.carriable = false;
          entry.problem = NameProblem::kLineCannotCarry;
        }
        if ((!entry.carriable && !notes_.leftOut) || entry.kind == EntryKind::kOther) continue;
        std::string relativePath = level.prefix + entry.name;
        if (exclusions_.count(relativePath) != 0) {
          if (notes_.excluded) notes_.excluded(relativePath, entry.kind);
          continue;
        }
        if (!level.entries.Empty()) {
          level.entries.Add(entry);
        } else if (!entry.carriable) {
          ReportLeftOut(level.prefix, entry.kind, entry.name, entry.problem);
        } else if (entry.kind == EntryKind::kFile && (!options_.hasRoom || options_.hasRoom())) {
          if (!found_(std::move(relativePath), entry.size, level.given)) return false;
        } else {
          level.entries.Add(entry);
        }
      }
      if (listing->Status() != FileStatus::kTryAgain)
        return GivenUp(level.prefix, listing->Status());
      listing.reset();
      held_.NoteShort();
      if (!wait.Wait()) return false;
      FileIdentity before, now;
      const bool identified = level.identity.state == PathIdentity::State::kKnown;
      before = level.identity.identity;
      const FileStatus reopened = Open(parent, name, links, listing);
      if (reopened != FileStatus::kOk) return GivenUp(level.prefix, reopened);
      // Started again, the listing must be of the same folder.
      if (identified && listing->Identity(now) && !(now == before)) return true;
    }
  }

  // Tells notes.leftOut of the entry called name at prefix that the walk leaves out for its
  // name: the file, or every file below the folder.
  void ReportLeftOut(const std::string& prefix, EntryKind kind, const std::string& name,
                     NameProblem problem) {
    const std::string shownPrefix = ManifestPath(prefix);
    if (kind == EntryKind::kFile) {
      notes_.leftOut(shownPrefix + name, problem);
    } else if (kind == EntryKind::kFolder) {
      std::vector<std::string> names{name};
      ReportFolderOutOfReach(fileSystem_, FolderPath(base_, prefix), names, prefix + name + "\\",
                             shownPrefix + name + "/", problem, exclusions_, notes_, options_.stop);
    }
  }

  // The folder at prefix is given up on (kOk: it was not), which notes.unlistedFolder is told
  // where it is not simply gone. True, so that the walk goes on, unless it stops.
  bool GivenUp(const std::string& prefix, FileStatus status) {
    if (Stopped()) return false;
    if (status != FileStatus::kOk && status != FileStatus::kMissing && notes_.unlistedFolder)
      notes_.unlistedFolder(ManifestPath(prefix), status);
    return true;
  }

  FileSystem& fileSystem_;
  const std::string& base_;
  const Exclusions& exclusions_;
  const WalkOptions& options_;
  const FoundFileIn& found_;
  const WalkNotes& notes_;
  PathCheck path_;
  // Where a mount may be listed as a plain folder, every folder is checked.
  const bool everyFolderChecked_;
  HeldFolders held_;
  std::vector<Level> levels_;  // the directories from the base down to the one being walked
  bool opened_ = false;        // by the last Enter: the folder is to be walked
  bool letGo_ = false;         // the levels' folders, once descriptors ran short
};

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
  WalkOptions options;
  options.withSizes = [withSizes] { return withSizes; };
  return WalkTree(
      fileSystem, base, exclusions, options,
      [&found](std::string relativePath, std::uint64_t size, const Folder*) {
        return found(std::move(relativePath), size);
      },
      notes);
}

bool WalkTree(FileSystem& fileSystem, const std::string& base, const Exclusions& exclusions,
              const WalkOptions& options, const FoundFileIn& found, const WalkNotes& notes) {
  return Walk(fileSystem, base, exclusions, options, found, notes).Run();
}
