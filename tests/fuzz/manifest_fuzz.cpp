// Fuzz target for the manifest reader: any bytes give a clean parse or a line and a problem,
// never a crash; a clean parse holds no more than the input, and finds each entry by its path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "format/manifest_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Manifest manifest;
  std::size_t line = 0;
  std::string problem;
  if (!manifest.Parse(bytes, line, problem)) {
    if (line == 0 || problem.empty()) std::abort();
    return 0;
  }
  std::size_t held = 0;
  for (std::size_t i = 0; i < manifest.Entries().size(); ++i) {
    const ManifestEntry& entry = manifest.Entries()[i];
    held += entry.path.size() + entry.digest.size() + 4;
    if (manifest.Find(entry.path) != i) std::abort();
  }
  if (held != size) std::abort();
  return 0;
}
