// The in-memory scanners against the C library's formatted input on the same
// text: result, value and the characters consumed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "objmodel/ObjText.h"

namespace {

// Compares a scan by its result, the raw bytes of the value and how many characters were used.
// Comparing bytes rather than values tells -0 from 0 and lets a NaN equal the same NaN; bits stay
// 0 when no value was read.
struct Scanned {
  int result;
  std::uint64_t bits;  // of the value when one was read
  long consumed;

  bool operator==(const Scanned& other) const {
    return result == other.result && bits == other.bits && consumed == other.consumed;
  }
};

// Prints a Scanned in gtest failure messages, with the value's bytes in hex.
std::ostream& operator<<(std::ostream& out, const Scanned& s) {
  return out << "{result " << s.result << ", bits " << std::hex << s.bits << std::dec
             << ", consumed " << s.consumed << "}";
}

// `format` ("%f" or "%lld") on a stream of the text.
template <typename T>
Scanned FromStream(const std::string& text, const char* format) {
  // A temporary file lets fscanf read the exact text; ftell afterwards gives how many characters
  // that conversion used.
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  T value{};
  const int result = std::fscanf(file, format, &value);
  Scanned scanned{result, 0, std::ftell(file)};
  // Copies only as many bytes as the value has: a float fills 4 of the 8 and leaves the rest 0, on
  // both sides alike.
  if (result == 1) std::memcpy(&scanned.bits, &value, sizeof value);
  std::fclose(file);
  return scanned;
}

template <typename T, typename Scan>
Scanned FromMemory(const std::string& text, Scan scan) {
  // Appending a NUL gives the scanner a terminator after the end, while the cursor's end still
  // stops at the text's own length.
  const std::string terminated = text + '\0';
  ObjText::Cursor in{terminated.data(), terminated.data() + text.size()};
  T value{};
  const int result = scan(in, value);
  // Characters used are counted from the start of the text to where the cursor stopped, in the
  // same terms as ftell.
  Scanned scanned{result, 0, static_cast<long>(in.pos - terminated.data())};
  if (result == 1) std::memcpy(&scanned.bits, &value, sizeof value);
  return scanned;
}

// Words of characters that numbers are made of, with some that end them.
std::vector<std::string> RandomWords(unsigned seed, int count) {
  // '.' appears twice so it is drawn more often; space, newline, '/' and '(' end or break numbers.
  // Words are 1 to 9 characters, and fixed seeds make each run the same.
  const std::string alphabet = "0123456789..eE+-xXpPaAbfFnNiItTyY( )\n/";
  std::mt19937 random(seed);
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) {
    std::string word;
    const int length = 1 + static_cast<int>(random() % 9);
    for (int k = 0; k < length; ++k) word += alphabet[random() % alphabet.size()];
    words.push_back(word);
  }
  return words;
}

// Prefixes that formatted input has to back out of, hex forms, infinities and NaNs with and
// without payloads, values near the edges of float range, and text that is blank or starts with a
// non-number.
const char* const kTrickyFloats[] = {"1",
                                     "  -2.5\n",
                                     "1e",
                                     "1e+",
                                     "1.5e+ 3",
                                     "-2.5E1x",
                                     ".e1",
                                     ".",
                                     "-",
                                     "+",
                                     "-x",
                                     "0x",
                                     "0x1.8p1",
                                     "-0X1P-3",
                                     "0x1p",
                                     "0xg",
                                     "0x.8",
                                     "1e-50",
                                     "3.4028236e38",
                                     "1e39",
                                     "-0",
                                     "-0.0e0",
                                     "inf",
                                     "-INF",
                                     "infinity",
                                     "infinite",
                                     "infx",
                                     "InFiNiTy7",
                                     "nan",
                                     "-nan",
                                     "nan(12)",
                                     "na",
                                     "n",
                                     "1.2.3",
                                     "1e5e6",
                                     "00012.5",
                                     "1.17549435e-38",
                                     "1.4e-45",
                                     "7e-46",
                                     "0.1000000000000000055511151231257827",
                                     "16777217",
                                     "\t\v\f\r 9",
                                     "",
                                     "   ",
                                     "/",
                                     "x1"};

