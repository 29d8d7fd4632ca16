// Waiting out a file-system call that has no descriptor, handle or memory for now.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/file_system.h"

// Calls call() until it gives anything but kTryAgain, sleeping a little longer between tries
// (up to 10 ms): descriptors come free as other threads close their files.
template <typename Call>
FileStatus RetryWhileBusy(Call call) {
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    const FileStatus status = call();
    if (status != FileStatus::kTryAgain) return status;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
}
