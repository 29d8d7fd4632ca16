// WalkTree on real temporary trees, links to folders among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "awkward_names.h"
#include "commands/run.h"
#include "commands/tree_check.h"
#include "fake_file_system.h"
#include "reordering_file_system.h"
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

// A listing that runs out of descriptors part-way is started again past the entries already
// seen, excluded ones, ones that are not files or folders and names it cannot carry among
// them: wherever the try-again comes, the walk lists each path once and loses none.
TEST_F(WalkTreeTest, ATryAgainPartWayThroughAListingNeitherRepeatsNorLosesAPath) {
  for (int i = 0; i < 6; ++i) tree_.AddFile("mixed/f" + std::to_string(i));
  for (const char* path : {"mixed/skipped", "mixed/skipped_dir/x", "mixed/device", "mixed/sub/g",
                           "mixed/sub2/h", "top"})
    tree_.AddFile(path);
  for (const AwkwardName& awkward : AwkwardNames())
    std::ofstream(tree_.Root() / "mixed" / awkward.onDisk);
  const Exclusions exclusions = {"mixed\\skipped", "mixed\\skipped_dir"};
  const auto walk = [&](FakeFileSystem& fake) {
    fake.SetKind("mixed\\device", EntryKind::kOther);
    return Sorted(WalkTree(fake, tree_.ApiPath(), exclusions));
  };
  FakeFileSystem plain;
  const std::vector<std::string> expected = walk(plain);
  ASSERT_EQ(expected.size(), 9u);
  const auto entries = static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(tree_.Root() / "mixed"), {}));
  // From the folder's first entry to the end of its listing.
  for (std::size_t at = 1; at <= entries + 1; ++at) {
    FakeFileSystem fake;
    fake.AddFault({FakeFileSystem::Call::kNextEntry, "mixed", at, 1, FileStatus::kTryAgain});
    EXPECT_EQ(walk(fake), expected) << "try again at entry " << at;
  }
}

// A listing that fails part-way while entries are added or removed is started again past the
// names already taken, not past as many entries: the folder's other entries move, and not one
// is listed twice or lost, whichever entry changes and wherever the failure comes.
TEST_F(WalkTreeTest, AListingStartedAgainPassesOverTheNamesTakenWhateverChangedMeanwhile) {
  for (int i = 0; i < 12; ++i) tree_.AddFile("many/f" + std::to_string(100 + i));
  enum class Change { kAdded, kFirstTakenRemoved, kLastTakenRemoved, kNextRemoved };
  for (const Change change : {Change::kAdded, Change::kFirstTakenRemoved, Change::kLastTakenRemoved,
                              Change::kNextRemoved}) {
    for (std::size_t taken : {1u, 5u, 11u}) {
      const std::string what =
          "change " + std::to_string(static_cast<int>(change)) + " after " + std::to_string(taken);
      std::vector<std::string> order;  // the folder's entries as the system lists them now
      for (const auto& entry : std::filesystem::directory_iterator(tree_.Root() / "many"))
        order.push_back("many\\" + entry.path().filename().string());
      FakeFileSystem fake;
      fake.PauseListing("many", taken);
      fake.AddFault(
          {FakeFileSystem::Call::kNextEntry, "many", taken + 1, 1, FileStatus::kTryAgain});
      std::vector<std::string> found;
      auto walk = std::async(std::launch::async, [&] {
        return WalkTree(fake, tree_.ApiPath(), {}, false, [&](std::string path, std::uint64_t) {
          found.push_back(std::move(path));
          return true;
        });
      });
      fake.WaitUntilPaused();
      std::set<std::string> expected(order.begin(), order.end());
      const auto remove = [&](const std::string& path) {
        std::filesystem::remove(tree_.Root() / "many" / path.substr(5));
        if (std::find(found.begin(), found.end(), path) == found.end()) expected.erase(path);
      };
      switch (change) {
        case Change::kAdded:
          tree_.AddFile("many/added");
          expected.insert("many\\added");
          break;
        case Change::kFirstTakenRemoved:
          remove(order[0]);
          break;
        case Change::kLastTakenRemoved:
          remove(order[taken - 1]);
          break;
        case Change::kNextRemoved:
          remove(order[taken]);
          break;
      }
      fake.Resume();
      ASSERT_TRUE(walk.get()) << what;
      std::vector<std::string> listed = Sorted(found);
      EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end())
          << what << ": a path listed twice";
      EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected) << what;
      std::filesystem::remove(tree_.Root() / "many" / "added");
      for (const std::string& path : order) tree_.AddFile("many/" + path.substr(5));
    }
  }
}

