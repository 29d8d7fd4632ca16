// Byte-string helpers that step through ANSI text one character at a time (double-byte aware).
#pragma once

#include <cstddef>
#include <string>

// Tells whether a byte begins a two-byte character.
using LeadBytePredicate = bool (*)(unsigned char byte);

// The lead-byte table of the system's ANSI code page.
bool IsSystemLeadByte(unsigned char byte);

constexpr std::size_t kNoPosition = std::string::npos;

// Position of the last character of text whose first byte is byte, or kNoPosition.
std::size_t FindLastChar(const char* text, char byte,
                         LeadBytePredicate isLeadByte = IsSystemLeadByte);

// Position of the first occurrence of pattern that begins at a character boundary of text,
// or kNoPosition.
std::size_t FindSubstring(const char* text, const char* pattern,
                          LeadBytePredicate isLeadByte = IsSystemLeadByte);

// Replaces, in place, every non-overlapping occurrence of from that begins at a character
// boundary by to; returns the number of replacements.
std::size_t ReplaceAll(std::string& subject, const std::string& from, const std::string& to,
                       LeadBytePredicate isLeadByte = IsSystemLeadByte);
