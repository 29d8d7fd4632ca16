// Depth-first, pre-order walk that gathers a directory's entries before descending, and walks
// each directory once however many links lead to it.
#include "walk/walk.h"

#include <cstring>
#include <set>
#include <utility>

#include "format/text.h"
#include "read/file_handle.h"
#include "walk/directory_search.h"
#include "walk/exclusions.h"

namespace {

// The names and kinds of one directory's entries, packed into one string: a kind byte, the
// name, a zero byte. A huge folder costs little more than its names while it is walked.
class EntryBatch {
 public:
  enum Kind : char { kFile = 'f', kFolder = 'd', kLinkedFolder = 'l' };

  void Add(const WIN32_FIND_DATAA& entry) {
    const DWORD attributes = entry.dwFileAttributes;
    const char kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0       ? kFile
                      : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? kLinkedFolder
                                                                         : kFolder;
    packed_.push_back(kind);
    packed_.append(entry.cFileName).push_back('\0');
  }

  bool Empty() const { return packed_.empty(); }

  // The entry at position at, which moves to the next one; false at the end.
  bool Next(std::size_t& at, Kind& kind, const char*& name) const {
    if (at >= packed_.size()) return false;
    kind = static_cast<Kind>(packed_[at]);
    name = packed_.c_str() + at + 1;
    at += 2 + std::strlen(name);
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
// directory can be reached twice, so identities are taken only once a link to a folder (a
// reparse point) has been met: then for the folders walked until then and the folders above
// the base, which hold the whole tree, and for every folder after.
class WalkedFolders {
 public:
  explicit WalkedFolders(const std::string& base) : base_(base) {}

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
    FileHandle folder;
    FileIdentity identity;
    const std::string path = prefix.empty() ? base_ : base_ + "\\" + prefix;
    return folder.OpenFolder(path) && folder.GetIdentity(identity) &&
           identities_.insert(identity).second;
  }

  void IdentifyAboveBase() {
    std::string above = base_;
    for (std::size_t cut; (cut = FindLastChar(above.c_str(), '\\')) != kNoPosition;) {
      above.resize(cut);
      // A drive or the root alone names the current folder there; its root needs the separator.
      const bool root = above.empty() || above.back() == ':';
      FileHandle folder;
      FileIdentity identity;
      if (folder.OpenFolder(root ? above + "\\" : above) && folder.GetIdentity(identity))
        identities_.insert(identity);
    }
  }

  const std::string& base_;
  bool identifying_ = false;
  std::vector<std::string> walkedBeforeLinks_;
  std::set<FileIdentity> identities_;
};

// Searches the folder at prefix. Its files met before its first subfolder are handed on at
// once, as a folder of files alone needs no batch; the entries from that subfolder on are
// gathered, so that no search stays open while subfolders are walked. "." and "..", and
// excluded entries, are left out.
EntryBatch Search(const std::string& base, const std::string& prefix,
                  const std::function<void(std::string relativePath)>& found) {
  EntryBatch batch;
  DirectorySearch search;
  search.SetPattern(base + "\\" + prefix + "*.*");  // "*.*" matches names without a dot too
  while (search.Next()) {
    const WIN32_FIND_DATAA& entry = search.Entry();
    if (std::strcmp(entry.cFileName, ".") == 0 || std::strcmp(entry.cFileName, "..") == 0) continue;
    std::string relativePath = prefix + entry.cFileName;
    if (g_exclusionSet.count(relativePath) != 0) continue;
    if (batch.Empty() && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      found(std::move(relativePath));
    else
      batch.Add(entry);
  }
  return batch;
}

}  // namespace

void WalkTree(std::string base, std::string prefix, std::vector<std::string>& files) {
  WalkTree(std::move(base), std::move(prefix),
           [&files](std::string relativePath) { files.push_back(std::move(relativePath)); });
}

void WalkTree(std::string base, std::string prefix,
              const std::function<void(std::string relativePath)>& found) {
  WalkedFolders walked(base);
  std::vector<Level> levels;  // the directories from prefix down to the one being walked
  if (walked.Enter(prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1), false)) {
    EntryBatch entries = Search(base, prefix, found);
    levels.push_back({std::move(prefix), std::move(entries)});
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    EntryBatch::Kind kind;
    const char* name;
    if (!level.entries.Next(level.at, kind, name)) {
      levels.pop_back();
      continue;
    }
    std::string relativePath = level.prefix + name;
    if (kind == EntryBatch::kFile) {
      found(std::move(relativePath));
    } else if (walked.Enter(relativePath, kind == EntryBatch::kLinkedFolder)) {
      relativePath.push_back('\\');
      EntryBatch entries = Search(base, relativePath, found);
      levels.push_back({std::move(relativePath), std::move(entries)});  // level is now stale
    }
  }
}
