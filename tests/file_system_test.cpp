// The system's FileSystem on real temporary trees: listing, reading, writing, and the sharing
// rule that keeps the manifest out.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "awkward_names.h"
#include "temp_tree.h"

namespace {

// Reads through the standard library rather than the FileSystem under test, so what was written is
// checked independently. Binary mode keeps line ends as they are. A file that cannot be opened
// also reads back as an empty string.
std::string ReadBack(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every test gets a fresh tree and a fresh file system. Paths handed to the FileSystem go through
// ApiPath, while direct work on the disk uses Root(), so a test can set up or check the tree
// without the code under test.
class SystemFileSystem : public ::testing::Test {
 protected:
  // Every entry of the folder at relative, by name.
  std::map<std::string, FolderEntry> List(const std::string& relative = "") {
    std::unique_ptr<FolderListing> listing;
    EXPECT_EQ(fileSystem_->ListFolder(tree_.ApiPath(relative), true, listing), FileStatus::kOk);
    std::map<std::string, FolderEntry> entries;
    // EXPECT_EQ lets the helper run on after a failure, so a listing that was never made has to be
    // caught before Next is called on it.
    if (listing == nullptr) return entries;
    FolderEntry entry;
    while (listing->Next(entry)) entries[entry.name] = entry;
    // Next gives false when it has no further entry, which alone does not tell a finished listing
    // from one that broke off. The status asked for after the loop does.
    EXPECT_EQ(listing->Status(), FileStatus::kOk);
    return entries;
  }

  // Asks for the size, reads once into a buffer of that size and cuts it to the count that
  // arrived. A short read therefore comes back as a shorter string, and the '?' filling shows any
  // byte counted but not written.
  std::string ReadWhole(const std::string& relative) {
    std::unique_ptr<ReadableFile> file;
    EXPECT_EQ(fileSystem_->OpenForReading(tree_.ApiPath(relative), file), FileStatus::kOk);
    std::uint64_t size = 0;
    if (file == nullptr || file->Size(size) != FileStatus::kOk) return "";
    std::string bytes(size, '?');
    std::uint32_t got = 0;
    // One call has to fill the whole buffer, however large: there is no loop here to collect the
    // rest. The count is 32 bits wide, so this helper suits files below 4 GiB.
    EXPECT_EQ(file->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), got),
              FileStatus::kOk);
    bytes.resize(got);
    return bytes;
  }

  // The opened file is closed again when this returns, so one check does not hold a file open
  // during the next.
  FileStatus OpenStatus(const std::string& relative) {
    std::unique_ptr<ReadableFile> file;
    return fileSystem_->OpenForReading(tree_.ApiPath(relative), file);
  }

  TempTree tree_;
  // Declared after tree_, so it is destroyed first, while the tree object still exists.
  const std::unique_ptr<FileSystem> fileSystem_ = MakeSystemFileSystem();
};

TEST_F(SystemFileSystem, ListsEveryEntryWithItsKindAndAFilesSize) {
  for (const char* name : {"plain", "no_extension", ".hidden", "a.b.c", "with space"})
    tree_.AddFile(name, "12345");
  tree_.AddDirectory("folder.d");
  const auto entries = List();
  // Five files and one folder. Entries for "." and ".." would make it eight, so this also shows
  // that they are left out.
  ASSERT_EQ(entries.size(), 6u);
  for (const auto& [name, entry] : entries) {
    EXPECT_EQ(entry.kind, name == "folder.d" ? EntryKind::kFolder : EntryKind::kFile) << name;
    // A size is checked for files alone; what a folder's entry holds there is left open.
    if (entry.kind == EntryKind::kFile) {
      EXPECT_EQ(entry.size, 5u) << name;
    }
    EXPECT_TRUE(entry.carriable) << name;
  }
}

