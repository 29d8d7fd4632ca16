// Comparing two manifests: one pass over the newer, look-ups in the older where their orders part.
#include "commands/manifest_diff.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

void DiffManifests(const Manifest& older, const Manifest& newer, const DifferenceSink& report) {
  // Manifests of one tree mostly list their paths in the same order: the entry after the last
  // one found is tried first, and looked up only where it is not the one. While look-ups are
  // needed, those of the entries a little ahead are begun too.
  constexpr std::size_t kAhead = 16;
  std::vector<bool> kept(older.Size());
  std::size_t next = 0;
  bool lookingUp = false;
  for (std::size_t entry = 0; entry < newer.Size(); ++entry) {
    if (lookingUp && entry + kAhead < newer.Size()) older.Prefetch(newer.Path(entry + kAhead));
    const std::string_view path = newer.Path(entry);
    lookingUp = !(next < older.Size() && older.Path(next) == path);
    const std::size_t before = lookingUp ? older.Find(path) : next;
    if (before == Manifest::kNotListed) {
      report(Difference::kAdded, std::string(path));
      continue;
    }
    kept[before] = true;
    next = before + 1;
    if (std::memcmp(older.Digest(before), newer.Digest(entry), DigestBytes().size()) != 0)
      report(Difference::kChanged, std::string(path));
  }
  for (std::size_t entry = 0; entry < older.Size(); ++entry) {
    if (!kept[entry]) report(Difference::kRemoved, std::string(older.Path(entry)));
  }
}
