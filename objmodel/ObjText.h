// Scanning the text of an OBJ file held in memory. The scanners consume
// characters exactly as the C library's formatted input does for "%lld",
// "%f" and literal characters, so that a file reads the same whether it is
// scanned from a stream or from memory.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ObjText {

inline bool IsBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// A read position in [pos, end). The byte at *end must be readable and must
// not continue a number (a NUL or a line end), as the number parsers may look
// at it. A cursor over text that comes in blocks of whole lines has `refill`,
// which loads the next block when skipping blanks reaches the end; only blank
// skipping crosses a line end, so nothing else needs the next block.
struct Cursor {
  const char* pos;
  const char* end;
  bool (*refill)(void* source, Cursor& in) = nullptr;
  void* source = nullptr;

  int Get() { return pos < end ? static_cast<unsigned char>(*pos++) : EOF; }
  // The first character after blanks, or EOF.
  int GetAfterBlanks() {
    for (;;) {
      while (pos < end) {
        const int c = static_cast<unsigned char>(*pos++);
        if (!IsBlank(c)) return c;
      }
      if (refill == nullptr || !refill(source, *this)) return EOF;
    }
  }
  // Steps back over the character that the last Get returned (not EOF).
  void Unget(int c) {
    if (c != EOF) --pos;
  }
};

// Scans an optionally signed decimal integer after white space; 1 with the
// value, 0 when no number starts here (a lone sign is consumed), EOF at the
// end. Values beyond the 64-bit range saturate.
inline int ScanInteger(Cursor& in, long long& value) {
  int c = in.GetAfterBlanks();
  if (c == EOF) return EOF;
  const char* start = in.pos - 1;
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = in.Get();
  }
  const char* digits = in.pos - (c == EOF ? 0 : 1);
  // The byte at `end` continues no number, so the digits stop by it.
  const char* p = digits;
  unsigned long long magnitude = 0;  // wraps past 18 digits, then unused
  while (IsDigit(static_cast<unsigned char>(*p))) magnitude = magnitude * 10 + (*p++ - '0');
  in.pos = p;
  const std::size_t digitCount = static_cast<std::size_t>(p - digits);
  if (digitCount == 0) return 0;
  if (digitCount <= 18) {
    const long long signedMagnitude = static_cast<long long>(magnitude);
    value = negative ? -signedMagnitude : signedMagnitude;
  } else {
    value = std::strtoll(start, nullptr, 10);
  }
  return 1;
}

// Matches one literal character; 1 when it is there, 0 (character left
// unread) when another, EOF at the end.
inline int MatchCharacter(Cursor& in, char expected) {
  const int c = in.Get();
  if (c == EOF) return EOF;
  if (c != static_cast<unsigned char>(expected)) {
    in.Unget(c);
    return 0;
  }
  return 1;
}

namespace detail {
inline int Lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
inline bool IsHexDigit(int c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }
// Consumes the characters of `word` case-insensitively; false at the first
// that differs (consumed) or at the end.
inline bool TakeWord(Cursor& in, const char* word) {
  for (; *word != '\0'; ++word)
    if (Lower(in.Get()) != *word) return false;
  return true;
}
}  // namespace detail

// Scans a float after white space, taking the same characters as "%f" of the
// formatted input (decimal and hexadecimal forms, "inf", "infinity", "nan")
// and converting them with strtof. 1 with the value, 0 when what was taken is
// no number (the value is left alone), EOF at the end.
inline int ScanFloat(Cursor& in, float& value) {
  using detail::Lower;
  int c = in.GetAfterBlanks();
  if (c == EOF) return EOF;
  const char* start = in.pos - 1;
  const bool signed_ = c == '-' || c == '+';
  if (signed_) {
    c = in.Get();
    if (c == EOF) return 0;
  }
  if (Lower(c) == 'n' || Lower(c) == 'i') {
    // The formatted input takes "nan" without a parenthesised tail, and
    // "infinity" whole or "inf" alone; strtof sees only those characters.
    if (Lower(c) == 'n') {
      if (!detail::TakeWord(in, "an")) return 0;
    } else {
      if (!detail::TakeWord(in, "nf")) return 0;
      const int next = in.Get();
      if (Lower(next) == 'i') {
        if (!detail::TakeWord(in, "nity")) return 0;
      } else {
        in.Unget(next);
      }
    }
    char word[16];
    const std::size_t length = static_cast<std::size_t>(in.pos - start);
    std::memcpy(word, start, length);
    word[length] = '\0';
    value = std::strtof(word, nullptr);
    return 1;
  }
  bool hexadecimal = false, gotDigit = false, gotDot = false, gotExponent = false;
  int exponentChar = 'e';
  if (c == '0') {
    c = in.Get();
    if (Lower(c) == 'x') {
      hexadecimal = true;
      exponentChar = 'p';
      c = in.Get();
    } else {
      gotDigit = true;
    }
  }
  for (;; c = in.Get()) {
    if (IsDigit(c) || (!gotExponent && hexadecimal && detail::IsHexDigit(c))) {
      gotDigit = true;
    } else if (gotExponent && Lower(in.pos[-2]) == exponentChar && (c == '-' || c == '+')) {
    } else if (gotDigit && !gotExponent && Lower(c) == exponentChar) {
      gotExponent = gotDot = true;
    } else if (!gotDot && c == '.') {
      gotDot = true;
    } else {
      in.Unget(c);
      break;
    }
  }
  // A bare "0x" is no number to the formatted input.
  if (hexadecimal && in.pos == start + (signed_ ? 3 : 2)) return 0;
  // Decimal text goes to from_chars, which rounds as strtof does; it reports
  // values out of range without one, which strtof gives.
  if (!hexadecimal) {
    const char* first = *start == '+' ? start + 1 : start;
    float parsedValue;
    const std::from_chars_result parsed = std::from_chars(first, in.pos, parsedValue);
    if (parsed.ec == std::errc::invalid_argument) return 0;
    if (parsed.ec == std::errc()) {
      value = parsedValue;
      return 1;
    }
  }
  // strtof stops within the characters taken: they end where no number can
  // go on, which a blank, a NUL or the next character of the line ensures.
  char* parsed = nullptr;
  const float result = std::strtof(start, &parsed);
  if (parsed == start) return 0;
  value = result;
  return 1;
}

}  // namespace ObjText