// Each awkward name is made on disk as onDisk, once as a folder and once as a file, and then
// looked up as shown, the form in which a listing gives it.
TEST_F(SystemFileSystem, NamesTheManifestCannotCarryAreShownAndListedOutOfReach) {
  for (const AwkwardName& awkward : AwkwardNames()) {
    std::filesystem::create_directories(tree_.Root() / "folders" / awkward.onDisk);
    std::ofstream(tree_.Root() / "folders" / awkward.onDisk / "inner.txt") << "123";
    std::filesystem::create_directories(tree_.Root() / "files");
    std::ofstream(tree_.Root() / "files" / awkward.onDisk) << "12";
  }
  const auto folders = List("folders");
  const auto files = List("files");
  for (const AwkwardName& awkward : AwkwardNames()) {
    for (const auto* entries : {&folders, &files}) {
      const auto found = entries->find(awkward.shown);
      ASSERT_NE(found, entries->end()) << awkward.shown;
      EXPECT_FALSE(found->second.carriable) << awkward.shown;
      EXPECT_EQ(found->second.problem, awkward.problem) << awkward.shown;
      // Comparing the pointers tells which of the two listings this entry came from, and so which
      // kind it must have.
      EXPECT_EQ(found->second.kind, entries == &files ? EntryKind::kFile : EntryKind::kFolder);
    }
    std::unique_ptr<FolderListing> listing;
    // The folder is given by its shown name, in a list apart from the path of the ordinary folder
    // above it. Finding inner.txt proves that the shown name led back to the right folder on disk.
    ASSERT_EQ(fileSystem_->ListOutOfReach(tree_.ApiPath("folders"), {awkward.shown}, listing),
              FileStatus::kOk)
        << awkward.shown;
    FolderEntry entry;
    ASSERT_TRUE(listing->Next(entry)) << awkward.shown;
    EXPECT_EQ(entry.name, "inner.txt");
    EXPECT_EQ(entry.kind, EntryKind::kFile);
    EXPECT_FALSE(listing->Next(entry)) << "one entry below " << awkward.shown;
  }
  // The map keeps one entry for each name, so equal counts show that no two awkward names are
  // shown alike and that nothing else was listed.
  EXPECT_EQ(folders.size(), AwkwardNames().size());
  EXPECT_EQ(files.size(), AwkwardNames().size());
}

TEST_F(SystemFileSystem, AFolderThatCannotBeListedSaysWhy) {
  tree_.AddFile("file");
  std::unique_ptr<FolderListing> listing;
  EXPECT_EQ(fileSystem_->ListFolder(tree_.ApiPath("missing"), false, listing),
            FileStatus::kMissing);
  // Only success is ruled out here; which failure a file gives is left open.
  EXPECT_NE(fileSystem_->ListFolder(tree_.ApiPath("file"), false, listing), FileStatus::kOk);
}

TEST_F(SystemFileSystem, ReadsAWholeFileOfItsSize) {
  // The length is given because the content holds a zero byte, which would otherwise end the
  // string after 8 bytes. The \r\n and \x1a are bytes that a text-mode read on Windows would
  // change or stop at.
  const std::string content("line\r\n\x01\x1a\0end", 12);
  tree_.AddFile("data.bin", content);
  EXPECT_EQ(ReadWhole("data.bin"), content);
}

// More than one bounded read: every byte arrives, in order.
TEST_F(SystemFileSystem, ReadsAFileLargerThanOneReadCall) {
  std::string content(40 * 1024 * 1024 + 5, '\0');
  // The value goes up by one about every 585 bytes (4096 / 7) and wraps round in a char, so
  // neighbouring stretches of the file differ.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 / 4096);
  tree_.AddFile("large.bin", content);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 40 MiB strings on a failure.
  EXPECT_TRUE(ReadWhole("large.bin") == content);
}

// Opened at a folder held, a file is not looked at before it is read (POSIX): a folder that
// has taken its place since the listing fails the open or the first read, never reads as a file.
TEST_F(SystemFileSystem, AFolderOpenedAtItsFolderAsAFileGivesNoBytes) {
  tree_.AddFile("folder/inside", "inside");
  std::unique_ptr<FolderListing> listing;
  ASSERT_EQ(
      fileSystem_->ListFolderAt(nullptr, tree_.ApiPath(), Links::kDoNotFollow, false, listing),
      FileStatus::kOk);
  std::unique_ptr<Folder> base;
  ASSERT_EQ(listing->Keep(base), FileStatus::kOk);
  std::unique_ptr<ReadableFile> file;
  FileStatus status = fileSystem_->OpenForReadingAt(*base, "folder", file);
  // Either step may be the one that refuses. If the open succeeds, the read's status takes its
  // place, and the checks below hold for whichever answered last.
  if (status == FileStatus::kOk) {
    char bytes[8];
    std::uint32_t got = 0;
    status = file->Read(bytes, sizeof bytes, got);
  }
  EXPECT_NE(status, FileStatus::kOk);
  EXPECT_NE(status, FileStatus::kTryAgain);
}

