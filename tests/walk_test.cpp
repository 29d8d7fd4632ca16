// WalkTree on real temporary trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "temp_tree.h"
#include "walk/exclusions.h"
#include "walk/walk.h"

namespace {

std::vector<std::string> Walk(const TempTree& tree, const Exclusions& exclusions = {}) {
  const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
  return WalkTree(*fileSystem, tree.ApiPath(), exclusions);
}

std::vector<std::string> Sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The standard library's own enumeration, pre-order, in backslash form.
void ListInDirectoryOrder(const std::filesystem::path& directory, const std::string& prefix,
                          std::vector<std::string>& files) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string relative = prefix + entry.path().filename().string();
    if (entry.is_directory())
      ListInDirectoryOrder(entry.path(), relative + "\\", files);
    else
      files.push_back(relative);
  }
}

class WalkTreeTest : public ::testing::Test {
 protected:
  TempTree tree_;
};

TEST_F(WalkTreeTest, ListsTheFilesOfTheWholeTree) {
  tree_.AddFile("top.txt");
  tree_.AddFile("no_extension");
  tree_.AddFile(".hidden");
  tree_.AddFile("a.b/inside.txt");
  tree_.AddFile("deep/er/still/leaf");
  tree_.AddDirectory("empty");
  tree_.AddDirectory("deep/empty");
  EXPECT_EQ(Sorted(Walk(tree_)),
            (std::vector<std::string>{".hidden", "a.b\\inside.txt", "deep\\er\\still\\leaf",
                                      "no_extension", "top.txt"}));
}

TEST_F(WalkTreeTest, AnEmptyTreeGivesNoFiles) { EXPECT_TRUE(Walk(tree_).empty()); }

TEST_F(WalkTreeTest, FollowsTheEnumerationOrderDepthFirst) {
  for (const char* path : {"b/1", "b/2", "a", "c/d/e/3", "c/d/4", "c/5", "f", "g/6", "g/h/7"})
    tree_.AddFile(path);
  std::vector<std::string> expected;
  ListInDirectoryOrder(tree_.Root(), "", expected);
  EXPECT_EQ(Walk(tree_), expected);
}

TEST_F(WalkTreeTest, LeavesOutExactlyTheExcludedPathsAndWhatIsBelowThem) {
  for (const char* path : {"data/maps/a.map", "data/maps/deep/b.map", "data/maps.txt",
                           "data/mapsold/c.map", "readme.txt", "b/readme.txt"})
    tree_.AddFile(path);
  const struct {
    const char* entry;
    std::vector<std::string> listed;
  } cases[] = {
      {"data\\maps", {"b\\readme.txt", "data\\maps.txt", "data\\mapsold\\c.map", "readme.txt"}},
      {"readme.txt",
       {"b\\readme.txt", "data\\maps.txt", "data\\maps\\a.map", "data\\maps\\deep\\b.map",
        "data\\mapsold\\c.map"}},
      {"data\\maps\\",
       {"b\\readme.txt", "data\\maps.txt", "data\\maps\\a.map", "data\\maps\\deep\\b.map",
        "data\\mapsold\\c.map", "readme.txt"}},
      {"Data\\Maps",
       {"b\\readme.txt", "data\\maps.txt", "data\\maps\\a.map", "data\\maps\\deep\\b.map",
        "data\\mapsold\\c.map", "readme.txt"}},
      {"data", {"b\\readme.txt", "readme.txt"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sorted(Walk(tree_, {c.entry})), c.listed) << c.entry;
  }
}

}  // namespace
