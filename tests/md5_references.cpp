// Digests of the reference pattern's prefixes, made with coreutils md5sum and checked with
// Python's hashlib.
#include "md5_references.h"

#include <gtest/gtest.h>

// Builds the test pattern and holds the digests expected of its prefixes: a dense table indexed by
// length, and a sparse one that ReferenceMd5 searches only for lengths past the dense one's end.
std::string ReferencePattern(std::size_t length) {
  std::string pattern(length, '\0');
  // 31 is odd, so 256 successive bytes all differ: i = 8 gives 255, i = 9 gives 286, kept as 30.
  for (std::size_t i = 0; i < length; ++i) pattern[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return pattern;
}

const std::vector<std::string>& ShortMd5References() {
  // Built on first call, so another file's namespace-scope reference can bind to it during static
  // initialization. Entry n must be the digest of n bytes.
  static const std::vector<std::string> references = {
#include "md5_reference.inc"
  };
  return references;
}

const std::vector<LongMd5Reference>& LongMd5References() {
  // Keep the longest last: tests size their pattern by back().length.
  static const std::vector<LongMd5Reference> references = {
      {4095, "374a73c9e9e475a75a620dd3b0819034"},    {4096, "88c3b31b216d705c77b752990f1b55f5"},
      {4097, "90af61113bbfa322fccc11b4c75f4808"},    {8192, "4448bc4b5b98051a0a8f767b1d69ebcb"},
      {65535, "457c4b265a54d8d085df00039cbc4b02"},   {65536, "f19c01fa0371e3c9070b45a85c696c48"},
      {65537, "4a350bec80793ccdb466fb6d631ff062"},   {65591, "80d643f0fc23ba80d4a336a7e8641728"},
      {100000, "7354f16d06a013232daa23cfa7a092df"},  {131071, "299a068b8acadbf8be773ef1876c1d9b"},
      {131072, "c333c7a1bf9a19d9ace0f6ee9e5ff86d"},  {131073, "7ada848f3851987e738caf559845054f"},
      {1048575, "613cf4a6423d3533cfc8a8f03e52e2d6"}, {1048576, "3f2c8bd9cfde6550fdff4b36617c3261"},
      {1048577, "b68260e9a33f6d74165da80734481246"}, {3145745, "c12b62456eb70165bf9d4e4581aa59de"},
  };
  return references;
}

std::string ReferenceMd5(std::size_t length) {
  if (length < ShortMd5References().size()) return ShortMd5References()[length];
  for (const LongMd5Reference& reference : LongMd5References())
    if (reference.length == length) return reference.digest;
  // Records the failure without ending the test, so a value must still be returned.
  ADD_FAILURE() << "no reference digest of " << length << " bytes";
  return "";
}