// Where a system lists a mount as a plain folder (Wine), it is told by its identity alone: a
// mount that leads round to a folder on its own path is cut there, one beside it is walked.
// Nothing says that a plain folder whose index or identity cannot be taken is a mount, and it
// is walked, where a link of unknown identity could lead anywhere and is cut.
TEST_F(WalkTreeTest, OnASystemListingMountsAsFoldersEachFolderIsCheckedByItsIdentity) {
  for (const char* file : {"a/f", "a/sub/g", "beside/h"}) tree_.AddFile(file);
  using Call = FakeFileSystem::Call;
  const std::vector<std::string> all = {"a\\f", "a\\sub\\g", "beside\\h"};
  const struct {
    const char* what;
    const char* mountedAt;        // a plain folder with a's identity
    std::optional<Call> failing;  // the call that fails on a\sub
    const char* linkAt;           // a folder listed as a link, or nullptr
    std::vector<std::string> listed;
  } cases[] = {
      {"a mount below itself is cut", "\\a\\sub", std::nullopt, nullptr, {"a\\f", "beside\\h"}},
      {"a mount beside it is walked", "\\beside", std::nullopt, nullptr, all},
      {"a mount of unknown identity is walked", "\\a\\sub", Call::kIdentityOf, nullptr, all},
      {"a mount of unknown index is walked", "\\a\\sub", Call::kIndexOf, nullptr, all},
      {"a link of unknown identity is cut",
       "\\beside",
       Call::kIdentityOf,
       "\\a\\sub",
       {"a\\f", "beside\\h"}},
  };
  for (const auto& c : cases) {
    FakeFileSystem fake;
    fake.MountAsFolder(c.mountedAt, tree_.ApiPath("a"));
    if (c.failing)
      fake.AddFault({*c.failing, "\\a\\sub", 1, FakeFileSystem::kAlways, FileStatus::kDenied});
    if (c.linkAt != nullptr) fake.SetKind(c.linkAt, EntryKind::kLinkOrMount);
    EXPECT_EQ(Sorted(WalkTree(fake, tree_.ApiPath(), {})), c.listed) << c.what;
  }
}

// A folder elsewhere with a folder's identity, as a mount of it outside the tree would have,
// cuts nothing: every path once.
TEST_F(WalkTreeTest, OnASystemListingMountsAsFoldersAMountOutsideTheTreeCutsNothing) {
  for (const char* file : {"a/f", "a/sub/g", "beside/h"}) tree_.AddFile(file);
  FakeFileSystem fake;
  fake.MountAsFolder("\\nowhere", tree_.ApiPath("a"));
  EXPECT_EQ(Sorted(WalkTree(fake, tree_.ApiPath(), {})),
            (std::vector<std::string>{"a\\f", "a\\sub\\g", "beside\\h"}));
}

// Makes a symbolic link to a folder; false where the system makes none (Wine's
// CreateSymbolicLink does nothing, Windows asks for a right).
bool MakeLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::create_directory_symlink(target, link, error);
  return !error && std::filesystem::is_symlink(link);
}

class WalkLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MakeLink(tree_.Root() / "probe", tree_.Root()))
      GTEST_SKIP() << "no symbolic links can be made here; the end-to-end tests make them";
    std::filesystem::remove(tree_.Root() / "probe");
  }

  // Links link (relative, with slashes) to target, where <base>, <above>, <root> and
  // <outside> stand for the tree's root, the folder above it, the file system's root and a
  // folder outside the tree.
  void Link(const TempTree& tree, const std::string& link, std::string target) const {
    const std::pair<std::string, std::filesystem::path> names[] = {
        {"<base>", tree.Root()},
        {"<above>", tree.Root().parent_path()},
        {"<root>", tree.Root().root_path()},
        {"<outside>", outside_.Root()}};
    for (const auto& [name, path] : names)
      if (target.rfind(name, 0) == 0) target = path.string() + target.substr(name.size());
    ASSERT_TRUE(MakeLink(tree.Root() / link, target)) << link;
  }

  TempTree tree_;
  TempTree outside_;
};

TEST_F(WalkLinksTest, ListsEveryPathOnWhichNoFolderComesTwice) {
  outside_.AddFile("x/inner");
  outside_.AddFile("beside");
  ASSERT_TRUE(MakeLink(outside_.Root() / "x/up", ".."));
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> links;
    std::vector<std::string> listed;
  } cases[] = {
      {"a link to a sibling lists it under both paths",
       {"real/f", "real/deep/g"},
       {{"alias", "real"}},
       {"alias\\deep\\g", "alias\\f", "real\\deep\\g", "real\\f"}},
      {"a folder linked from three places is listed four times",
       {"shared/f", "a/x", "b/y"},
       {{"a/s", "../shared"}, {"b/s", "../shared"}, {"c", "shared"}, {"d", "c"}},
       {"a\\s\\f", "a\\x", "b\\s\\f", "b\\y", "c\\f", "d\\f", "shared\\f"}},
      {"links to the folder itself, its parent, the one above and the base add nothing",
       {"real/f", "real/deep/g"},
       {{"real/self", "."},
        {"real/up", ".."},
        {"real/deep/back", ".."},
        {"real/deep/top", "../.."},
        {"real/deep/base", "<base>"}},
       {"real\\deep\\g", "real\\f"}},
      {"a folder reached again below a link adds nothing",
       {"a/b/f", "a/g"},
       {{"s", "a/b"}, {"a/b/up", ".."}},
       {"a\\b\\f", "a\\g", "s\\f", "s\\up\\g"}},
      {"a link to the folder above the base adds nothing", {"f"}, {{"above", "<above>"}}, {"f"}},
      {"a link to the root adds nothing", {"f"}, {{"root", "<root>"}}, {"f"}},
      {"a link out of the tree lists what is below its target",
       {"f"},
       {{"ext", "<outside>/x"}},
       {"ext\\inner", "ext\\up\\beside", "f"}},
  };
  // qemu-user's -L shows the program its sysroot as "/": the real root is then a folder it has
  // never seen above its tree, and the root case is for a native run only.
  FileIdentity root, throughLink;
  {
    TempTree probe;
    ASSERT_TRUE(MakeLink(probe.Root() / "root", "/"));
    const std::unique_ptr<FileSystem> system = MakeSystemFileSystem();
    ASSERT_EQ(system->IdentityOf("", root), FileStatus::kOk);
    ASSERT_EQ(system->IdentityOf(probe.ApiPath("root"), throughLink), FileStatus::kOk);
  }
  for (const auto& c : cases) {
    const bool toRoot = std::any_of(c.links.begin(), c.links.end(),
                                    [](const auto& link) { return link.second == "<root>"; });
    if (toRoot && !(root == throughLink)) continue;
    TempTree tree;
    for (const std::string& file : c.files) tree.AddFile(file);
    for (const auto& [link, target] : c.links) Link(tree, link, target);
    const std::vector<std::string> walked = Walk(tree);
    EXPECT_EQ(Sorted(walked), c.listed) << c.what;
  }
}

