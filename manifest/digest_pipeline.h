// The digests of a file list: read one file at a time in list order, digested on worker
// threads, handed back in list order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// How the digests of a run are computed.
struct DigestPlan {
  unsigned workers;          // digest threads; 1 digests on the calling thread, file by file
  std::size_t memoryBudget;  // most bytes read and not yet digested, at any one time
};

// One worker per hardware thread, at most 64; a budget of 256 MiB of the 32-bit build's
// address space, 1 GiB on 64-bit builds.
DigestPlan DefaultDigestPlan();

// Receives, in list order and on the calling thread, the index and hex digest of each file
// that could be read whole; false stops the digesting.
using DigestSink = std::function<bool(std::size_t index, const char* digest)>;

// Digests base\files[i] for each i. At most one file is open for reading at a time, and the
// files are read in list order; a file that cannot be opened or read for its whole size is left
// out. False when the sink returned false; nothing is handed on after that.
bool DigestFiles(const std::string& base, const std::vector<std::string>& files,
                 const DigestPlan& plan, const DigestSink& sink);
