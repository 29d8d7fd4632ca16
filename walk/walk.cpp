// Depth-first, pre-order walk that gathers a directory's entries before descending, and walks
// each directory once however many links lead to it.
#include "walk/walk.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "format/text.h"
#include "read/retry.h"
#include "walk/exclusions.h"

namespace {

// The names, kinds and sizes of one directory's entries, packed into one string: a kind byte,
// the size's 8 bytes, the name, a zero byte. A huge folder costs little more than its names
// while it is walked.
class EntryBatch {
 public:
  void Add(const FolderEntry& entry) {
    packed_.push_back(static_cast<char>(entry.kind));
    packed_.append(reinterpret_cast<const char*>(&entry.size), sizeof entry.size);
    packed_.append(entry.name).push_back('\0');
  }

  bool Empty() const { return packed_.empty(); }

  // The entry at position at, which moves to the next one; false at the end.
  bool Next(std::size_t& at, EntryKind& kind, std::uint64_t& size, const char*& name) const {
    if (at >= packed_.size()) return false;
    kind = static_cast<EntryKind>(packed_[at]);
    std::memcpy(&size, packed_.data() + at + 1, sizeof size);
    name = packed_.c_str() + at + 1 + sizeof size;
    at += 2 + sizeof size + std::strlen(name);
    return true;
  }

 private:
  std::string packed_;
};

// One directory being walked: its prefix, its entries and how far the walk has come.
struct Level {
  std::string prefix;
  EntryBatch entries;
  std::size_t at = 0;
};

// The directories walked so far, by identity, so that none is walked twice. Without links no
// directory can be reached twice, so identities are taken only once a link to a folder has been
// met: then for the folders walked until then and the folders above the base, which hold the
// whole tree, and for every folder after.
class WalkedFolders {
 public:
  WalkedFolders(FileSystem& fileSystem, const std::string& base)
      : fileSystem_(fileSystem), base_(base) {}

  // False when the folder at prefix (no trailing backslash) was walked before.
  bool Enter(const std::string& prefix, bool linked) {
    if (linked && !identifying_) {
      identifying_ = true;
      for (const std::string& walked : walkedBeforeLinks_) Identify(walked);
      walkedBeforeLinks_.clear();
      IdentifyAboveBase();
    }
    if (!identifying_) {
      walkedBeforeLinks_.push_back(prefix);
      return true;
    }
    return Identify(prefix);
  }

 private:
  // False when the folder's identity is already known, or cannot be taken: a folder that
  // cannot be told apart from those walked could lead round in a cycle.
  bool Identify(const std::string& prefix) {
    FileIdentity identity;
    const std::string path = prefix.empty() ? base_ : base_ + "\\" + prefix;
    return RetryWhileBusy([&] { return fileSystem_.IdentityOf(path, identity); }) ==
               FileStatus::kOk &&
           identities_.insert(identity).second;
  }

  void IdentifyAboveBase() {
    std::string above = base_;
    for (std::size_t cut; (cut = FindLastChar(above.c_str(), '\\')) != kNoPosition;) {
      above.resize(cut);
      FileIdentity identity;
      if (RetryWhileBusy([&] { return fileSystem_.IdentityOf(above, identity); }) ==
          FileStatus::kOk)
        identities_.insert(identity);
    }
  }

  FileSystem& fileSystem_;
  const std::string& base_;
  bool identifying_ = false;
  std::vector<std::string> walkedBeforeLinks_;
  std::set<FileIdentity> identities_;
};

// Lists the folder at prefix. Its files met before its first subfolder are handed on at once,
// as a folder of files alone needs no batch; the entries from that subfolder on are gathered,
// so that no listing stays open while subfolders are walked. Excluded entries, entries that are
// neither files nor folders, and names a line cannot carry are left out. A listing that runs
// out of descriptors or memory is started again, past the entries already seen; a folder that
// cannot be listed for another reason contributes nothing. False when found stopped the walk.
bool Search(FileSystem& fileSystem, const std::string& base, const std::string& prefix,
            const Exclusions& exclusions, bool withSizes, const FoundFile& found,
            EntryBatch& batch) {
  const std::string path =
      prefix.empty() ? base : base + "\\" + prefix.substr(0, prefix.size() - 1);
  std::size_t seen = 0;
  for (;;) {
    std::unique_ptr<FolderListing> listing;
    if (RetryWhileBusy([&] { return fileSystem.ListFolder(path, withSizes, listing); }) !=
        FileStatus::kOk)
      return true;
    FolderEntry entry;
    std::size_t skipped = 0;
    while (skipped < seen && listing->Next(entry)) ++skipped;
    // A listing that ended while skipping is not asked again: it may fail again, or the
    // folder has fewer entries now.
    const bool skippedAll = skipped == seen;
    while (skippedAll && listing->Next(entry)) {
      ++seen;
      if (!entry.carriable || entry.kind == EntryKind::kOther) continue;
      std::string relativePath = prefix + entry.name;
      if (exclusions.count(relativePath) != 0) continue;
      if (batch.Empty() && entry.kind == EntryKind::kFile) {
        if (!found(std::move(relativePath), entry.size)) return false;
      } else {
        batch.Add(entry);
      }
    }
    if (listing->Status() != FileStatus::kTryAgain) return true;
    listing.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
              bool withSizes, const FoundFile& found) {
  WalkedFolders walked(fileSystem, base);
  std::vector<Level> levels;  // the directories from the base down to the one being walked
  if (walked.Enter("", false)) {
    levels.emplace_back();
    if (!Search(fileSystem, base, "", exclusions, withSizes, found, levels.back().entries))
      return false;
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    EntryKind kind;
    std::uint64_t size;
    const char* name;
    if (!level.entries.Next(level.at, kind, size, name)) {
      levels.pop_back();
      continue;
    }
    std::string relativePath = level.prefix + name;
    if (kind == EntryKind::kFile) {
      if (!found(std::move(relativePath), size)) return false;
    } else if (walked.Enter(relativePath, kind == EntryKind::kLinkedFolder)) {
      relativePath.push_back('\\');
      EntryBatch entries;
      if (!Search(fileSystem, base, relativePath, exclusions, withSizes, found, entries))
        return false;
      levels.push_back({std::move(relativePath), std::move(entries)});  // level is now stale
    }
  }
  return true;
}