// A folder reached through a link whose identity cannot be taken could be any folder of its
// path: it is cut, whatever else it holds, so that a link round to the base or a parent ends
// there instead of being walked until the path is too long.
TEST_F(WalkLinksTest, AFolderReachedThroughALinkThatCannotBeIdentifiedIsCut) {
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> links;
    const char* unidentified;  // the paths holding this fail IdentityOf
    FileStatus status;
    std::vector<std::string> listed;
  } cases[] = {
      {"a link to its parent",
       {"a/f"},
       {{"a/round", ".."}},
       "round",
       FileStatus::kDenied,
       {"a\\f"}},
      {"a link to the base",
       {"a/f", "g"},
       {{"a/round", "<base>"}},
       "round",
       FileStatus::kFailed,
       {"a\\f", "g"}},
      {"a folder below a link, itself a link round",
       {"a/b/f", "a/g"},
       {{"s", "a/b"}, {"a/b/up", ".."}},
       "s\\up",
       FileStatus::kMissing,
       {"a\\b\\f", "a\\g", "s\\f"}},
  };
  for (const auto& c : cases) {
    TempTree tree;
    for (const std::string& file : c.files) tree.AddFile(file);
    for (const auto& [link, target] : c.links) Link(tree, link, target);
    FakeFileSystem fake;
    fake.AddFault(
        {FakeFileSystem::Call::kIdentityOf, c.unidentified, 1, FakeFileSystem::kAlways, c.status});
    EXPECT_EQ(Sorted(WalkTree(fake, tree.ApiPath(), {})), c.listed) << c.what;
  }
}

// A folder replaced while the walk runs, after its parent's listing told it a folder and before
// the walk enters it: it is walked as what it is then. A link back to the base is a cycle, cut;
// a link to a sibling lists the sibling there; a file or nothing adds nothing.
TEST_F(WalkLinksTest, AFolderReplacedDuringTheWalkIsWalkedAsWhatItHasBecome) {
  const struct {
    const char* what;
    std::function<void(const TempTree&)> replace;
    std::vector<std::string> listed;
  } cases[] = {
      {"a link to the base",
       [this](const TempTree& tree) { Link(tree, "p", "<base>"); },
       {"f", "s\\g"}},
      {"a link to a sibling",
       [this](const TempTree& tree) { Link(tree, "p", "s"); },
       {"f", "p\\g", "s\\g"}},
      {"a file", [](const TempTree& tree) { tree.AddFile("p", "now a file"); }, {"f", "s\\g"}},
      {"nothing", [](const TempTree&) {}, {"f", "s\\g"}},
  };
  for (const auto& c : cases) {
    TempTree tree;
    for (const char* path : {"p/x", "p/deep/y", "s/g", "f"}) tree.AddFile(path);
    FakeFileSystem fake;
    fake.PauseListing(tree.ApiPath(), 3);  // once the base has told all three of its entries
    std::future<std::vector<std::string>> walked =
        std::async(std::launch::async, [&] { return WalkTree(fake, tree.ApiPath(), {}); });
    fake.WaitUntilPaused();
    std::filesystem::remove_all(tree.Root() / "p");
    c.replace(tree);
    fake.Resume();
    EXPECT_EQ(Sorted(walked.get()), c.listed) << c.what;
  }
}

// l0 to l4, each with a file and two links to the next: every path through the links, once.
TEST_F(WalkLinksTest, ListsEveryPathOfALatticeOnce) {
  constexpr int kLevels = 5;
  std::vector<std::string> expected;
  for (int level = 0; level < kLevels; ++level) {
    tree_.AddFile("l" + std::to_string(level) + "/file");
    if (level + 1 < kLevels)
      for (const char* link : {"/x", "/y"})
        Link(tree_, "l" + std::to_string(level) + link, "../l" + std::to_string(level + 1));
    // Every way down from this level: each path of choices of x or y.
    for (int depth = 0; level + depth < kLevels; ++depth)
      for (int choices = 0; choices < (1 << depth); ++choices) {
        std::string path = "l" + std::to_string(level) + "\\";
        for (int step = 0; step < depth; ++step) path += (choices >> step & 1) ? "y\\" : "x\\";
        expected.push_back(path + "file");
      }
  }
  EXPECT_EQ(Sorted(Walk(tree_)), Sorted(expected));
}

