// Depth-first, pre-order walk that gathers a directory's entries before descending, and follows
// links to folders like folders unless they lead round to a folder on their own path.
#include "walk/walk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>

#include "format/manifest_format.h"
#include "format/text.h"
#include "platform/retry.h"
#include "walk/exclusions.h"

namespace {

// The names, kinds and sizes of one directory's entries, packed into one string: a kind byte,
// the name's problem byte (kCarriable where there is none), a status byte (why an entry is
// kUnexamined), the size's 8 bytes, the name, a zero byte. A huge folder costs little more than
// its names while it is walked.
class EntryBatch {
 public:
  // One entry, its name in the batch.
  struct Entry {
    EntryKind kind;
    std::uint64_t size;
    const char* name;
    bool carriable;  // false for an entry the walk leaves out for its name, which problem tells
    NameProblem problem;
    FileStatus status;
  };

  void Add(const FolderEntry& entry) {
    packed_.push_back(static_cast<char>(entry.kind));
    packed_.push_back(entry.carriable ? kCarriable : static_cast<char>(entry.problem));
    packed_.push_back(static_cast<char>(entry.status));
    packed_.append(reinterpret_cast<const char*>(&entry.size), sizeof entry.size);
    packed_.append(entry.name).push_back('\0');
  }

  bool Empty() const { return packed_.empty(); }

  // The entry at position at, which moves to the next one; false at the end.
  bool Next(std::size_t& at, Entry& entry) const {
    if (at >= packed_.size()) return false;
    entry.kind = static_cast<EntryKind>(packed_[at]);
    entry.carriable = packed_[at + 1] == kCarriable;
    entry.problem = static_cast<NameProblem>(packed_[at + 1]);
    entry.status = static_cast<FileStatus>(packed_[at + 2]);
    std::memcpy(&entry.size, packed_.data() + at + 3, sizeof entry.size);
    entry.name = packed_.c_str() + at + 3 + sizeof entry.size;
    at += 4 + sizeof entry.size + std::strlen(entry.name);
    return true;
  }

 private:
  static constexpr char kCarriable = '\xff';
  std::string packed_;
};

// The names a listing has given so far, for a listing started again after a failure, which
// passes over those already taken by name: entries added or removed meanwhile move the others.
// The names are packed while the listing goes well; only a listing started again looks them up.
class TakenNames {
 public:
  // Whether name was taken before; takes it otherwise.
  bool TakenBefore(const std::string& name) {
    if (!lookedUp_.empty()) return !lookedUp_.insert(name).second;
    packed_.append(name).push_back('\0');
    return false;
  }

  // The listing starts again: from now on names are looked up.
  void StartAgain() {
    if (!lookedUp_.empty()) return;
    for (std::size_t at = 0; at < packed_.size(); at = packed_.find('\0', at) + 1)
      lookedUp_.emplace(packed_.c_str() + at);
    lookedUp_.emplace();  // never a name: the set is never empty again
    std::string().swap(packed_);
  }

 private:
  std::string packed_;
  std::unordered_set<std::string> lookedUp_;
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

// One directory being walked: how long its prefix is (its relative path and a separator, in
// the walk's prefix, which holds the deepest level's), its entries, how far the walk has come,
// whether it or a folder above it was reached through a link, its identity, and the folder
// itself where it is held open (its subfolders are then opened in it). A level keeps no path of
// its own, so a deep tree costs its longest path once, not once a level.
struct Level {
  std::size_t prefixSize = 0;
  EntryBatch entries;
  std::size_t at = 0;
  bool throughLink = false;
  PathIdentity identity;
  std::shared_ptr<const Folder> folder;
  const Folder* given = nullptr;  // to found with each file, as the one keeping it named it
  std::size_t kept = 0;
  // The prefix size of the nearest folder at or above this one that is always held: the base,
  // and one every few KB of path below it.
  std::size_t heldFrom = 0;
  // What found gets with the files of this folder: the nearest folder given at or above it
  // (null where none is), and its prefix size.
  const Folder* foundIn = nullptr;
  std::size_t foundInPrefix = 0;

