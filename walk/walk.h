// The tree walk: relative paths of every file below the base directory, depth first.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Appends the files below base\prefix to files, in the platform's enumeration order, each
// subdirectory's files where the subdirectory was met. prefix is empty or ends in a backslash.
// Entries in the exclusion set are left out, with everything below them. Each folder is walked
// at most once, through the first path that reaches it: a later link to it adds nothing.
void WalkTree(std::string base, std::string prefix, std::vector<std::string>& files);

// The same, handing each file's relative path to found as the walk meets it.
void WalkTree(std::string base, std::string prefix,
              const std::function<void(std::string relativePath)>& found);
