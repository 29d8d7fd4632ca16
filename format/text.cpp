// Double-byte stepping and the search-and-replace helpers built on it.
#include "format/text.h"

#include <cstring>
#include <vector>

#include "platform/code_page.h"

namespace {

// A trail byte is never taken for the start of a character, and a lead byte just before the
// terminator is a character of its own, so stepping never passes the terminator.
const char* NextChar(const char* at, LeadBytePredicate isLeadByte) {
  if (isLeadByte(static_cast<unsigned char>(*at)) && at[1] != '\0') return at + 2;
  return at + 1;
}

}  // namespace

bool IsSystemLeadByte(unsigned char byte) { return IsAnsiLeadByte(byte); }

std::size_t FindLastChar(const char* text, char byte, LeadBytePredicate isLeadByte) {
  std::size_t found = kNoPosition;
  for (const char* at = text; *at != '\0'; at = NextChar(at, isLeadByte)) {
    if (*at == byte) found = static_cast<std::size_t>(at - text);
  }
  return found;
}

std::size_t FindSubstring(const char* text, const char* pattern, LeadBytePredicate isLeadByte) {
  const std::size_t length = std::strlen(pattern);
  for (const char* at = text; *at != '\0'; at = NextChar(at, isLeadByte)) {
    if (std::strncmp(at, pattern, length) == 0) return static_cast<std::size_t>(at - text);
  }
  return kNoPosition;
}

std::size_t ReplaceAll(std::string& subject, const std::string& from, const std::string& to,
                       LeadBytePredicate isLeadByte) {
  if (subject.empty() || from.empty()) return 0;

  // Each search starts directly behind the previous hit, so hits never overlap.
  std::vector<std::size_t> hits;
  for (std::size_t start = 0; start < subject.size();) {
    const std::size_t hit = FindSubstring(subject.c_str() + start, from.c_str(), isLeadByte);
    if (hit == kNoPosition) break;
    hits.push_back(start + hit);
    start += hit + from.size();
  }
  if (hits.empty()) return 0;

  std::string result;
  result.reserve(subject.size() - hits.size() * from.size() + hits.size() * to.size());
  std::size_t copied = 0;
  for (std::size_t hit : hits) {
    result.append(subject, copied, hit - copied).append(to);
    copied = hit + from.size();
  }
  result.append(subject, copied, std::string::npos);
  subject = std::move(result);
  return hits.size();
}