  bool MustBeHeld() const { return heldFrom == prefixSize; }
  // Where files and folders in it are opened: its own folder, also once the walk has let go of
  // it while the one keeping it for its files still holds it; null where neither holds one.
  const Folder* OpenedIn() const { return folder != nullptr ? folder.get() : given; }
};

// The path of the folder whose entries have the first prefixSize bytes of prefix before their
// names (none for the base).
std::string FolderPath(const std::string& base, const std::string& prefix, std::size_t prefixSize) {
  return prefixSize == 0 ? base : base + "\\" + prefix.substr(0, prefixSize - 1);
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
  // levels' prefixes are in prefix.
  void Take(const std::string& path, bool throughLink, std::vector<Level>& levels,
            const std::string& prefix, PathIdentity& identity) {
    if (!aboveBaseTaken_) TakeAboveBase();
    if (!throughLink) {
      Index(path, identity);
      if (identity.indexState != PathIdentity::State::kKnown ||
          !IndexOnPath(identity.index, levels, prefix))
        return;
    }
    identity = Identify(path);
  }

  // True when the folder of identity is the base, above it or one of levels, or, reached
  // through a link, is not known (and so could be any of them). A plain folder not known is
  // walked, as nothing says that it is a mount.
  bool OnPath(const PathIdentity& identity, std::vector<Level>& levels, const std::string& prefix,
              bool throughLink) {
    if (!aboveBaseTaken_) TakeAboveBase();
    if (identity.state != PathIdentity::State::kKnown) return throughLink;
    for (const FileIdentity& above : aboveBase_)
      if (above == identity.identity) return true;
    for (Level& level : levels) {
      if (level.identity.state == PathIdentity::State::kNotTaken)
        level.identity = Identify(FolderPath(base_, prefix, level.prefixSize));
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
  bool IndexOnPath(std::uint64_t index, std::vector<Level>& levels, const std::string& prefix) {
    for (const FileIdentity& above : aboveBase_)
      if (above.index == index) return true;
    for (Level& level : levels) {
      if (level.identity.indexState == PathIdentity::State::kNotTaken)
        Index(FolderPath(base_, prefix, level.prefixSize), level.identity);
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
        held_(fileSystem.OpenFileAllowance() / 4),
        heldSpan_(std::min(kMostHeldSpan, fileSystem.LongestPath())) {}

  bool Run() {
    Level top;
    if (!Enter(nullptr, "", false, top)) return false;
    if (!opened_) return true;
    levels_.push_back(std::move(top));
    while (!levels_.empty()) {
      if (Stopped()) return false;
      if (held_.Short() && !letGo_) LetGoOfLevels();
      Level& level = levels_.back();
      EntryBatch::Entry entry;
      if (!level.entries.Next(level.at, entry)) {
        if (level.given != nullptr) options_.folderDone(level.kept);
        levels_.pop_back();
        prefix_.resize(levels_.empty() ? 0 : levels_.back().prefixSize);
        continue;
      }
      if (!entry.carriable) {
        ReportLeftOut(entry.kind, entry.name, entry.problem);
        continue;
      }
      if (entry.kind == EntryKind::kUnexamined) {
        if (!GivenUp(prefix_ + entry.name + "\\", entry.status)) return false;
        continue;
      }
      if (entry.kind == EntryKind::kFile) {
        if (!found_(prefix_ + entry.name, entry.size, level.foundIn, level.foundInPrefix))
          return false;
        continue;
      }
      Level below;
      if (!Enter(&level, entry.name, entry.kind == EntryKind::kLinkOrMount, below)) return false;
      // level is stale from here
      if (opened_) levels_.push_back(std::move(below));
    }
    return true;
  }

 private:
  // The longest path below a folder always held that an open is given: well within every
  // system's longest path, so that a deep tree holds a folder every few KB of it, no more.
  static constexpr std::size_t kMostHeldSpan = 4096 - 1;

  bool Stopped() const { return options_.stop != nullptr && options_.stop->load(); }

  // Once descriptors run short, the levels hold their folders only where they must; those
  // entered later hold none but those.
  void LetGoOfLevels() {
    for (Level& level : levels_)
      if (level.folder != nullptr && !level.MustBeHeld()) level.folder.reset();
    letGo_ = true;
  }

  // Opens the folder called name in parent's folder (the base where parent is null) for
  // listing: relative to the nearest folder held at or above parent's, with the path from there
  // (the folder always held at most a few KB above), and by its path only where none is held.
  // kTryAgain counts as descriptors running short.
  FileStatus Open(const Level* parent, const std::string& name, Links links,
                  std::unique_ptr<FolderListing>& listing) {
    const Folder* in = nullptr;
    std::string where;
    if (parent == nullptr) {
      where = base_;
    } else {
      auto held = levels_.rbegin();
      while (held != levels_.rend() && held->OpenedIn() == nullptr) ++held;
      const std::size_t from = held != levels_.rend() ? held->prefixSize : 0;
      where = prefix_.substr(from, parent->prefixSize - from) + name;
      if (held != levels_.rend())
        in = held->OpenedIn();
      else
        where = base_ + "\\" + where;
    }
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
  // as EnterFolder does, the walk's prefix grown by its name and taken back where it is not
  // walked.
  bool Enter(const Level* parent, const char* name, bool linked, Level& below) {
    if (parent != nullptr) prefix_.append(name).push_back('\\');
    const bool going = EnterFolder(parent, name, linked, below);
    if (!opened_) prefix_.resize(parent != nullptr ? parent->prefixSize : 0);
    return going;
  }

  // Makes below the level of the folder called name in parent (the base where parent is null),
  // reached through a link where linked, and walks its listing: opened_ says whether it is to
  // be walked. The folder is opened without following a link where none was listed: one that
  // has become a link is then walked as one, and any folder reached through a link is cut where
  // it leads round. The base, and a folder every few KB of path below it, must be held: where
  // the descriptors the walk may hold cannot hold them, the walk fails at once. False when
  // found stopped the walk.
  bool EnterFolder(const Level* parent, const char* name, bool linked, Level& below) {
    opened_ = false;
    below.prefixSize = prefix_.size();
    below.throughLink = linked || (parent != nullptr && parent->throughLink);
    Links links = below.throughLink || parent == nullptr ? Links::kFollow : Links::kDoNotFollow;
    // Below a base that could not be held, the base's path counts too.
    const std::size_t reach =
        parent == nullptr ? 0
                          : below.prefixSize - parent->heldFrom +
                                (parent->heldFrom == 0 && !baseHeld_ ? base_.size() + 1 : 0);
    const bool needed = parent == nullptr || reach + kLongestName > heldSpan_;
    below.heldFrom = needed ? below.prefixSize : parent->heldFrom;
    std::unique_ptr<FolderListing> listing;
    for (TryAgainWait wait(fileSystem_, options_.stop);; listing.reset()) {
      FileStatus status = Open(parent, name, links, listing);
      if (status == FileStatus::kLink) {
        below.throughLink = true;
        links = Links::kFollow;
        status = Open(parent, name, links, listing);
      }
      if (status != FileStatus::kOk) return GivenUp(prefix_, status);
      FileIdentity identity;
      if (listing->Identity(identity))
        below.identity = {PathIdentity::State::kKnown, identity, PathIdentity::State::kKnown,
                          identity.index};
      if (below.throughLink || everyFolderChecked_) {
        if (below.identity.state == PathIdentity::State::kNotTaken)
          path_.Take(FolderPath(base_, prefix_, below.prefixSize), below.throughLink, levels_,
                     prefix_, below.identity);
        if (path_.OnPath(below.identity, levels_, prefix_, below.throughLink))
          return true;  // a cycle
      }
      const FileStatus held = held_.Hold(*listing, needed, below.folder);
      if (held == FileStatus::kOk) break;
      // A limit that leaves no descriptor to hold the base beside its listing leaves none to
      // wait for either, as the walk holds nothing else yet: the tree is then walked by its
      // paths, as far as they reach.
      if (held == FileStatus::kTryAgain && parent == nullptr) {
        baseHeld_ = false;
        break;
      }
      if (held != FileStatus::kTryAgain) return GivenUp(prefix_, held);
      // Where the folders that must be held take all the descriptors there are, none will come
      // free for this one.
      if (needed && static_cast<std::size_t>(
                        std::count_if(levels_.begin(), levels_.end(), [](const Level& level) {
                          return level.MustBeHeld();
                        })) >= fileSystem_.OpenFileAllowance())
        throw NoProgress();
      if (!wait.Wait()) return !Stopped();
    }
    opened_ = true;
    if (below.folder != nullptr && options_.keepFolder) {
      below.kept = options_.keepFolder(below.folder);
      below.given = below.folder.get();
    }
    if (below.given != nullptr) {
      below.foundIn = below.given;
      below.foundInPrefix = below.prefixSize;
    } else if (parent != nullptr) {
      below.foundIn = parent->foundIn;
      below.foundInPrefix = parent->foundInPrefix;
    }
    return ListLevel(parent, name, links, std::move(listing), below);
  }

  // Lists the folder of level, whose listing is open. Its files met before its first subfolder
  // are handed on at once while found has room for them, as a folder of files alone needs no
  // batch; the entries from then on are gathered, so that no listing stays open while
  // subfolders are walked or found waits. Excluded entries and entries that are neither files
  // nor folders are left out; so are names the tool cannot carry, which go to notes.leftOut
  // where it is given; entries whose kind could not be told go to notes.unlistedFolder. A listing
  // that runs out of descriptors or memory, or is cut short by a signal, is started again past
  // the entries already taken, by their names; a folder that cannot be listed for another reason
  // contributes nothing more. False when found stopped the walk.
  bool ListLevel(const Level* parent, const char* name, Links links,
                 std::unique_ptr<FolderListing> listing, Level& level) {
    TakenNames taken;
    TryAgainWait wait(fileSystem_, options_.stop);
    for (;;) {
      for (FolderEntry entry; listing->Next(entry);) {
        if (Stopped()) return false;
        if (taken.TakenBefore(entry.name)) continue;
        // A line would lead a reader on Windows to a drive instead.
        if (level.prefixSize == 0 && entry.carriable && BeginsWithDrive(entry.name)) {
          entry.carriable = false;
          entry.problem = NameProblem::kLineCannotCarry;
        }
        if ((!entry.carriable && !notes_.leftOut) || entry.kind == EntryKind::kOther) continue;
        std::string relativePath = prefix_ + entry.name;
        if (exclusions_.count(relativePath) != 0) {
          if (notes_.excluded) notes_.excluded(relativePath, entry.kind);
          continue;
        }
        if (!level.entries.Empty()) {
          level.entries.Add(entry);
        } else if (!entry.carriable) {
          ReportLeftOut(entry.kind, entry.name, entry.problem);
        } else if (entry.kind == EntryKind::kUnexamined) {
          if (!GivenUp(relativePath + "\\", entry.status)) return false;
        } else if (entry.kind == EntryKind::kFile && (!options_.hasRoom || options_.hasRoom())) {
          if (!found_(std::move(relativePath), entry.size, level.foundIn, level.foundInPrefix))
            return false;
        } else {
          level.entries.Add(entry);
        }
      }
      if (listing->Status() != FileStatus::kTryAgain) return GivenUp(prefix_, listing->Status());
      listing.reset();
      held_.NoteShort();
      if (!wait.Wait()) return false;
      taken.StartAgain();
      FileIdentity before, now;
      const bool identified = level.identity.state == PathIdentity::State::kKnown;
      before = level.identity.identity;
      const FileStatus reopened = Open(parent, name, links, listing);
      if (reopened != FileStatus::kOk) return GivenUp(prefix_, reopened);
      // Started again, the listing must be of the same folder.
      if (identified && listing->Identity(now) && !(now == before)) return true;
    }
  }

  // Tells notes.leftOut of the entry called name in the folder of the walk's prefix that the
  // walk leaves out for its name: the file, or every file below the folder.
  void ReportLeftOut(EntryKind kind, const std::string& name, NameProblem problem) {
    const std::string shownPrefix = ManifestPath(prefix_);
    if (kind == EntryKind::kFile) {
      notes_.leftOut(shownPrefix + name, problem);
    } else if (kind == EntryKind::kFolder) {
      std::vector<std::string> names{name};
      ReportFolderOutOfReach(fileSystem_, FolderPath(base_, prefix_, prefix_.size()), names,
                             prefix_ + name + "\\", shownPrefix + name + "/", problem, exclusions_,
                             notes_, options_.stop);
    }
  }

  // The folder at prefix is given up on (kOk: it was not), which notes.unlistedFolder is told
  // where it is not simply gone; the base, at prefix "", even then. True, so that the walk goes
  // on, unless it stops.
  bool GivenUp(const std::string& prefix, FileStatus status) {
    if (Stopped()) return false;
    if (status != FileStatus::kOk && (status != FileStatus::kMissing || prefix.empty()) &&
        notes_.unlistedFolder)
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
  // The longest path below a folder that must be held that an open is given.
  const std::size_t heldSpan_;
  std::vector<Level> levels_;  // the directories from the base down to the one being walked
  std::string prefix_;         // the relative path of the deepest one, and a separator
  bool opened_ = false;        // by the last Enter: the folder is to be walked
  bool letGo_ = false;         // the levels' folders, once descriptors ran short
  bool baseHeld_ = true;       // false where descriptors were too few for it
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
      [&found](std::string relativePath, std::uint64_t size, const Folder*, std::size_t) {
        return found(std::move(relativePath), size);
      },
      notes);
}

bool WalkTree(FileSystem& fileSystem, const std::string& base, const Exclusions& exclusions,
              const WalkOptions& options, const FoundFileIn& found, const WalkNotes& notes) {
  return Walk(fileSystem, base, exclusions, options, found, notes).Run();
}
