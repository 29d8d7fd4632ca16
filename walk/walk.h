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
// Links to folders are walked like folders; a folder already on the path that leads to it (the
// base, a folder above the base, or one between), which only a link can lead back to, is a
// cycle and adds nothing. So a path is listed exactly when no folder comes twice on it, whatever
// order the listings come in. withSizes asks the listing for sizes it does not give at no cost.
// False when found stopped the walk.
bool WalkTree(FileSystem& fileSystem, const std::string& base, const Exclusions& exclusions,
              bool withSizes, const FoundFile& found);

// The relative paths of the whole walk, in order.
std::vector<std::string> WalkTree(FileSystem& fileSystem, const std::string& base,
                                  const Exclusions& exclusions);
