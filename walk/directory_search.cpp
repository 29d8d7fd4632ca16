// DirectorySearch over FindFirstFileA, FindNextFileA and FindClose.
#include "walk/directory_search.h"

DirectorySearch::~DirectorySearch() { Close(); }

bool DirectorySearch::SetPattern(const std::string& pattern) {
  Close();
  // Leaves a byte for the terminating zero: with MAX_PATH at 260, 259 characters fit.
  if (pattern.size() >= sizeof pattern_) {
    pattern_[0] = '\0';
    return false;
  }
  lstrcpyA(pattern_, pattern.c_str());
  return true;
}

bool DirectorySearch::Next() {
  if (pattern_[0] == '\0') return false;
  if (search_ == INVALID_HANDLE_VALUE) {
    // Already fills entry_ with the first match, so FindNextFileA waits until the next call.
    search_ = FindFirstFileA(pattern_, &entry_);
    return search_ != INVALID_HANDLE_VALUE;
  }
  if (FindNextFileA(search_, &entry_) != FALSE) return true;
  // The pattern stays set, so calling again after false restarts the search.
  Close();
  return false;
}

void DirectorySearch::Close() {
  if (search_ == INVALID_HANDLE_VALUE) return;
  FindClose(search_);
  search_ = INVALID_HANDLE_VALUE;
}
