// Fuzz target for the manifest reader: any bytes give a clean parse or a line and a problem,
// never a crash, and the same whether given whole or in two pieces; a clean parse holds no more
// than the input, and finds each entry by its path.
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
  const bool parsed = manifest.Parse(bytes, line, problem);

  // Cut where the first byte says, as a read in pieces may cut anywhere.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  Manifest inPieces;
  ManifestParser parser(inPieces, size);
  if (parser.Take(bytes.substr(0, cut))) parser.Take(bytes.substr(cut));
  if (parser.Finish() != parsed || parser.Line() != line || parser.Problem() != problem)
    std::abort();

  if (!parsed) {
    if (line == 0 || problem.empty()) std::abort();
    return 0;
  }
  std::size_t held = 0;
  for (std::size_t i = 0; i < manifest.Size(); ++i) {
    held += manifest.Path(i).size() + kMd5HexLength + 4;
    if (manifest.Find(manifest.Path(i)) != i || inPieces.Path(i) != manifest.Path(i)) std::abort();
  }
  if (held != size || inPieces.Size() != manifest.Size()) std::abort();
  return 0;
}