TEST_F(SystemFileSystem, ReadsStopAtTheEndOfTheFile) {
  tree_.AddFile("short", "abcde");
  std::unique_ptr<ReadableFile> file;
  ASSERT_EQ(fileSystem_->OpenForReading(tree_.ApiPath("short"), file), FileStatus::kOk);
  char buffer[8];
  std::uint32_t got = 0;
  ASSERT_EQ(file->Read(buffer, 3, got), FileStatus::kOk);
  EXPECT_EQ(std::string(buffer, got), "abc");
  // Eight bytes are asked for and two are left, so the read gives "de". The next one gives kOk
  // with a count of 0: the end of the file is told by the count, not by an error.
  ASSERT_EQ(file->Read(buffer, sizeof buffer, got), FileStatus::kOk);
  EXPECT_EQ(std::string(buffer, got), "de");
  ASSERT_EQ(file->Read(buffer, sizeof buffer, got), FileStatus::kOk);
  EXPECT_EQ(got, 0u);
}

TEST_F(SystemFileSystem, OpensOnlyExistingRegularFilesForReading) {
  tree_.AddDirectory("folder");
  EXPECT_EQ(OpenStatus("missing"), FileStatus::kMissing);
  EXPECT_EQ(OpenStatus("folder/missing"), FileStatus::kMissing);
  EXPECT_NE(OpenStatus("folder"), FileStatus::kOk);
  // Trying again would not turn a folder into a file, so the status must not invite it.
  EXPECT_NE(OpenStatus("folder"), FileStatus::kTryAgain);
}

TEST_F(SystemFileSystem, CreatingForWritingCreatesOrEmptiesTheFile) {
  // The old content is longer than "fresh", so a tail left over from it would show in ReadBack.
  tree_.AddFile("old", "a much longer old content");
  for (const char* name : {"old", "new"}) {
    std::unique_ptr<WritableFile> file;
    ASSERT_EQ(fileSystem_->CreateForWriting(tree_.ApiPath(name), file), FileStatus::kOk) << name;
    ASSERT_TRUE(file->Write("fresh", 5));
    ASSERT_TRUE(file->Close());
    EXPECT_EQ(ReadBack(tree_.Root() / name), "fresh") << name;
  }
}

TEST_F(SystemFileSystem, AFileHeldOpenForWritingCannotBeOpenedForReadingByAnyName) {
  std::unique_ptr<WritableFile> writer;
  ASSERT_EQ(fileSystem_->CreateForWriting(tree_.ApiPath("held"), writer), FileStatus::kOk);
  // A hard link is a second name for the same file, so a check that merely compared paths would
  // let "second-link" through.
  std::filesystem::create_hard_link(tree_.Root() / "held", tree_.Root() / "second-link");

  EXPECT_EQ(OpenStatus("held"), FileStatus::kDenied);
  EXPECT_EQ(OpenStatus("second-link"), FileStatus::kDenied);

  ASSERT_TRUE(writer->Close());
  EXPECT_EQ(OpenStatus("held"), FileStatus::kOk);
  EXPECT_EQ(OpenStatus("second-link"), FileStatus::kOk);
}

