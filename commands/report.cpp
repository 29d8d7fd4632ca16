// mftcheck's report lines, summary and progress line.
#include "commands/report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"

// Difference lines collect in a buffer that goes to standard output in large pieces, while counts
// per kind build up for the closing summary. When a progress line is attached, those pieces pass
// through it, so that its mutex keeps the thread that draws progress and the one that writes lines
// from mixing on the terminal. The progress text stays in a fixed buffer, which lets it be wiped
// and drawn again without being formatted anew.
void Say(std::string_view text) { WriteStandard(StandardStream::kError, text); }

std::string Counted(std::size_t count, const std::string& noun) {
  if (count == 1) return "1 " + noun;
  // A noun without a space gives npos, which the minimum turns into its whole length: 2 and "file
  // read" give "2 files read", 2 and "file" give "2 files".
  const std::size_t firstWordEnds = std::min(noun.find(' '), noun.size());
  return std::to_string(count) + " " + noun.substr(0, firstWordEnds) + "s" +
         noun.substr(firstWordEnds);
}

void Report::Add(Difference difference, const std::string& path) {
  pending_.append(WordFor(difference)).append(1, ' ');
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHexDigits[] = "0123456789ABCDEF";
      pending_.append("\\x").append(1, kHexDigits[byte >> 4]).append(1, kHexDigits[byte & 15]);
    } else {
      pending_.append(1, c);
    }
  }
  pending_.append(1, '\n');
  ++counts_[static_cast<std::size_t>(difference)];
  ++total_;
  // Tested only after the newline is in, so a piece may pass 64 KiB by part of a line but never
  // splits one.
  if (pending_.size() >= 64 * 1024) Flush();
}

void Report::Flush() {
  const bool wrote = progressLine_ != nullptr ? progressLine_->WriteAbove(pending_)
                                              : WriteStandard(StandardStream::kOutput, pending_);
  // Stays false once set, even if later pieces are written; the failed piece is dropped below, not
  // tried again.
  if (!wrote) written_ = false;
  pending_.clear();
}

std::string Report::Summary(const std::string& unlistedDetails) const {
  if (total_ == 0) return "no differences";
  std::string summary = Counted(total_, "difference") + ":";
  const char* separator = " ";
  for (std::size_t kind = 0; kind < kDifferenceKinds; ++kind) {
    if (counts_[kind] == 0) continue;
    summary.append(separator)
        .append(std::to_string(counts_[kind]))
        .append(" ")
        .append(WordFor(static_cast<Difference>(kind)));
    if (static_cast<Difference>(kind) == Difference::kUnlisted && !unlistedDetails.empty())
      summary.append(" (").append(unlistedDetails).append(")");
    separator = ", ";
  }
  return summary;
}

ProgressLine::ProgressLine() {
  if (const char* after = std::getenv("MFTGEN_PROGRESS_AFTER_MS"))
    shownAfter_ = std::chrono::milliseconds(std::strtoul(after, nullptr, 10));
}

void ProgressLine::Wipe() {
  const std::lock_guard<std::mutex> lock(mutex_);
  WipeHeld();
  shown_ = 0;
}

// Leaves shown_ as it is, so that WriteAbove can draw the same text again; only Wipe sets it to
// zero.
void ProgressLine::WipeHeld() {
  if (shown_ == 0) return;
  char blank[kLongest + 2];
  blank[0] = '\r';
  std::memset(blank + 1, ' ', shown_);
  blank[shown_ + 1] = '\r';
  Say(std::string_view(blank, shown_ + 2));
}

void ProgressLine::Draw() { Say(std::string_view(text_, shown_ + 1)); }

void ProgressLine::Show(std::size_t filesDone, std::size_t files, std::uint64_t bytesDone,
                        std::uint64_t bytes) {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard<std::mutex> lock(mutex_);
  if (now - started_ < shownAfter_ || now - drawn_ < std::chrono::milliseconds(200)) return;
  drawn_ = now;
  const int written =
      std::snprintf(text_ + 1, kLongest, "checked %zu of %zu files, %.1f of %.1f MiB", filesDone,
                    files, bytesDone / 1048576.0, bytes / 1048576.0);
  if (written <= 0) return;
  // snprintf returns the untruncated length, while at most 159 characters fit before its
  // terminator.
  const std::size_t length = std::min(static_cast<std::size_t>(written), kLongest - 1);
  // Spaces over what a longer line before left.
  const std::size_t drawn = std::max(shown_, length);
  // After 40 characters, a line of 38 gets two spaces and shown_ stays 40. The terminator may be
  // overwritten, as Draw goes by length.
  std::memset(text_ + 1 + length, ' ', drawn - length);
  shown_ = drawn;
  Draw();
}

bool ProgressLine::WriteAbove(std::string_view lines) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (lines.empty()) return true;
  WipeHeld();
  const bool wrote = WriteStandard(StandardStream::kOutput, lines);
  if (shown_ != 0) Draw();
  return wrote;
}
