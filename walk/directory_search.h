// DirectorySearch: owns one platform directory search and steps through its entries.
#pragma once

#include <string>

#include "platform/win32.h"

class DirectorySearch {
 public:
  DirectorySearch() = default;
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  // Ends any search in progress and takes a new pattern. A pattern that does not fit the
  // platform's path limit is refused (false) and leaves the pattern empty.
  bool SetPattern(const std::string& pattern);

  // Advances to the next entry; false when there is none, or the search could not start.
  bool Next();

  const WIN32_FIND_DATAA& Entry() const { return entry_; }

  void Close();

 private:
  char pattern_[MAX_PATH] = {};
  HANDLE search_ = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA entry_ = {};
};