// Opened at a folder held, a file is not looked at first (POSIX): the folder's listing tells
// the files this process writes instead, by whatever name, so that none is read there either.
TEST_F(SystemFileSystem, AFileHeldOpenForWritingIsNotReadAtAFolderHeldByAnyName) {
  tree_.AddFile("before", "b");
  std::unique_ptr<WritableFile> writer;
  ASSERT_EQ(fileSystem_->CreateForWriting(tree_.ApiPath("held"), writer), FileStatus::kOk);
  std::filesystem::create_hard_link(tree_.Root() / "held", tree_.Root() / "second-link");
  std::error_code error;
  // With an error code the call does not throw where symbolic links cannot be made; the test then
  // runs without this name.
  std::filesystem::create_symlink("held", tree_.Root() / "soft-link", error);
  tree_.AddFile("after", "a");
  std::unique_ptr<FolderListing> listing;
  ASSERT_EQ(
      fileSystem_->ListFolderAt(nullptr, tree_.ApiPath(), Links::kDoNotFollow, false, listing),
      FileStatus::kOk);
  std::unique_ptr<Folder> base;
  // The listing stays in use after Keep: the loop goes on taking entries from it while opening
  // files at the folder it gave.
  ASSERT_EQ(listing->Keep(base), FileStatus::kOk);
  std::size_t files = 0;
  for (FolderEntry entry; listing->Next(entry);) {
    // How the soft link is listed is left open. If it comes as a file, opening it must be refused
    // like the other names of the held file.
    if (entry.kind != EntryKind::kFile) continue;
    ++files;
    std::unique_ptr<ReadableFile> file;
    const FileStatus opened = fileSystem_->OpenForReadingAt(*base, entry.name.c_str(), file);
    if (entry.name == "before" || entry.name == "after") {
      EXPECT_EQ(opened, FileStatus::kOk) << entry.name;
    } else {
      EXPECT_EQ(opened, FileStatus::kDenied) << entry.name;
    }
  }
  // "before" and "after" make two. Without this check, a listing that gave no files would pass
  // with nothing tested.
  EXPECT_GE(files, 2u) << "the other files are listed as files";
}

// As a text stream opens a settings file that an editor holds open.
TEST_F(SystemFileSystem, ASharedReadOpensAFileHeldOpenForWriting) {
  std::unique_ptr<WritableFile> writer;
  ASSERT_EQ(fileSystem_->CreateForWriting(tree_.ApiPath("held"), writer), FileStatus::kOk);
  ASSERT_TRUE(writer->Write("entry\n", 6));
  std::unique_ptr<ReadableFile> reader;
  ASSERT_EQ(fileSystem_->OpenForReadingShared(tree_.ApiPath("held"), reader), FileStatus::kOk);
  char buffer[6];
  std::uint32_t got = 0;
  // The writer has not been closed, so its six bytes must reach other readers as soon as Write has
  // returned.
  ASSERT_EQ(reader->Read(buffer, 6, got), FileStatus::kOk);
  EXPECT_EQ(std::string(buffer, got), "entry\n");
}

TEST_F(SystemFileSystem, ReadersShareAFileWithOtherReaders) {
  tree_.AddFile("shared", "x");
  std::unique_ptr<ReadableFile> first;
  std::unique_ptr<ReadableFile> second;
  ASSERT_EQ(fileSystem_->OpenForReading(tree_.ApiPath("shared"), first), FileStatus::kOk);
  // The first reader is still open at this point, which is what makes the second open a test of
  // sharing.
  EXPECT_EQ(fileSystem_->OpenForReading(tree_.ApiPath("shared"), second), FileStatus::kOk);
}

// One caller of CreateForWriting writes a file at a time: a second waits until the first has
// closed it, and only then empties it. Other programs still read and write the file meanwhile;
// closing cuts it to what its writer wrote.
TEST_F(SystemFileSystem, AFileIsWrittenByOneWriterAtATimeWhileOthersReadAndWriteIt) {
  const std::string path = tree_.ApiPath("written");
  std::unique_ptr<WritableFile> first;
  ASSERT_EQ(fileSystem_->CreateForWriting(path, first), FileStatus::kOk);
  ASSERT_TRUE(first->Write("first\n", 6));
  std::ofstream(tree_.Root() / "written", std::ios::binary | std::ios::app) << "another's";
  EXPECT_EQ(ReadBack(tree_.Root() / "written"), "first\nanother's");

  std::atomic<bool> secondHasIt{false};
  std::thread second([&] {
    std::unique_ptr<WritableFile> file;
    // Waits here until the main thread closes the first writer; the flag is set only after that.
    ASSERT_EQ(fileSystem_->CreateForWriting(path, file), FileStatus::kOk);
    secondHasIt = true;
    EXPECT_EQ(ReadBack(tree_.Root() / "written"), "");
    EXPECT_TRUE(file->Write("second\n", 7));
    // Adds 12 bytes after the 7 written through the file. Close has to cut the file back to those
    // 7.
    std::ofstream(tree_.Root() / "written", std::ios::binary | std::ios::app) << "past its end";
    EXPECT_TRUE(file->Close());
  });
  // Were the second not kept waiting, it would have emptied the file long before.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(secondHasIt);
  // The content is unchanged, so the waiting call has not emptied the file ahead of its turn
  // either.
  EXPECT_EQ(ReadBack(tree_.Root() / "written"), "first\nanother's");
  ASSERT_TRUE(first->Close());
  second.join();
  EXPECT_EQ(ReadBack(tree_.Root() / "written"), "second\n");
}

