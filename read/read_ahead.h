// Reading a large file ahead on a helper thread while the calling thread digests it: copying
// a file out of the system's cache costs about as much as hashing it, so the two overlap.
#pragma once

#include <atomic>
#include <cstdint>

#include "read/file_digest.h"

// Goes on with stream over the bytes reader has left and writes the digest into digest, as
// DigestRest does. buffer (size bytes) is cut into a few slots that the helper fills while the
// digest takes them in turn; observer is told of each read. False when a read fails or stop was
// set; without a helper thread the file is read and digested in turn.
bool DigestReadingAhead(PieceReader& reader, Md5Stream& stream, unsigned char* buffer,
                        std::uint32_t size, char* digest, const std::atomic<bool>& stop,
                        const ReadObserver& observer);
