// MD5 against RFC 1321's test suite and an independent reference for every length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest/md5.h"

namespace {

std::string Md5Of(const std::string& bytes) {
  char text[kMd5HexLength + 1];
  Md5Hex(bytes.data(), static_cast<std::uint32_t>(bytes.size()), text);
  return text;
}

TEST(Md5, MatchesTheRfc1321TestSuite) {
  const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Of(c.message), c.digest) << '"' << c.message << '"';
}

// Every length from 0 to five blocks, so each tail length and the one- and two-final-block
// cases are met several times, with a byte pattern that has no zero runs.
TEST(Md5, MatchesAnIndependentReferenceForEveryLengthUpTo320) {
  const std::vector<std::string> reference = {
#include "md5_reference.inc"
  };
  std::string pattern;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    EXPECT_EQ(Md5Of(pattern), reference[i]) << "length " << i;
    pattern.push_back(static_cast<char>((i * 31 + 7) & 0xff));
  }
}

}  // namespace