// A folder is listed as what it is when opened: with links not followed, a link to a folder
// is told apart (where links can be made), and a file is no folder. A listing tells the
// identity of the folder it opened and keeps it, and files in it open there.
TEST_F(SystemFileSystem, AFolderIsListedAndHeldAsWhatItIsWhenOpened) {
  tree_.AddFile("folder/inside", "inside");
  tree_.AddFile("file", "a file");
  std::unique_ptr<FolderListing> listing;
  EXPECT_EQ(fileSystem_->ListFolderAt(nullptr, tree_.ApiPath("file"), Links::kDoNotFollow, false,
                                      listing),
            FileStatus::kMissing);
  std::error_code error;
  std::filesystem::create_directory_symlink(tree_.Root() / "folder", tree_.Root() / "link", error);
  // Where no link could be made, both link checks are skipped and the rest of the test still runs.
  if (!error && std::filesystem::is_symlink(tree_.Root() / "link")) {
    EXPECT_EQ(fileSystem_->ListFolderAt(nullptr, tree_.ApiPath("link"), Links::kDoNotFollow, false,
                                        listing),
              FileStatus::kLink);
    EXPECT_EQ(
        fileSystem_->ListFolderAt(nullptr, tree_.ApiPath("link"), Links::kFollow, false, listing),
        FileStatus::kOk);
  }
  ASSERT_EQ(
      fileSystem_->ListFolderAt(nullptr, tree_.ApiPath(), Links::kDoNotFollow, false, listing),
      FileStatus::kOk);
  std::unique_ptr<Folder> base;
  ASSERT_EQ(listing->Keep(base), FileStatus::kOk);
  // The listing goes before its folder is used, which shows that the kept folder stands on its
  // own. The same is done below before "inside" is opened.
  listing.reset();
  ASSERT_EQ(fileSystem_->ListFolderAt(base.get(), "folder", Links::kDoNotFollow, false, listing),
            FileStatus::kOk);
  FileIdentity told, asked;
  ASSERT_EQ(fileSystem_->IdentityOf(tree_.ApiPath("folder"), asked), FileStatus::kOk);
  // A listing may have no identity to tell. Where it has one, it must equal what IdentityOf gives
  // for the same folder by path.
  if (listing->Identity(told)) {
    EXPECT_TRUE(told == asked);
  }
  FolderEntry entry;
  ASSERT_TRUE(listing->Next(entry));
  EXPECT_EQ(entry.name, "inside");
  std::unique_ptr<Folder> folder;
  ASSERT_EQ(listing->Keep(folder), FileStatus::kOk);
  listing.reset();
  std::unique_ptr<ReadableFile> file;
  ASSERT_EQ(fileSystem_->OpenForReadingAt(*folder, "inside", file), FileStatus::kOk);
  char bytes[6];
  std::uint32_t got = 0;
  ASSERT_EQ(file->Read(bytes, 6, got), FileStatus::kOk);
  EXPECT_EQ(std::string(bytes, got), "inside");
}

TEST_F(SystemFileSystem, IdentitiesTellFoldersApartAndFollowHardLinks) {
  tree_.AddDirectory("one");
  tree_.AddDirectory("two");
  tree_.AddFile("file");
  std::filesystem::create_hard_link(tree_.Root() / "file", tree_.Root() / "same");
  FileIdentity one, two, file, same;
  ASSERT_EQ(fileSystem_->IdentityOf(tree_.ApiPath("one"), one), FileStatus::kOk);
  ASSERT_EQ(fileSystem_->IdentityOf(tree_.ApiPath("two"), two), FileStatus::kOk);
  ASSERT_EQ(fileSystem_->IdentityOf(tree_.ApiPath("file"), file), FileStatus::kOk);
  ASSERT_EQ(fileSystem_->IdentityOf(tree_.ApiPath("same"), same), FileStatus::kOk);
  EXPECT_FALSE(one == two);
  EXPECT_TRUE(file == same);
  // The identity in one has already been compared, so the variable can serve again for a call that
  // is to fail.
  EXPECT_EQ(fileSystem_->IdentityOf(tree_.ApiPath("missing"), one), FileStatus::kMissing);
}

}  // namespace
