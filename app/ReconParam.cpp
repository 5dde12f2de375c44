/*
 * Holds the run's settings with their defaults and fills them from a text of whitespace-separated
 * key and value tokens. LoadConfig reads the whole file into memory, then alternates key and value
 * tokens. FindMember maps a key to a float, int or bool member through tables of member pointers,
 * and ReadValue parses the next token into it; VrnFile instead takes its token as it stands. The
 * first unknown key or bad value stops loading with a message, and members set before it keep
 * their new values.
 */
#include "ReconParam.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <type_traits>

#include "platform/FileSystem.h"

namespace Qel_Sorvanta {

// These defaults stay in effect for every key the file leaves out.
CReconParam::CReconParam()
    : DspMax(0.02f),
      DspMin(0.001f),
      DspThres(0.02f),
      SmpDspThres(0.0008f),
      GrdThres(0.01f),
      IfAdptSmp(true),
      PtSampRds(2),
      FrmRectErsRds(2),
      MaxDspErr(0.03f),
      MinConf(0.5f),
      VldFrmRate(0.1f),
      GoodFrmRate(0.8f),
      NbrFrmNum(10),
      NbrFrmStep(1),
      StartFrmIdx(0),
      EndFrmIdx(0),
      MaxFileNum(400),
      GaussKernSz(9),
      MinPieceSz(10000),
      EdgeSzThres(15.0f),
      ThreadNum(4),
      IfPause(false),
      IfRunPointSample(true),
      IfRunMergePoint(true),
      IfRunPossionRec(true),
      IfRunCleanMesh(true) {}

namespace {

// Stored means the member was set and Missing that the key ended the text; Unparsable and
// OutOfRange choose the message LoadConfig prints.
enum class ValueResult { Stored, Missing, Unparsable, OutOfRange };

// "-12", "+7": digits with an optional sign.
bool IsWholeNumber(const std::string& text) {
  // Skips one leading sign; the size test then rejects a lone "+" or "-".
  const std::string::size_type digits = text[0] == '+' || text[0] == '-' ? 1 : 0;
  return text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
}

// Reads the next token as the member's value: the stream's extraction for
// the type on the token alone, which must take it whole. A value that does
// not parse leaves the member as it was, and its text goes to `unparsed`; a
// key that ends the file leaves the member too.
template <class T>
ValueResult ReadValue(std::istream& in, T& member, std::string& unparsed) {
  if (!(in >> unparsed)) return ValueResult::Missing;
  std::istringstream token(unparsed);
  T value;
  // The peek rejects trailing text: "3.5" read as an int extracts 3, then sees '.'. A bool accepts
  // only 0 or 1. For "99999999999" the int extraction fails while IsWholeNumber holds, giving
  // OutOfRange rather than Unparsable.
  if (!(token >> value) || token.peek() != std::char_traits<char>::eof())
    return std::is_same<T, int>::value && IsWholeNumber(unparsed) ? ValueResult::OutOfRange
                                                                  : ValueResult::Unparsable;
  member = value;
  return ValueResult::Stored;
}

// Points *member at the member the key names, by type; false for no key.
bool FindMember(CReconParam& p, const std::string& key, float** f, int** i, bool** b) {
  // Member pointers let one table per type resolve a key name to the field of whichever
  // CReconParam is passed.
  struct FloatKey { const char* name; float CReconParam::*member; };
  struct IntKey { const char* name; int CReconParam::*member; };
  struct BoolKey { const char* name; bool CReconParam::*member; };
  static const FloatKey floatKeys[] = {
      {"DspMax", &CReconParam::DspMax},         {"DspMin", &CReconParam::DspMin},
      {"DspThres", &CReconParam::DspThres},     {"SmpDspThres", &CReconParam::SmpDspThres},
      {"GrdThres", &CReconParam::GrdThres},     {"MaxDspErr", &CReconParam::MaxDspErr},
      {"MinConf", &CReconParam::MinConf},       {"VldFrmRate", &CReconParam::VldFrmRate},
      {"GoodFrmRate", &CReconParam::GoodFrmRate}, {"EdgeSzThres", &CReconParam::EdgeSzThres}};
  static const IntKey intKeys[] = {
      {"PtSampRds", &CReconParam::PtSampRds},     {"FrmRectErsRds", &CReconParam::FrmRectErsRds},
      {"NbrFrmNum", &CReconParam::NbrFrmNum},     {"NbrFrmStep", &CReconParam::NbrFrmStep},
      {"StartFrmIdx", &CReconParam::StartFrmIdx}, {"EndFrmIdx", &CReconParam::EndFrmIdx},
      {"MaxFileNum", &CReconParam::MaxFileNum},   {"GaussKernSz", &CReconParam::GaussKernSz},
      {"MinPieceSz", &CReconParam::MinPieceSz},   {"ThreadNum", &CReconParam::ThreadNum}};
  static const BoolKey boolKeys[] = {
      {"IfAdptSmp", &CReconParam::IfAdptSmp},
      {"IfPause", &CReconParam::IfPause},
      {"IfRunPointSample", &CReconParam::IfRunPointSample},
      {"IfRunMergePoint", &CReconParam::IfRunMergePoint},
      {"IfRunPossionRec", &CReconParam::IfRunPossionRec},
      {"IfRunCleanMesh", &CReconParam::IfRunCleanMesh}};
  // On a match only the out-pointer of that type is set, so the caller must start all three as
  // null to see which type matched.
  for (const FloatKey& k : floatKeys)
    if (key == k.name) return (*f = &(p.*k.member)), true;
  for (const IntKey& k : intKeys)
    if (key == k.name) return (*i = &(p.*k.member)), true;
  for (const BoolKey& k : boolKeys)
    if (key == k.name) return (*b = &(p.*k.member)), true;
  return false;
}

}  // namespace

bool CReconParam::LoadConfig(const char* path) {
  errno = 0;
  std::FILE* file = std::fopen(path, "r");
  if (!file) {
    const std::string reason = Platform::LastErrorText();
    const std::string folder = Platform::CurrentFolder();
    std::cout << "Can't open this file!\n"
              << "Can't open " << path << " (working folder "
              << (folder.empty() ? "unknown" : folder) << "): " << reason << "\n";
    return false;
  }
  // The whole text first: a read the system refuses must not pass for the
  // end of the file or an empty key.
  std::string text;
  char block[4096];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof(block), file)) > 0) text.append(block, got);
  // ferror, not the fread count, separates a refused read from the end of the file. The reason is
  // taken before fclose can change errno.
  const bool readFailed = std::ferror(file) != 0;
  const std::string readError = readFailed ? Platform::LastErrorText() : std::string();
  std::fclose(file);
  if (readFailed) {
    const std::string folder = Platform::CurrentFolder();
    std::cout << "Can't read " << path << " (working folder "
              << (folder.empty() ? "unknown" : folder) << "): " << readError << "\n";
    return false;
  }
  std::istringstream in(text);
  std::string key;
  in >> key;
  // Each pass handles one key. The loop ends when reading a key reaches the end of the text, or
  // when a known key has no value.
  while (!in.eof()) {
    ValueResult result = ValueResult::Stored;
    float* floatMember = nullptr;
    int* intMember = nullptr;
    bool* boolMember = nullptr;
    std::string unparsed;
    if (key == "VrnFile") {
      std::string value;  // a missing value at the end stores an empty path
      in >> value;
      VrnFile = value;
    } else if (FindMember(*this, key, &floatMember, &intMember, &boolMember)) {
      // Only the pointer FindMember set is non-null, so only one ReadValue runs.
      if (floatMember) result = ReadValue(in, *floatMember, unparsed);
      if (intMember) result = ReadValue(in, *intMember, unparsed);
      if (boolMember) result = ReadValue(in, *boolMember, unparsed);
      if (result == ValueResult::Unparsable || result == ValueResult::OutOfRange) {
        // Float keys always get "a number", even for out-of-range text. For int keys, OutOfRange
        // gives "a 32-bit integer" and any other bad text "a whole number"; bool keys need 0 or 1.
        // E.g. "IfPause 2" reports that "2" is not 0 or 1.
        const char* expected = floatMember                         ? "a number"
                               : result == ValueResult::OutOfRange ? "a 32-bit integer"
                               : intMember                         ? "a whole number"
                                                                   : "0 or 1";
        std::cout << "Can't recognize!\n"
                  << "The value \"" << unparsed << "\" of " << key << " in " << path
                  << " is not " << expected << "\n";
        return false;
      }
    } else {
      std::cout << "Can't recognize!\n"
                << "The key \"" << key << "\" in " << path << " is unknown\n";
      return false;
    }
    // A known key with no value ends loading as a success, its member unchanged.
    if (result == ValueResult::Missing) break;
    // Cleared because a failed extraction at the end may leave the string untouched, and the old
    // key must not be handled again.
    key.clear();
    in >> key;
  }
  return true;
}

}  // namespace Qel_Sorvanta
