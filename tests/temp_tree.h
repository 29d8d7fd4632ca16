// TempTree: a temporary directory tree for file-system tests, removed with all it holds.
#pragma once

#include <filesystem>
#include <string>

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& Root() const { return root_; }

  // The path of relative (written with slashes) in the backslash form the tool's calls take.
  std::string ApiPath(const std::string& relative = "") const;

  // Creates a file, and the folders above it, holding content.
  void AddFile(const std::string& relative, const std::string& content = "") const;
  void AddDirectory(const std::string& relative) const;

 private:
  std::filesystem::path root_;
};
