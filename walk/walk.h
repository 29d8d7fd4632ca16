// The tree walk: relative paths of every file below the base directory, depth first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "walk/exclusions.h"

// Receives each file the walk meets: its relative path and, where the listing gave it, its
// size (kSizeUnknown otherwise). False stops the walk at once.
using FoundFile = std::function<bool(std::string relativePath, std::uint64_t size)>;
// The same, with a folder the file is in or below where the walk holds one open (null
// otherwise), and how many bytes of relativePath lead to it: the rest of the path, opened there
// (FileSystem::OpenForReadingAt), reaches the file however long its path and wherever the tree
// has been moved meanwhile.
using FoundFileIn = std::function<bool(std::string relativePath, std::uint64_t size,
                                       const Folder* folder, std::size_t folderPrefix)>;

// How a walk runs beside the digests that take its files.
struct WalkOptions {
  // Asked as each folder is listed: whether to ask the listing for sizes it does not give at no
  // cost. Null: never.
  std::function<bool()> withSizes;
  // Whether found would take a file now without waiting. While a folder's listing is open its
  // files go to found only then, and are gathered otherwise, so that no listing stays open while
  // found waits: the descriptor it holds may be the one the digests wait for. Null: always.
  std::function<bool()> hasRoom;
  // Once set, the walk ends at once, and so do its waits. Null: never.
  const std::atomic<bool>* stop = nullptr;
  // Where the folders held go while files found in them may still be opened: keepFolder takes
  // each as the walk starts handing on its files, its answer naming it, and folderDone hears that
  // name once the walk hands on no more of them. The folder must stay held until every file
  // handed on with it is opened. Null: found gets no folder.
  std::function<std::size_t(std::shared_ptr<const Folder> folder)> keepFolder;
  std::function<void(std::size_t kept)> folderDone;
};

// Receives each file the walk leaves out although it is a file, for a name or path the tool's
// calls cannot take: its path as a report shows it (slashes between the names, each name as
// the listing shows it) and why. Links to folders below such a name are not followed.
using LeftOutFile = std::function<void(const std::string& shownPath, NameProblem problem)>;

// Receives each folder the walk gives up on, as it cannot be listed, or listed to its end, for
// a reason other than that it is gone (the base even then, as "" with no slash), and each entry
// whose kind could not be told (kUnexamined): its path as a report shows it, with a slash at the
// end, and why.
using UnlistedFolder = std::function<void(const std::string& shownPath, FileStatus status)>;

// Receives each entry the walk meets that the exclusion file leaves out: its relative path and
// what it is. The walk goes no further into it.
using ExcludedEntry = std::function<void(const std::string& relativePath, EntryKind kind)>;

// What the walk tells besides the files it finds, where given: the files left out and the
// folders given up on in walk order among the found ones, the excluded entries as each folder
// is listed.
struct WalkNotes {
  LeftOutFile leftOut;
  UnlistedFolder unlistedFolder;
  ExcludedEntry excluded;
};

// Hands the files below base to found, in the platform's enumeration order, each subfolder's
// files where the subfolder was met. Entries in exclusions are left out, with everything below
// them; so are entries that are not files or folders, and names a manifest line cannot carry.
// Links to folders are walked like folders; a folder already on the path that leads to it (the
// base, a folder above the base, or one between), which only a link or a mount can lead back
// to, is a cycle and adds nothing. So a path is listed exactly when no folder comes twice on it,
// whatever order the listings come in. withSizes asks the listing for sizes it does not give at no
// cost. notes.leftOut, where given, is told of the files the walk leaves out for their names,
// excluded ones never; notes.unlistedFolder of the folders it gives up on, notes.excluded of
// the excluded entries. False when found stopped the walk.
bool WalkTree(FileSystem& fileSystem, const std::string& base, const Exclusions& exclusions,
              bool withSizes, const FoundFile& found, const WalkNotes& notes = {});
// The same, as options say, handing on each file's folder. Each folder is opened as what it is
// then, not as its parent's listing told: a folder that has become a link is walked as a link (a
// cycle cut), one that has become anything else adds nothing. Folders are held open while their
// files or subfolders are still to be opened, within a share of what the file system allows;
// the base always, and a folder every few KB of path below it, so that every open is made
// relative to a folder held, with a path of a few names where the folders between are not.
bool WalkTree(FileSystem& fileSystem, const std::string& base, const Exclusions& exclusions,
              const WalkOptions& options, const FoundFileIn& found, const WalkNotes& notes = {});

// The relative paths of the whole walk, in order.
std::vector<std::string> WalkTree(FileSystem& fileSystem, const std::string& base,
                                  const Exclusions& exclusions);