// Signs without digits, leading zeros, "0x10" (read as 0 in decimal), values at and just past the
// signed 64-bit limits, and whitespace before the number.
const char* const kTrickyIntegers[] = {"1",
                                       "-1",
                                       "+7",
                                       "  42//3",
                                       "-",
                                       "+",
                                       "-x",
                                       "x",
                                       "",
                                       " \n ",
                                       "0x10",
                                       "007",
                                       "9223372036854775807",
                                       "9223372036854775808",
                                       "-9223372036854775808",
                                       "-9223372036854775809",
                                       "99999999999999999999",
                                       "123456789012345678",
                                       "1234567890123456789",
                                       "000000000000000000000000000001",
                                       "1/2",
                                       "\n-3 4"};

}  // namespace

// Every case runs through fscanf and the in-memory scanner, and the two must give the same result,
// bits and characters used.
TEST(ObjText, FloatsScanAsFormattedInputScansThem) {
  std::vector<std::string> cases(std::begin(kTrickyFloats), std::end(kTrickyFloats));
  std::mt19937 random(7);
  char text[64];
  for (int i = 0; i < 2000; ++i) {
    // Random bit patterns include NaNs, infinities and subnormals; each is printed in one of five
    // formats in turn.
    std::uint32_t bits = random();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    const char* formats[] = {"%.9g", "%a", "%.3e", "%f", "%.12g"};
    // Passed as double because a float argument to a variadic function is promoted to double
    // anyway.
    std::snprintf(text, sizeof text, formats[i % 5], double(value));
    cases.push_back(text);
  }
  for (const std::string& word : RandomWords(11, 3000)) cases.push_back(word);
  for (const std::string& text : cases) {
    const Scanned expected = FromStream<float>(text, "%f");
    const Scanned got = FromMemory<float>(text, ObjText::ScanFloat);
    // After a failed conversion nothing more is scanned, so only the result counts.
    if (expected.result != 1)
      EXPECT_EQ(got.result == 1, false) << '"' << text << '"';
    else
      EXPECT_EQ(got, expected) << '"' << text << '"';
  }
}

// The integer scanner must match fscanf exactly, characters used included, even when the
// conversion fails.
TEST(ObjText, IntegersScanAsFormattedInputScansThem) {
  std::vector<std::string> cases(std::begin(kTrickyIntegers), std::end(kTrickyIntegers));
  for (const std::string& word : RandomWords(13, 3000)) cases.push_back(word);
  for (const std::string& text : cases) {
    // The stream goes on after a failure, so what was consumed counts as well.
    EXPECT_EQ((FromMemory<long long>(text, ObjText::ScanInteger)),
              (FromStream<long long>(text, "%lld")))
        << '"' << text << '"';
  }
}

// "/%n" stores the count only if the '/' matched, so marker stays -1 on a mismatch; a literal in a
// format does not skip leading whitespace, so " /" has to fail without using anything.
TEST(ObjText, LiteralsAreTakenOnlyWhenTheyMatch) {
  for (const std::string text : {"/", "x", "", " /"}) {
    std::FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    int marker = -1;
    const int streamResult = std::fscanf(file, "/%n", &marker);
    const long streamConsumed = std::ftell(file);
    std::fclose(file);
    const std::string terminated = text + '\0';
    ObjText::Cursor in{terminated.data(), terminated.data() + text.size()};
    // Expected to return 1 on a match and EOF at the end of the text, as fscanf does.
    const int result = ObjText::MatchCharacter(in, '/');
    EXPECT_EQ(in.pos - terminated.data(), streamConsumed) << '"' << text << '"';
    EXPECT_EQ(result == 1, marker >= 0) << '"' << text << '"';
    EXPECT_EQ(result == EOF, streamResult == EOF) << '"' << text << '"';
  }
}
