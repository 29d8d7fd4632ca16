// The digest of one file's bytes: read whole into one buffer, or in pieces where that cannot be.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Hands out a buffer of size bytes, or nullptr when there is no room for one.
using BufferAllocator = std::function<std::unique_ptr<unsigned char[]>(std::size_t size)>;

// The run's allocator: operator new, reporting a failure as nullptr rather than throwing.
std::unique_ptr<unsigned char[]> AllocateBuffer(std::size_t size);

// Writes the MD5 digest of the file's bytes as hex into digest (kMd5HexLength + 1 bytes).
// False when the file cannot be opened (held open for writing elsewhere, vanished), sized, or
// read for as many bytes as its size had when opened; a file that grew since is digested up
// to that size. At most one buffer exists at a time.
bool DigestFile(const std::string& name, char* digest,
                const BufferAllocator& allocate = AllocateBuffer);
