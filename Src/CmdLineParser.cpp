/*
 * Option readers and the parser that drives them. Each consume reads its value from the tokens
 * after an option's name, sets present and returns how many tokens it used. parseOptions walks the
 * argument vector, matches each "--name" token against the names, and skips past whatever the
 * matched option used. The file also has a case-insensitive compare and an extension extractor.
 */
#include "CmdLineParser.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// atoi's reading without its undefined overflow: out-of-range values clamp.
int ToInt(const char* text) {
  errno = 0;
  // strtol saturates out-of-range text at LONG_MAX or LONG_MIN, and the checks below clamp that to
  // int, so "3000000000" gives INT_MAX.
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

char* Copy(const char* text, size_t length) {
  // One extra byte holds the terminator; the caller frees the copy with delete[].
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

int cmdLineReadable::consume(char**, int) {
  // The base reader is a flag: it takes no tokens and only marks the option as seen.
  present = 1;
  return 0;
}

int cmdLineInt::consume(char** tokens, int count) {
  if (count < 1) return 0;
  value = ToInt(tokens[0]);
  present = 1;
  return 1;
}

int cmdLineFloat::consume(char** tokens, int count) {
  if (count < 1) return 0;
  value = static_cast<float>(std::atof(tokens[0]));
  present = 1;
  return 1;
}

cmdLineString::~cmdLineString() {
  delete[] value;
  value = nullptr;
}

int cmdLineString::consume(char** tokens, int count) {
  if (count < 1) return 0;
  delete[] value;  // a later occurrence replaces the earlier copy
  value = Copy(tokens[0], std::strlen(tokens[0]));
  present = 1;
  return 1;
}

int cmdLinePoint3D::consume(char** tokens, int count) {
  // With fewer than three tokens left, nothing changes and 0 is returned, so the parser treats
  // those tokens as new options.
  if (count < 3) return 0;
  for (int k = 0; k < 3; ++k) value[k] = static_cast<float>(std::atof(tokens[k]));
  present = 1;
  return 3;
}

void parseOptions(int count, char** tokens, const char* const* names, int nameCount,
                  cmdLineReadable** options, int report) {
  while (count > 0) {
    const char* token = tokens[0];
    // token[1] is read only after token[0] is '-', so a lone "-" stops at its terminator.
    if (token[0] == '-' && token[1] == '-') {
      int match = -1;
      // The first equal name wins; a repeated name in names is never reached.
      for (int i = 0; i < nameCount && match < 0; ++i)
        if (std::strcmp(token + 2, names[i]) == 0) match = i;
      // The name token is dropped before consume, which sees only what follows it, e.g. "--pos 1 2
      // 3 --x": cmdLinePoint3D takes 3 and "--x" is next.
      ++tokens;
      --count;
      if (match >= 0) {
        const int used = options[match]->consume(tokens, count);
        tokens += used;
        count -= used;
      } else if (report) {
        std::fprintf(stderr, "invalid option: %s\n", token);
        std::fprintf(stderr, "possible options are:\n");
        for (int i = 0; i < nameCount; ++i) std::fprintf(stderr, "  %s\n", names[i]);
      }
    } else {
      if (report) {
        std::fprintf(stderr, "invalid option: %s\n", token);
        std::fprintf(stderr, "  options must start with a '--'\n");
      }
      ++tokens;
      --count;
    }
  }
}

int compareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = std::tolower(static_cast<unsigned char>(*a));
    const int cb = std::tolower(static_cast<unsigned char>(*b));
    // Returns the difference of the first unequal lowered characters, e.g. "abc" vs "ABD" gives
    // 'c' - 'd' = -1; a prefix compares lower, and 0 means both ended together.
    if (ca != cb || ca == 0) return ca - cb;
  }
}

char* fileExtension(const char* name) {
  const char* last = nullptr;
  size_t lastLength = 0;
  // Pieces are maximal runs without dots: "archive.tar.gz" gives "gz", "a..b" gives "b", "a."
  // gives "a", and "readme" gives "readme"; "" and "..." give null.
  for (const char* p = name; *p;) {
    while (*p == '.') ++p;
    const char* start = p;
    while (*p && *p != '.') ++p;
    if (p > start) {
      last = start;
      lastLength = static_cast<size_t>(p - start);
    }
  }
  return last ? Copy(last, lastLength) : nullptr;
}
