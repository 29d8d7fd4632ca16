// The digests of a file list: many files read at once, each digested on the thread that read
// it, handed back in list order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "digest/md5_kernels.h"
#include "pipeline/file_list.h"
#include "platform/file_system.h"
#include "read/large_file_gate.h"

// How the digests of a run are computed. The threads are max(cores, readsInFlight), at most 64
// and at most one per file; with one, the calling thread digests file by file. Each thread
// digests as many files at once as the kernels have lanes.
struct DigestPlan {
  unsigned cores;            // threads that hash at once: the CPUs the process may run on
  unsigned readsInFlight;    // threads reading at once, to keep the storage busy
  std::size_t memoryBudget;  // most bytes read and not yet digested, at any one time
  SeekMode seeks = SeekMode::kDetect;
  const Md5Kernels* kernels = nullptr;  // those chosen for the CPU when not given
};

// As many cores as the process may run on (its CPU affinity), 16 reads in flight, a budget of
// 256 MiB of the 32-bit build's address space, 1 GiB on 64-bit builds.
DigestPlan DefaultDigestPlan();

// What a pipeline held, for tests and benchmarks.
struct DigestStats {
  std::size_t threads = 0;           // digest threads started; 0 when digested in turn
  std::size_t bytesHeld = 0;         // file data held at once, all threads together
  std::size_t mostBytesPerFile = 0;  // the most of one file held at once
  std::size_t mostLargeAtOnce = 0;   // large files read at once, from first read to close
  std::size_t mostInOneThread = 0;   // files one thread digested at once, in its lanes
  std::size_t unreadable = 0;        // left out though opened: a read failed, or kept changing
};

// Receives, in list order and on the calling thread, the index and hex digest of each file
// that could be read whole; false stops the digesting.
using DigestSink = std::function<bool(std::size_t index, const char* digest)>;
// Told on the calling thread whenever the next digest is not there yet, and at the end: the
// time to write out what the sink was given. False stops the digesting.
using DigestPause = std::function<bool()>;

// Digests base\files[i] for each i; a file that is missing, denied, not a regular file, or
// cannot be read for its whole size is left out; stats counts those of them whose reads failed
// or that changed on every try (unreadable), which leave the list short of the tree. A file that
// cannot be opened for want of descriptors or memory is opened again once some are free, never left
// out. Files are taken in list order, several at once, as soon as the list has them: it may still
// be growing, and the digesting ends once it is closed and done. Files the list knows to be large
// are started first, the largest first, each on a thread of its own, while the other threads go on
// in list order. Entries are released as their digests are handed on. No more files are held open
// at once than the file system allows. False when the sink or pause returned false or the digesting
// failed (memory ran out, a thread failed); nothing is handed on after that, and the list is
// abandoned, so that whoever fills it stops too. bytesRead, if given, counts the bytes read as they
// come, for a progress display.
bool DigestFiles(FileSystem& fileSystem, const std::string& base, FileList& files,
                 const DigestPlan& plan, const DigestSink& sink, const DigestPause& pause,
                 DigestStats* stats = nullptr, std::atomic<std::uint64_t>* bytesRead = nullptr);

// The same for a complete list.
bool DigestFiles(FileSystem& fileSystem, const std::string& base,
                 const std::vector<std::string>& files, const DigestPlan& plan,
                 const DigestSink& sink, DigestStats* stats = nullptr,
                 std::atomic<std::uint64_t>* bytesRead = nullptr);
