// TempTree: a uniquely named folder below the system's temporary directory.
#include "temp_tree.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

TempTree::TempTree() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate =
        std::filesystem::temp_directory_path() / ("mftgen-test-" + std::to_string(random()));
    // False means that the name is already taken, so another is drawn; other errors throw. The
    // root is thus a folder this object made, which the destructor may remove whole.
    if (std::filesystem::create_directory(candidate)) {
      root_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary directory could be made");
}

TempTree::~TempTree() {
  // With an error code the removal reports failure without throwing, which would end the program
  // from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string TempTree::ApiPath(const std::string& relative) const {
  std::string path = root_.string();
  if (!relative.empty()) path += "/" + relative;
  // The root's own slashes change too: /tmp/x with a/b becomes \tmp\x\a\b.
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

void TempTree::AddFile(const std::string& relative, const std::string& content) const {
  const auto path = root_ / relative;
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the content is written out before
  // the caller goes on.
  std::ofstream(path, std::ios::binary) << content;
}

void TempTree::AddDirectory(const std::string& relative) const {
  std::filesystem::create_directories(root_ / relative);
}
