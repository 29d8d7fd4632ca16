// WalkTree on real temporary trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "awkward_names.h"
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

TEST_F(WalkTreeTest, TellsOfFilesLeftOutForTheirNamesInWalkOrderExcludedOnesNever) {
  tree_.AddFile("a.txt");
  tree_.AddFile("sub/b.txt");
  for (const AwkwardName& awkward : AwkwardNames()) {
    std::filesystem::create_directories(tree_.Root() / "sub" / awkward.onDisk / "deep");
    std::ofstream(tree_.Root() / "sub" / awkward.onDisk / "deep" / "x");
    std::ofstream(tree_.Root() / awkward.onDisk);
    std::filesystem::create_directories(tree_.Root() / "excluded" / awkward.onDisk);
    std::ofstream(tree_.Root() / "excluded" / awkward.onDisk / "y");
  }
  // What the walk should tell, in the order the system lists each folder.
  std::vector<std::string> expected;
  const auto shown = [](const std::filesystem::path& name) {
    for (const AwkwardName& awkward : AwkwardNames()) {
      if (awkward.onDisk == name) return awkward.shown;
    }
    return name.string();
  };
  const std::function<void(const std::filesystem::path&, const std::string&, const std::string&,
                           bool)>
      expect = [&](const std::filesystem::path& folder, const std::string& relative,
                   const std::string& shownPrefix, bool carriable) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          const std::string name = shown(entry.path().filename());
          const bool carried = carriable && name == entry.path().filename().string();
          if (relative + name == "excluded") continue;
          if (entry.is_directory())
            expect(entry.path(), relative + name + "\\", shownPrefix + name + "/", carried);
          else
            expected.push_back((carried ? "found " + relative : "left out " + shownPrefix) + name);
        }
      };
  expect(tree_.Root(), "", "", true);

  std::vector<std::string> told;
  const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
  EXPECT_TRUE(WalkTree(
      *fileSystem, tree_.ApiPath(), {"excluded"}, false,
      [&](std::string relativePath, std::uint64_t) {
        told.push_back("found " + relativePath);
        return true;
      },
      [&](const std::string& shownPath, NameProblem problem) {
        told.push_back("left out " + shownPath);
        EXPECT_EQ(problem, AwkwardNames().front().problem) << shownPath;
      }));
  EXPECT_EQ(told, expected);
  EXPECT_EQ(expected.size(), 2 + 2 * AwkwardNames().size());
}

}  // namespace
