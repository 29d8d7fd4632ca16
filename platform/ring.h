// Opening and first reads of many files at once for one thread, through a queue the kernel
// serves (Linux's io_uring), where the build and the system have one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// One file of a batch: the file called name in the folder held open as folder, opened with
// flags and read from its start into buffer.
struct RingRead {
  int folder = -1;
  const char* name = nullptr;
  int flags = 0;
  void* buffer = nullptr;
  std::uint32_t capacity = 0;
  // The bytes read; or, negative, the error of the call that failed (-errno), not the
  // cancellation of the read after a failed open; -ECANCELED where the batch waited too long.
  int result = 0;
  bool openFailed = false;  // the error is the open's
  // Where the read filled the buffer, the file as a descriptor of the process's own (close on
  // exec), at its start; -1 otherwise, the file closed.
  int fd = -1;
};

class OpenReadRing {
 public:
  // A ring for batches of up to most files; null where the system gives none fit for it (no
  // io_uring, or it is refused, or it lacks a call this needs).
  static std::unique_ptr<OpenReadRing> Make(unsigned most);

  virtual ~OpenReadRing() = default;
  // Opens and reads each of files (at most most), together. False where the ring itself failed
  // on the way: then no result is to be trusted, and the ring is not to be used again.
  virtual bool Run(RingRead* files, std::size_t count) = 0;
};
