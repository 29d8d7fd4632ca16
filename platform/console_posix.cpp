// POSIX: standard streams are file descriptors 1 and 2; bytes go out raw.
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace {

int DescriptorOf(StandardStream stream) { return stream == StandardStream::kOutput ? 1 : 2; }

}  // namespace

bool WriteStandard(StandardStream stream, std::string_view text) {
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // A write may take only part of the text: if 4096 of 10000 bytes go out, at and left move on
    // and the next round offers the other 5904.
    const ssize_t put = write(DescriptorOf(stream), at, left);
    // A signal came before any byte was written, so the same bytes are offered again.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    left -= static_cast<std::size_t>(put);
  }
  return true;
}

bool IsTerminal(StandardStream stream) { return isatty(DescriptorOf(stream)) == 1; }
