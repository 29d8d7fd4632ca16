// Fuzz target for the exclusion-file reader: any bytes, cut into pieces anywhere, give the same
// lines as in one piece, and never more line bytes or lines than input bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "walk/exclusions.h"

namespace {

std::vector<std::string> Split(const char* bytes, std::size_t size, std::size_t cut) {
  std::vector<std::string> lines;
  LineSplitter splitter(lines);
  if (splitter.Take(bytes, cut)) splitter.Take(bytes + cut, size - cut);
  splitter.Finish();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const std::vector<std::string> whole = Split(bytes, size, size);
  const std::size_t cut = size == 0 ? 0 : data[0] * size / 256;
  if (Split(bytes, size, cut) != whole) std::abort();
  std::size_t lineBytes = 0;
  for (const std::string& line : whole) lineBytes += line.size();
  if (lineBytes > size || whole.size() > size) std::abort();
  return 0;
}
