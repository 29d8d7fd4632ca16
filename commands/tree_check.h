// Comparing a tree, or a second manifest, with a manifest: each difference once, in report order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "format/manifest_format.h"
#include "platform/file_system.h"
#include "pipeline/digest_pipeline.h"

enum class Difference { kChanged, kMissing, kNew, kAdded, kRemoved };

// The word a report line starts with: "changed", "missing", "new", "added", "removed".
const char* WordFor(Difference difference);

// Receives each difference with the path as a manifest writes it.
using DifferenceSink = std::function<void(Difference difference, const std::string& path)>;

// Told a few times a second while files are digested, on a thread of its own: how many files
// of how many are done, and the bytes read of all their bytes.
using CheckProgress = std::function<void(std::size_t filesDone, std::size_t files,
                                         std::uint64_t bytesDone, std::uint64_t bytes)>;

// Walks base as mftgen does (its exclusion file honoured, its manifest never counted), digests
// every file and reports, in manifest order, each listed file that is changed or missing (not
// on disk, or not readable whole), then, in walk order, each readable file not listed. progress
// may be empty; otherwise the files are sized as they are listed, and it is told once more at the
// end. Returns how many files were checked; false in failed when the digesting failed (memory
// ran out), and then nothing is reported.
std::size_t CheckTree(FileSystem& fileSystem, const std::string& base, const Manifest& manifest, const DigestPlan& plan,
                      const DifferenceSink& report, const CheckProgress& progress, bool& failed);

// Reports, in newer's order, each path added or changed since older, then, in older's order,
// each removed.
void DiffManifests(const Manifest& older, const Manifest& newer, const DifferenceSink& report);
