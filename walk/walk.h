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

// Hands the files below base to found, in the platform's enumeration order, each subfolder's
// files where the subfolder was met. Entries in exclusions are left out, with everything below
// them; so are entries that are not files or folders, and names a manifest line cannot carry.
// Each folder is walked at most once, through the first path that reaches it: a later link to it
// adds nothing. withSizes asks the listing for sizes it does not give at no cost. False when
// found stopped the walk.
bool WalkTree(FileSystem& fileSystem, const std::string& base, const Exclusions& exclusions,
              bool withSizes, const FoundFile& found);
// The same, asking withSizes again as each folder is listed: sizes may be worth their cost
// only while the walk is well ahead of the digests.
bool WalkTree(FileSystem& fileSystem, const std::string& base, const Exclusions& exclusions,
              const std::function<bool()>& withSizes, const FoundFile& found);

// The relative paths of the whole walk, in order.
std::vector<std::string> WalkTree(FileSystem& fileSystem, const std::string& base,
                                  const Exclusions& exclusions);
