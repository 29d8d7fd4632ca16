// Comparing a tree, or a second manifest, with a manifest: each difference once, in report order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "format/manifest_format.h"
#include "pipeline/digest_pipeline.h"
#include "platform/file_system.h"

enum class Difference { kChanged, kMissing, kNew, kExcluded, kUnlisted, kAdded, kRemoved };
constexpr std::size_t kDifferenceKinds = 7;

// The word a report line starts with: "changed", "missing", "new", "excluded", "unlisted",
// "added", "removed".
const char* WordFor(Difference difference);

// Receives each difference with the path as a manifest writes it.
using DifferenceSink = std::function<void(Difference difference, const std::string& path)>;

// Told a few times a second while files are digested, on a thread of its own: how many files
// of how many are done, and the bytes read of all their bytes.
using CheckProgress = std::function<void(std::size_t filesDone, std::size_t files,
                                         std::uint64_t bytesDone, std::uint64_t bytes)>;

// What a tree check found on disk.
struct TreeCounts {
  std::size_t filesOnDisk = 0;  // the files that can be listed and those unlisted
  std::size_t unreadable = 0;   // unlisted, as they cannot be read whole
  // unlisted for their names or paths, by NameProblem
  std::array<std::size_t, kNameProblemKinds> leftOut{};
};

// Walks base as mftgen does (its exclusion file honoured, its manifest never counted, not even
// through another link to it), digests every file and reports, in manifest order, each listed
// file that is changed, missing (not on disk, or not readable whole) or excluded (the exclusion
// file now leaves it out); then, in walk order, each readable file not listed (new); then, in
// walk order, each file mftgen leaves out although it is one (unlisted: it cannot be read
// whole, or its name or path cannot be carried; the path as a report shows it). progress may be
// empty; otherwise the files are sized as they are listed, and it is told once more at the
// end. false in failed when the digesting failed (memory ran out), and then nothing is
// reported.
TreeCounts CheckTree(FileSystem& fileSystem, const std::string& base, const Manifest& manifest,
                     const DigestPlan& plan, const DifferenceSink& report,
                     const CheckProgress& progress, bool& failed);

// Reports, in newer's order, each path added or changed since older, then, in older's order,
// each removed.
void DiffManifests(const Manifest& older, const Manifest& newer, const DifferenceSink& report);