// A chain where every folder links round three ways (up, to the chain's top and to the base)
// ends at once, with every path once.
TEST_F(WalkLinksTest, AChainWhereEveryFolderLinksRoundThreeWaysListsEveryPathOnce) {
  TempTree chain;
  constexpr int kDepth = 40;
  std::string folder = "c";
  std::vector<std::string> expected;
  for (int level = 0; level < kDepth; ++level, folder += "/c") {
    chain.AddFile(folder + "/f");
    expected.push_back(chain.ApiPath(folder + "/f").substr(chain.ApiPath().size() + 1));
    for (const auto& [link, target] : {std::pair<const char*, std::string>{"/up", ".."},
                                       {"/top", "<base>/c"},
                                       {"/base", "<base>"}})
      Link(chain, folder + link, target);
  }
  EXPECT_EQ(Sorted(Walk(chain)), Sorted(expected));
}

// Links to siblings, to a lattice's next level, round to the base: in whatever order the
// folders list their entries, the same paths and, apart from their order, the same manifest
// lines, which mftcheck then finds no difference with.
TEST_F(WalkLinksTest, TheSameSetOfPathsAndLinesInWhateverOrderFoldersAreListed) {
  for (const char* path : {"real/f", "real/deep/g", "l0/1", "l1/2", "l2/3", "top", "a/b/h"})
    tree_.AddFile(path, path);
  for (const auto& [link, target] : {std::pair<const char*, const char*>{"alias", "real"},
                                     {"real/deep/up", ".."},
                                     {"real/base", "<base>"},
                                     {"l0/x", "../l1"},
                                     {"l0/y", "../l1"},
                                     {"l1/x", "../l2"},
                                     {"s", "a/b"},
                                     {"a/b/up", ".."}})
    Link(tree_, link, target);
  const std::unique_ptr<FileSystem> system = MakeSystemFileSystem();
  const auto linesOf = [this](FileSystem& fileSystem) {
    EXPECT_TRUE(ManifestRun(fileSystem, tree_.ApiPath()));
    std::ifstream manifest(tree_.Root() / "updates2.mft", std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(manifest), {});
    EXPECT_EQ(bytes.find("updates2.mft"), std::string::npos);
    std::multiset<std::string> lines;
    std::istringstream split(bytes);
    for (std::string line; std::getline(split, line);) lines.insert(line);
    return lines;
  };
  const std::multiset<std::string> linesAsListed = linesOf(*system);
  const std::vector<std::string> asListed = Sorted(WalkTree(*system, tree_.ApiPath(), {}));
  EXPECT_EQ(std::set<std::string>(asListed.begin(), asListed.end()).size(), asListed.size());
  Manifest manifest;
  std::string message;
  ASSERT_TRUE(ReadManifest(*system, tree_.ApiPath("updates2.mft"), manifest, message)) << message;

  for (unsigned seed = 0; seed < 8; ++seed) {
    ReorderingFileSystem reordered(
        *system,
        seed == 0 ? ReorderingFileSystem::Order::kReversed : ReorderingFileSystem::Order::kShuffled,
        seed);
    EXPECT_EQ(Sorted(WalkTree(reordered, tree_.ApiPath(), {})), asListed) << seed;
    EXPECT_EQ(linesOf(reordered), linesAsListed) << seed;
    bool failed = true;
    std::vector<std::string> differences;
    CheckTree(
        reordered, tree_.ApiPath(), manifest, DefaultDigestPlan(),
        [&](Difference difference, const std::string& path) {
          differences.push_back(std::string(WordFor(difference)) + " " + path);
        },
        nullptr, failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(differences, std::vector<std::string>{}) << seed;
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
  WalkNotes notes;
  notes.leftOut = [&](const std::string& shownPath, NameProblem problem) {
    told.push_back("left out " + shownPath);
    EXPECT_EQ(problem, AwkwardNames().front().problem) << shownPath;
  };
  EXPECT_TRUE(WalkTree(
      *fileSystem, tree_.ApiPath(), {"excluded"}, false,
      [&](std::string relativePath, std::uint64_t) {
        told.push_back("found " + relativePath);
        return true;
      },
      notes));
  EXPECT_EQ(told, expected);
  EXPECT_EQ(expected.size(), 2 + 2 * AwkwardNames().size());
}

// A folder that cannot be listed, or listed to its end, is told where the walk meets it, with
// why; one that is gone by then is not. Excluded entries are told with what they are.
TEST_F(WalkTreeTest, TellsOfTheFoldersItGivesUpOnInWalkOrderAndOfWhatItExcludes) {
  tree_.AddFile("a.txt");
  tree_.AddFile("locked-folder/x.txt");
  tree_.AddFile("cut-short/y.txt");
  tree_.AddFile("cut-short/z.txt");
  tree_.AddFile("gone-folder/w.txt");
  tree_.AddFile("later/v.txt");
  tree_.AddFile("logs/today.log");
  tree_.AddFile("old.txt");
  FakeFileSystem fake;
  using Call = FakeFileSystem::Call;
  fake.AddFault(
      {Call::kListFolder, "locked-folder", 1, FakeFileSystem::kAlways, FileStatus::kDenied});
  fake.AddFault({Call::kNextEntry, "cut-short", 2, FakeFileSystem::kAlways, FileStatus::kFailed});
  fake.AddFault(
      {Call::kListFolder, "gone-folder", 1, FakeFileSystem::kAlways, FileStatus::kMissing});

  // What the walk should tell, in the order the system lists each folder.
  std::vector<std::string> expected;
  const std::function<void(const std::filesystem::path&, const std::string&)> expect =
      [&](const std::filesystem::path& folder, const std::string& relative) {
        bool first = true;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          const std::string name = entry.path().filename().string();
          if (name == "logs" || name == "old.txt" || name == "gone-folder") continue;
          if (name == "locked-folder") {
            expected.push_back("unlisted locked-folder/ denied");
          } else if (entry.is_directory()) {
            expect(entry.path(), relative + name + "\\");
          } else if (relative == "cut-short\\") {
            if (first) expected.push_back("found " + relative + name);
            first = false;
          } else {
            expected.push_back("found " + relative + name);
          }
        }
        if (relative == "cut-short\\") expected.push_back("unlisted cut-short/ failed");
      };
  expect(tree_.Root(), "");

  std::vector<std::string> told;
  std::set<std::pair<std::string, EntryKind>> excluded;
  WalkNotes notes;
  notes.unlistedFolder = [&](const std::string& shownPath, FileStatus status) {
    told.push_back("unlisted " + shownPath +
                   (status == FileStatus::kDenied   ? " denied"
                    : status == FileStatus::kFailed ? " failed"
                                                    : " other"));
  };
  notes.excluded = [&](const std::string& relativePath, EntryKind kind) {
    excluded.emplace(relativePath, kind);
  };
  EXPECT_TRUE(WalkTree(
      fake, tree_.ApiPath(), {"logs", "old.txt"}, false,
      [&](std::string relativePath, std::uint64_t) {
        told.push_back("found " + relativePath);
        return true;
      },
      notes));
  EXPECT_EQ(told, expected);
  EXPECT_EQ(excluded, (std::set<std::pair<std::string, EntryKind>>{{"logs", EntryKind::kFolder},
                                                                   {"old.txt", EntryKind::kFile}}));
}

}  // namespace
