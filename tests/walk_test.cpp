// DirectorySearch and WalkTree on real temporary trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "temp_tree.h"
#include "walk/directory_search.h"
#include "walk/exclusions.h"
#include "walk/walk.h"

namespace {

std::vector<std::string> Walk(const TempTree& tree) {
  std::vector<std::string> files;
  WalkTree(tree.ApiPath(), "", files);
  return files;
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
  void TearDown() override { g_exclusionSet.clear(); }
  TempTree tree_;
};

TEST(DirectorySearch, EnumeratesEveryEntryIncludingDotNames) {
  TempTree tree;
  for (const char* name : {"plain", "no_extension", ".hidden", "a.b.c", "with space"})
    tree.AddFile(name);
  tree.AddDirectory("folder.d");

  DirectorySearch search;
  ASSERT_TRUE(search.SetPattern(tree.ApiPath("*.*")));
  std::set<std::string> names;
  while (search.Next()) names.insert(search.Entry().cFileName);
  names.erase(".");
  names.erase("..");
  EXPECT_EQ(names, (std::set<std::string>{"plain", "no_extension", ".hidden", "a.b.c", "with space",
                                          "folder.d"}));
}

TEST(DirectorySearch, MarksDirectoriesOnly) {
  TempTree tree;
  tree.AddFile("file");
  tree.AddDirectory("dir");
  DirectorySearch search;
  ASSERT_TRUE(search.SetPattern(tree.ApiPath("*.*")));
  while (search.Next()) {
    const std::string name = search.Entry().cFileName;
    const bool isDirectory = (search.Entry().dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    EXPECT_EQ(isDirectory, name != "file") << name;
  }
}

TEST(DirectorySearch, YieldsNothingWithoutAUsablePattern) {
  TempTree tree;
  DirectorySearch search;
  EXPECT_FALSE(search.Next()) << "no pattern";
  ASSERT_TRUE(search.SetPattern(tree.ApiPath("missing/*.*")));
  EXPECT_FALSE(search.Next()) << "missing directory";
  EXPECT_FALSE(search.SetPattern(std::string(MAX_PATH, 'x')));
  EXPECT_FALSE(search.Next()) << "pattern longer than the path limit";
}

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
    g_exclusionSet = {c.entry};
    EXPECT_EQ(Sorted(Walk(tree_)), c.listed) << c.entry;
  }
}

}  // namespace
