// ReorderingFileSystem: another file system whose listings come in another order, to show that
// what the tool finds does not depend on the order a system lists a folder in.
#pragma once

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

class ReorderingFileSystem : public FileSystem {
 public:
  enum class Order { kAsListed, kReversed, kShuffled };

  // kShuffled shuffles each listing anew, from a generator seeded with seed.
  ReorderingFileSystem(FileSystem& inner, Order order, unsigned seed = 0)
      : inner_(inner), order_(order), random_(seed) {}

  // Lists the whole folder first; a listing that fails part way fails the call with its status,
  // so that kTryAgain is asked again as a whole.
  FileStatus ListFolder(const std::string& path, bool withSizes,
                        std::unique_ptr<FolderListing>& listing) override {
    std::unique_ptr<FolderListing> inner;
    const FileStatus status = inner_.ListFolder(path, withSizes, inner);
    if (status != FileStatus::kOk) return status;
    std::vector<FolderEntry> entries;
    for (FolderEntry entry; inner->Next(entry);) entries.push_back(entry);
    if (inner->Status() != FileStatus::kOk) return inner->Status();
    if (order_ == Order::kReversed) std::reverse(entries.begin(), entries.end());
    if (order_ == Order::kShuffled) std::shuffle(entries.begin(), entries.end(), random_);
    listing = std::make_unique<Listing>(std::move(entries));
    return FileStatus::kOk;
  }

  FileStatus ListOutOfReach(const std::string& path, const std::vector<std::string>& names,
                            std::unique_ptr<FolderListing>& listing) override {
    return inner_.ListOutOfReach(path, names, listing);
  }

  FileStatus OpenForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) override {
    return inner_.OpenForReading(path, file);
  }
  FileStatus OpenForReadingShared(const std::string& path,
                                  std::unique_ptr<ReadableFile>& file) override {
    return inner_.OpenForReadingShared(path, file);
  }
  FileStatus CreateForWriting(const std::string& path,
                              std::unique_ptr<WritableFile>& file) override {
    return inner_.CreateForWriting(path, file);
  }
  FileStatus IdentityOf(const std::string& path, FileIdentity& identity) override {
    return inner_.IdentityOf(path, identity);
  }
  FileStatus IndexOf(const std::string& path, std::uint64_t& index) override {
    return inner_.IndexOf(path, index);
  }
  bool ListsMountsAsFolders() const override { return inner_.ListsMountsAsFolders(); }
  bool DeviceSeeks(const std::string& path) override { return inner_.DeviceSeeks(path); }
  std::size_t OpenFileAllowance() const override { return inner_.OpenFileAllowance(); }

 private:
  class Listing : public FolderListing {
   public:
    explicit Listing(std::vector<FolderEntry> entries) : entries_(std::move(entries)) {}
    bool Next(FolderEntry& entry) override {
      if (next_ == entries_.size()) return false;
      entry = entries_[next_++];
      return true;
    }
    FileStatus Status() const override { return FileStatus::kOk; }

   private:
    std::vector<FolderEntry> entries_;
    std::size_t next_ = 0;
  };

  FileSystem& inner_;
  const Order order_;
  std::mt19937 random_;
};
