// MD5 against RFC 1321's test suite and independent references, whole and in pieces.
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

std::string Finished(Md5Stream& stream) {
  char text[kMd5HexLength + 1];
  stream.Finish(text);
  return text;
}

// The byte pattern of the reference table: byte(i) = (i * 31 + 7) mod 256, period 256.
std::string Pattern(std::size_t length) {
  std::string pattern;
  for (std::size_t i = 0; i < length; ++i)
    pattern.push_back(static_cast<char>((i * 31 + 7) & 0xff));
  return pattern;
}

const std::vector<std::string> kReference = {
#include "md5_reference.inc"
};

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
  for (std::size_t length = 0; length < kReference.size(); ++length)
    EXPECT_EQ(Md5Of(Pattern(length)), kReference[length]) << "length " << length;
}

// Every split of every length up to five blocks: pieces that end inside a block, on a block
// boundary, and empty ones.
TEST(Md5Stream, AgreesWithTheReferenceForEverySplitIntoPieces) {
  const std::string pattern = Pattern(kReference.size() - 1);
  for (std::size_t length = 0; length < kReference.size(); ++length) {
    for (std::size_t split = 0; split <= length; ++split) {
      Md5Stream stream;
      stream.Update(pattern.data(), split);
      stream.Update(pattern.data() + split, 0);
      stream.Update(pattern.data() + split, length - split);
      ASSERT_EQ(Finished(stream), kReference[length]) << "length " << length << " split " << split;
    }
    Md5Stream byteByByte;
    for (std::size_t i = 0; i < length; ++i) byteByByte.Update(pattern.data() + i, 1);
    ASSERT_EQ(Finished(byteByByte), kReference[length]) << "length " << length << " by bytes";
  }
}

// Past 2^32 bytes the bit length needs all 64 bits. 4 GiB + 1 MiB + 123 bytes of the
// pattern, fed in 1 MiB pieces; the digest was made once with Python's hashlib. Takes
// seconds, so it runs with the large-input tests.
TEST(LargeInputMd5Stream, MatchesAnIndependentReferencePastFourGiB) {
  const std::string piece = Pattern(1 << 20);  // a whole number of periods
  Md5Stream stream;
  for (int i = 0; i < 4097; ++i) stream.Update(piece.data(), piece.size());
  stream.Update(piece.data(), 123);
  EXPECT_EQ(Finished(stream), "6958bdfd9f9a0d529bc458a9a1c02821");
}

}  // namespace
