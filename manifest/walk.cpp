// Depth-first, pre-order walk that gathers a whole directory before descending.
#include "manifest/walk.h"

#include <cstring>
#include <utility>

#include "manifest/directory_search.h"
#include "manifest/exclusions.h"

void WalkTree(std::string base, std::string prefix, std::vector<std::string>& files) {
  // Gathering first means no search stays open while subdirectories are walked.
  std::vector<WIN32_FIND_DATAA> batch;
  {
    DirectorySearch search;
    search.SetPattern(base + "\\" + prefix + "*.*");  // "*.*" matches names without a dot too
    while (search.Next()) batch.push_back(search.Entry());
  }

  for (const WIN32_FIND_DATAA& entry : batch) {
    if (std::strcmp(entry.cFileName, ".") == 0 || std::strcmp(entry.cFileName, "..") == 0) continue;
    std::string relativePath = prefix + entry.cFileName;
    if (g_exclusionSet.count(relativePath) != 0) continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      WalkTree(base, relativePath + "\\", files);
    else
      files.push_back(std::move(relativePath));
  }
}
