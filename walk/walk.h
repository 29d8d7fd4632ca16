// The tree walk: relative paths of every file below the base directory, depth first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "walk/exclusions.h"

// Receives each file the walk meets: its relative path and, where the listing gave it, its
// size (kSizeUnknown otherwise). False stops the walk at once.
using FoundFile = std::function<bool(std::string relativePath, std::uint64_t size)>;

// Receives each file the walk leaves out although it is a file, for a name or path the tool's
// calls cannot take: its path as a report shows it (slashes between the names, each name as
// the listing shows it) and why. Links to folders below such a name are not followed.
using LeftOutFile = std::function<void(const std::string& shownPath, NameProblem problem)>;

// Hands the files below base to found, in the platform's enumeration order, each subfolder's
// files where the subfolder was met. Entries in exclusions are left out, with everything below
// them; so are entries that are not files or folders, and names a manifest line cannot carry.
// Links to folders are walked like folders; a folder already on the path that leads to it (the
// base, a folder above the base, or one between), which only a link can lead back to, is a
// cycle and adds nothing. So a path is listed exactly when no folder comes twice on it, whatever
// order the listings come in. withSizes asks the listing for sizes it does not give at no cost.
// leftOut, where given, is told of the files the walk leaves out for their names, in walk order
// among the found ones, excluded ones never. False when found stopped the walk.
bool WalkTree(FileSystem& fileSystem, const std::string& base, const Exclusions& exclusions,
              bool withSizes, const FoundFile& found, const LeftOutFile& leftOut = {});
// The same, asking withSizes again as each folder is listed: sizes may be worth their cost
// only while the walk is well ahead of the digests.
bool WalkTree(FileSystem& fileSystem, const std::string& base, const Exclusions& exclusions,
              const std::function<bool()>& withSizes, const FoundFile& found,
              const LeftOutFile& leftOut = {});

// The relative paths of the whole walk, in order.
std::vector<std::string> WalkTree(FileSystem& fileSystem, const std::string& base,
                                  const Exclusions& exclusions);
