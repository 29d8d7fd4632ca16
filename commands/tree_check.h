// Comparing a tree with a manifest: each difference once, in report order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "commands/difference.h"
#include "format/manifest_format.h"
#include "pipeline/digest_pipeline.h"
#include "platform/file_system.h"

// Told a few times a second while files are digested, on a thread of its own: how many files
// of how many are done, and the bytes read of all their bytes.
using CheckProgress = std::function<void(std::size_t filesDone, std::size_t files,
                                         std::uint64_t bytesDone, std::uint64_t bytes)>;

// What a tree check found on disk: filesOnDisk = compared + new + unlisted + excluded.
struct TreeCounts {
  std::size_t filesOnDisk = 0;
  std::size_t compared = 0;  // listed files on disk: the same, changed or unreadable
  std::size_t fresh = 0;     // new
  std::size_t unlisted = 0;  // the files, and folders that cannot be read, each counted once
  std::size_t excluded = 0;  // files the exclusion file leaves out, those below its folders too
  // Of the unlisted: files that cannot be read whole, folders that cannot be read, and files
  // left out for their names or paths, by NameProblem.
  std::size_t cannotBeRead = 0;
  std::size_t foldersCannotBeRead = 0;
  std::array<std::size_t, kNameProblemKinds> leftOut{};
};

// Walks base as mftgen does (its exclusion file honoured, its manifest never counted, not even
// through another link to it), digests every file and reports, in manifest order, each listed
// file that is changed, missing (not on disk), unreadable (on disk, but not readable whole) or
// excluded (the exclusion file now leaves it out); then, in walk order, each readable file not
// listed (new); then, in walk order, each file mftgen leaves out although it is one (unlisted:
// it cannot be read whole, or its name or path cannot be carried; the path as a report shows
// it) and each folder it cannot read (unlisted, the path with a slash at the end). The files
// below an excluded folder are counted, not read, as a folder out of reach is listed: links to
// folders there are not followed. progress may be empty; otherwise the files are sized as they
// are listed, and it is told once more at the end. false in failed when the digesting failed
// (memory ran out), and then nothing is reported.
TreeCounts CheckTree(FileSystem& fileSystem, const std::string& base, const Manifest& manifest,
                     const DigestPlan& plan, const DifferenceSink& report,
                     const CheckProgress& progress, bool& failed);
