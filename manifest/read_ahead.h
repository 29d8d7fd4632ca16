// Reading a large file ahead on a helper thread while the calling thread digests it: copying
// a file out of the system's cache costs about as much as hashing it, so the two overlap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "manifest/file_digest.h"

// Told of every read: how many bytes came and how long it took.
using ReadObserver = std::function<void(std::uint32_t count, std::chrono::steady_clock::duration)>;

// Writes the MD5 digest of the bytes reader has left into digest, as DigestRest does. buffer
// (size bytes) is cut into a few slots that the helper fills while the digest takes them in
// turn. False when a read fails or stop was set; without a helper thread the file is read and
// digested in turn.
bool DigestReadingAhead(PieceReader& reader, unsigned char* buffer, std::uint32_t size,
                        char* digest, const std::atomic<bool>& stop, const ReadObserver& observer);
