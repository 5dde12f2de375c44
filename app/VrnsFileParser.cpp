/*
 * Parses a camera-track project file into the fields of CVrnsParserBase, and writes chosen frames
 * back out as a new project. Read checks the header line, reads the Image Sequence numbering to
 * get frameCount, then the Motion Type keywords, and locates every FRAME block before frameMatches
 * is sized by that count. It then reads the intrinsics, the feature tracks and the camera
 * matrices, in that order. Each step moves the shared cursor, and ReadFeatureTracks relies on
 * frameMatches already having one slot per frame. Resave writes the header, numbering, motion
 * type, intrinsics and the chosen cameras, renumbered from 0.
 */
#include "VrnsFileParser.h"

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "PathUtils.h"
#include "platform/FileSystem.h"

namespace Qel_Sorvanta {

namespace {

// An integer as atoi reads it, without its undefined overflow: false when the
// number does not fit in an int (the value then saturates).
bool ParseInt(const char* text, int& value) {
  // strtoll sets errno only on failure, so a stale ERANGE left from an earlier call would
  // otherwise be reported as an overflow here.
  errno = 0;
  const long long number = std::strtoll(text, nullptr, 10);
  if (errno == ERANGE || number < INT_MIN || number > INT_MAX) {
    // Saturates toward the sign of the text: "3000000000" gives INT_MAX and false, "-3000000000"
    // gives INT_MIN. Text that is not a number gives 0 and true.
    value = number < 0 ? INT_MIN : INT_MAX;
    return false;
  }
  value = static_cast<int>(number);
  return true;
}

// No error check: text that is not a number reads as 0.
double ParseDouble(const char* text) { return std::strtod(text, nullptr); }

std::string TrimBlanks(const std::string& text) {
  // Only spaces and tabs count as blanks, so a line of blanks alone yields an empty string.
  const std::string::size_type first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::string::size_type last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// "./x" is taken relative to the project's folder, and so is "../x".
std::string ResolveSequencePath(const std::string& value, const std::string& projectPath) {
  // "./a.jpg" becomes GetDirectory(projectPath) followed by "a.jpg". "../a.jpg" is kept whole
  // behind that folder. Any other value, absolute or not, is returned as written.
  if (StartsWith(value, "./") || StartsWith(value, ".\\"))
    return GetDirectory(projectPath) + value.substr(2);
  if (StartsWith(value, "../") || StartsWith(value, "..\\"))
    return GetDirectory(projectPath) + value;
  return value;
}

// The inverse of the KNOWN/CONSTANT/VARIABLE values that ReadMotionType stores. An unset mode (-1)
// gives nullptr, so WriteMotionType leaves that line out.
const char* ModeWord(int mode) {
  switch (mode) {
    case 0: return "KNOWN";
    case 1: return "CONSTANT";
    case 2: return "VARIABLE";
    default: return nullptr;
  }
}

}  // namespace

CTrackPoint& CMatchLinker::GetView(int i) {
  // An out-of-range index returns a member that is reset to defaults on each such call, so
  // anything written through it is discarded by the next bad call.
  if (i < 0 || i >= static_cast<int>(views.size())) {
    std::cerr << "Error:CTrackPoint::index is out of range!\n";
    outOfRangeView = CTrackPoint();
    return outOfRangeView;
  }
  return views[i];
}

// A negative count clamps to an empty list.
void CMatchLinker::ResizeViews(int n) { views.resize(n > 0 ? n : 0); }

bool CVrnsParserBase::ResaveAll(const std::string& path, const std::string& sequenceText) {
  std::vector<int> indexs;
  // Lists 0 ... frameCount-1. With frameCount 0 the list is empty and Resave refuses it.
  for (int i = 0; i < frameCount; ++i) indexs.push_back(i);
  return Resave(path, sequenceText, indexs);
}

void CVrnsParserBase::Clear() {
  frameCount = 0;
  // Swapping with an empty temporary frees the capacity as well. The numbering, modes and
  // intrinsics are left as they are.
  std::vector<Eigen::Matrix4d>().swap(cameras);
  std::vector<std::shared_ptr<CMatchPointList>>().swap(frameMatches);
  std::vector<std::shared_ptr<CMatchLinker>>().swap(tracks);
}

bool CVrnsFileParser::Read(const std::string& path) {
  if (!LoadFile(path.c_str())) {
    // The verb reflects the flags LoadFile leaves set: seek, then read, then open.
    std::cerr << "Error:Can't " << (seekFailed ? "seek in" : readFailed ? "read" : "open")
              << " the VRN project file: " << path << ": " << Platform::LastErrorText() << "\n";
    return false;
  }
  ReadLine();
  // Only the 26 characters of the marker are compared, so trailing text on that line is accepted.
  if (std::strncmp(lineBuffer, "#camera track project file", 26) != 0) {
    std::cerr << "This is not camera track project file!\n"
              << "Error: the project file " << filePath
              << " must start with the line \"#camera track project file\"\n";
    return false;
  }
  if (!ReadImageSequence()) return false;
  ReadMotionType();
  // The frame count comes from the numbering alone; the FRAME blocks must be
  // there before anything is sized by it.
  if (!FindFrameBlocks()) return false;
  // One empty slot per frame. ReadFeatureTracks creates a frame's list only when an observation
  // names that frame.
  frameMatches.assign(frameCount, nullptr);
  // Short-circuits, so a failed step leaves the later parts unread.
  return ReadIntrinsics() && ReadFeatureTracks() && ReadCameraTrack();
}

void CVrnsFileParser::FindBlock(const std::string& name, int& begin, int& end) {
  const std::string keyStringStart = "<" + name + ">";
  const std::string keyStringEnd = "</" + name + ">";
  if (FindText(keyStringStart.c_str())) begin = cursor + static_cast<int>(keyStringStart.size());
  // begin is the first character after the opening tag and end is the last character before the
  // closing tag, so the range is inclusive. For "<A>xy</A>" at offset 0, begin is 3 and end is 4.
  // A tag that is not found leaves its output unchanged, which is -1 for every caller here.
  if (FindText(keyStringEnd.c_str())) end = cursor - 1;
}

void CVrnsFileParser::FindBlockInRange(const std::string& name, int from, int to, int& begin,
                                       int& end) {
  const std::string keyStringStart = "<" + name + ">";
  const std::string keyStringEnd = "</" + name + ">";
  if (FindTextInRange(keyStringStart.c_str(), from, to))
    begin = cursor + static_cast<int>(keyStringStart.size());
  if (FindTextInRange(keyStringEnd.c_str(), from, to)) end = cursor - 1;
}

bool CVrnsFileParser::ReadImageSequence() {
  int blockBegin = -1, blockEnd = -1;
  FindBlock("Image Sequence", blockBegin, blockEnd);
  if (FindTextInRange("Sequence:", blockBegin, blockEnd)) {
    ReadLine();
    // lineBuffer is taken to start at the keyword, so the keyword's length is skipped and only the
    // value is trimmed.
    const std::string tmp_path = TrimBlanks(lineBuffer + std::strlen("Sequence:"));
    sequencePath = ResolveSequencePath(tmp_path, filePath);
  }
  struct NumberLine {
    const char* keyword;
    int* field;
  };
  // A keyword that is absent keeps the field's current value. By default these are start 0, step 1
  // and end -1, which yields zero frames.
  const NumberLine numbers[] = {{"start:", &start}, {"step:", &step}, {"end:", &end}};
  for (const NumberLine& number : numbers) {
    if (!FindTextInRange(number.keyword, blockBegin, blockEnd)) continue;
    ReadLine();
    if (!ParseInt(lineBuffer + std::strlen(number.keyword), *number.field)) {
      std::cerr << "Error: the \"" << number.keyword << "\" number of the project file "
                << filePath << " does not fit in 32 bits\n";
      return false;
    }
  }
  // A zero or negative step is forced to 1, which also keeps the division below defined.
  if (step < 1) step = 1;
  // The 64-bit difference cannot overflow for any int pair. For example, start 0, end 99 and step
  // 2 give 99/2 + 1 = 50 frames (0, 2, ..., 98).
  const long long count = (static_cast<long long>(end) - start) / step + 1;
  // The count is refused before anything is sized by it.
  if (count > kMaxFrameCount) {
    std::cerr << "Error: the project file " << filePath << " numbers " << count
              << " frames, more than " << kMaxFrameCount << "\n";
    return false;
  }
  frameCount = count > 0 ? static_cast<int>(count) : 0;
  // frameMatches is emptied so nothing stale is indexed before Read sizes it after
  // FindFrameBlocks.
  frameMatches.clear();  // sized once the FRAME blocks are found
  return true;
}

void CVrnsFileParser::ReadMotionType() {
  int blockBegin = -1, blockEnd = -1;
  FindBlock("Motion Type", blockBegin, blockEnd);
  // Without the block, every mode keeps its value, which is -1 by default.
  if (blockBegin < 0) return;
  struct Keyword {
    const char* word;
    int* field;
    int value;
  };
  const Keyword keywords[] = {
      {"ROTATION_ONLY", &motionType, 1},        {"FREE_MOVE", &motionType, 0},
      {"FOCAL_KNOWN", &focalMode, 0},           {"FOCAL_CONSTANT", &focalMode, 1},
      {"FOCAL_VARIABLE", &focalMode, 2},        {"ASPECT_KNOWN", &aspectMode, 0},
      {"ASPECT_CONSTANT", &aspectMode, 1},      {"ASPECT_VARIABLE", &aspectMode, 2},
      {"PRINCIPAL_KNOWN", &principalMode, 0},   {"PRINCIPAL_CONSTANT", &principalMode, 1},
      {"PRINCIPAL_VARIABLE", &principalMode, 2}, {"SKEW_KNOWN", &skewMode, 0},
      {"SKEW_CONSTANT", &skewMode, 1},          {"SKEW_VARIABLE", &skewMode, 2}};
  // Every token is checked against every keyword, and unknown words are ignored. When a field is
  // named twice the later word wins: "FOCAL_KNOWN FOCAL_VARIABLE" leaves focalMode 2.
  cursor = blockBegin;
  while (cursor < blockEnd && ReadToken())
    for (const Keyword& keyword : keywords)
      if (std::strcmp(tokenBuffer, keyword.word) == 0) *keyword.field = keyword.value;
}

bool CVrnsFileParser::ReadIntrinsics() {
  // The cursor goes back to the start so the block is found wherever it lies, whatever position
  // the previous step left.
  cursor = 0;
  int blockBegin = -1, blockEnd = -1;
  FindBlock("intrinsic parameter", blockBegin, blockEnd);
  if (blockBegin < 0) {
    std::cerr << "Error: the project file " << filePath
              << " has no \"intrinsic parameter\" block\n";
    return false;
  }
  cursor = blockBegin;
  // The values are read in the order fx, fy, cx, cy, skew.
  double* values[] = {&fx, &fy, &cx, &cy, &skew};
  for (double* value : values) {
    ReadToken();
    *value = ParseDouble(tokenBuffer);
  }
  aspectRead = false;
  // A sixth token counts as the aspect ratio only if it ends inside the block, and it then
  // replaces fy. For example, fx 1000 and aspect 1.5 give fy 1500.
  if (ReadToken() && cursor <= blockEnd) {
    aspect = ParseDouble(tokenBuffer);
    fy = aspect * fx;
    aspectRead = true;
  }
  const struct {
    const char* name;
    double value;
  } named[] = {{"fx", fx}, {"fy", fy}, {"cx", cx}, {"cy", cy}, {"skew", skew}};
  // The check runs after fy is derived, so an infinite aspect ratio is caught through fy.
  for (const auto& value : named)
    if (!std::isfinite(value.value)) {
      std::cerr << "Error: the \"intrinsic parameter\" block of the project file " << filePath
                << " gives " << value.name << " = " << value.value << ", which is not finite"
                << (aspectRead ? " (fy is the aspect ratio times fx)" : "") << "\n";
      return false;
    }
  // Zero focal lengths are refused, which also keeps Resave's fy / fx defined for a project read
  // here.
  if (fx == 0 || fy == 0) {
    std::cerr << "Error: the \"intrinsic parameter\" block of the project file " << filePath
              << " gives a zero focal length (fx = " << fx << ", fy = " << fy << ")\n";
    return false;
  }
  return true;
}

bool CVrnsFileParser::ReadFeatureTracks() {
  cursor = 0;
  tracks.clear();
  int blockBegin = -1, blockEnd = -1;
  FindBlock("Feature Tracks", blockBegin, blockEnd);
  // A project without feature tracks is valid; tracks stay empty.
  if (blockBegin < 0 || blockEnd < 0) return true;
  cursor = blockBegin;

  // Every number must stand inside the block: a count that asks for more
  // tokens than the block holds ends the reading instead of running on.
  bool inBlock = true;
  auto nextToken = [&]() -> const char* {
    // blockEnd is the block's last character, so a cursor one past it is still inside. Once
    // inBlock is false it stays false.
    if (!ReadToken() || cursor > blockEnd + 1) inBlock = false;
    return tokenBuffer;
  };
  // The overflow result is ignored: an oversized count saturates, and a token that is not a number
  // reads as 0.
  auto nextInt = [&]() {
    int value = 0;
    ParseInt(nextToken(), value);
    return value;
  };
  auto fail = [&](const std::string& what) {
    std::cerr << "Error: the \"Feature Tracks\" block of the project file " << filePath << " "
              << what << "\n";
    return false;
  };

  // The block is laid out as an optional "kpts: K", then the track count N. Each track has
  // viewCount, attribute1, attribute2 and three point coordinates, then viewCount triples of frame
  // x y, then K tokens that are skipped.
  nextToken();
  bool hasKeyPoints = false;
  int keyPointTokens = 0;
  if (std::strcmp(tokenBuffer, "kpts:") == 0) {
    hasKeyPoints = true;
    keyPointTokens = nextInt();
    nextToken();
  }
  // A block that ends before its count holds no track.
  if (!inBlock) return true;
  int trackCount = 0;
  ParseInt(tokenBuffer, trackCount);
  // Negative counts are refused only after all the header tokens are read.
  if (trackCount < 0) return fail("has a negative track count " + std::to_string(trackCount));
  if (keyPointTokens < 0)
    return fail("has a negative \"kpts:\" count " + std::to_string(keyPointTokens));

  long long skippedViews = 0;
  for (int t = 0; t < trackCount; ++t) {
    std::shared_ptr<CMatchLinker> pSet = std::make_shared<CMatchLinker>();
    const int viewCount = nextInt();
    pSet->attribute1 = nextInt();
    pSet->attribute2 = nextInt();
    for (double& coordinate : pSet->point) coordinate = ParseDouble(nextToken());
    // Checked after the track's whole header is read, so the token positions stay aligned up to
    // the failure.
    if (viewCount < 0)
      return fail("gives track " + std::to_string(t) + " a negative observation count");
    for (int j = 0; j < viewCount && inBlock; ++j) {
      int frame = -1;
      const bool frameFits = ParseInt(nextToken(), frame);
      CTrackPoint view;
      view.x = ParseDouble(nextToken());
      view.y = ParseDouble(nextToken());
      // An observation cut short by the block's end stops the loop, and the check below reports
      // it.
      if (!inBlock) break;
      // A frame that overflows or lies outside frameMatches is counted and skipped, not treated as
      // an error.
      if (!frameFits || frame < 0 || frame >= static_cast<int>(frameMatches.size())) {
        ++skippedViews;
        continue;
      }
      std::shared_ptr<CMatchPointList>& frameList = frameMatches[frame];
      if (!frameList) frameList = std::make_shared<CMatchPointList>();
      view.frame = frame;
      // The observation's position in its frame's list, taken before the push, links the two
      // sides. frameMatches[frame][indexInFrame] is this entry, and its linker leads back to the
      // track.
      view.indexInFrame = static_cast<int>(frameList->size());
      CMatchPoint matchpt;
      matchpt.x = view.x;
      matchpt.y = view.y;
      matchpt.linker = pSet;
      frameList->push_back(matchpt);
      pSet->views.push_back(view);
    }
    // The K key-point tokens of each track are read past unparsed.
    for (int k = 0; hasKeyPoints && k < keyPointTokens && inBlock; ++k) nextToken();
    if (!inBlock)
      return fail("ends inside track " + std::to_string(t) + " of " +
                  std::to_string(trackCount));
    // trackIndex equals the track's position in tracks.
    pSet->trackIndex = static_cast<int>(tracks.size());
    tracks.push_back(pSet);
  }
  if (skippedViews > 0)
    std::cerr << "Warning: " << skippedViews << " feature-track observations of the project file "
              << filePath << " name a frame outside 0 ... " << frameCount - 1
              << " and were skipped\n";
  return true;
}

bool CVrnsFileParser::FindFrameBlocks() {
  frameBlocks.clear();
  // Each FRAME tag includes its ">", so searching for "<FRAME1>" cannot match "<FRAME10>".
  cursor = 0;
  int blockBegin = -1, blockEnd = -1;
  FindBlock("Camera Track", blockBegin, blockEnd);
  if (blockBegin < 0) {
    std::cerr << "Error: the project file " << filePath << " has no \"Camera Track\" block\n";
    return false;
  }
  // Grows with the blocks found, never with the frame count alone.
  int searchFrom = blockBegin;
  for (int i = 0; i < frameCount; ++i) {
    const std::string name = "FRAME" + std::to_string(i);
    int frameStart = -1, frameEnd = -1;
    FindBlockInRange(name, searchFrom, blockEnd, frameStart, frameEnd);
    if (frameStart < 0 || frameEnd < 0) {
      std::cerr << "Error: the project file " << filePath << " has no complete \"" << name
                << "\" block in its \"Camera Track\" block\n";
      // A partial list is dropped so that ReadCameraTrack's size check searches again.
      frameBlocks.clear();
      return false;
    }
    frameBlocks.emplace_back(frameStart, frameEnd);
    // Searching on from the last end means FRAME blocks must appear in numeric order.
    searchFrom = frameEnd;
  }
  return true;
}

bool CVrnsFileParser::ReadCameraTrack() {
  // The blocks are searched again when their count no longer matches frameCount.
  if (static_cast<int>(frameBlocks.size()) != frameCount && !FindFrameBlocks()) return false;
  cameras.assign(frameCount, Eigen::Matrix4d::Zero());
  for (int i = 0; i < frameCount; ++i) {
    cursor = frameBlocks[i].first;
    // Each entry is taken as the 16 tokens that follow, row by row.
    ReadToken();  // the frame's focal length, not used
    for (int row = 0; row < 4; ++row)
      for (int column = 0; column < 4; ++column) {
        ReadToken();
        const double entry = ParseDouble(tokenBuffer);
        if (!std::isfinite(entry)) {
          std::cerr << "Error: the \"FRAME" << i << "\" block of the project file " << filePath
                    << " holds " << entry << " at row " << row << ", column " << column
                    << " of its matrix, which is not finite\n";
          return false;
        }
        cameras[i](row, column) = entry;
      }
  }
  return true;
}

void CVrnsFileParser::WriteMotionType(std::ostream& stream) const {
  // Any nonzero motionType is written as ROTATION_ONLY.
  stream << (motionType != 0 ? "ROTATION_ONLY" : "FREE_MOVE") << "\n";
  const struct {
    const char* prefix;
    int mode;
  } modes[] = {{"FOCAL_", focalMode}, {"PRINCIPAL_", principalMode}, {"SKEW_", skewMode}};
  for (const auto& mode : modes)
    if (const char* word = ModeWord(mode.mode)) stream << mode.prefix << word << "\n";
}

bool CVrnsFileParser::Resave(const std::string& path, const std::string& sequenceText,
                             const std::vector<int>& indices) {
  if (indices.empty()) {
    std::cerr << "There is no data to resave a vrn file!\n";
    return false;
  }
  // Every index is checked before the file is created, so a bad list leaves no file behind.
  for (int index : indices)
    if (index < 0 || index >= static_cast<int>(cameras.size())) {
      std::cerr << "Error: frame " << index << " is not a frame of the project "
                << filePath << " (it has " << cameras.size() << ")\n";
      return false;
    }
  // ".vrn" is always appended to the given path.
  const std::string outPath = path + ".vrn";
  errno = 0;
  std::ofstream fs(outPath, std::ios::out | std::ios::trunc);
  if (!fs) {
    std::cerr << "Can not create file:" << outPath << ": " << Platform::LastErrorText() << "\n";
    return false;
  }
  const long long count = static_cast<long long>(indices.size());
  // A single frame keeps the project's own step.
  const long long outStep =
      count >= 2 ? static_cast<long long>(step) * (indices[1] - indices[0]) : step;
  fs << "#camera track project file\n";
  fs << "<Image Sequence>\n";
  fs << "Sequence:" << sequenceText << "\n";
  fs << "start:" << 0 << "\n";
  fs << "step:" << outStep << "\n";
  // With start 0 this end reads back as count frames. For example, count 5 and step 6 give end 24,
  // and (24 - 0) / 6 + 1 = 5.
  fs << "end:" << (count - 1) * outStep << "\n";
  fs << "</Image Sequence>\n\n";
  fs << "<Motion Type>\n";
  WriteMotionType(fs);
  fs << "</Motion Type>\n\n";
  fs << "<intrinsic parameter>\n";
  // Flags and precision are saved so they can be restored after the scientific output below.
  const std::ios::fmtflags oldFlags = fs.flags();
  const std::streamsize oldPrecision = fs.precision();
  fs << std::scientific;
  // Without a read aspect ratio, fy/fx keeps fy when the file is read back.
  const double aspectOut = aspectRead ? aspect : fy / fx;
  fs << fx << "\t" << fy << "\t" << cx << "\t" << cy << "\t" << skew << "\t" << aspectOut
     << "\n";
  fs << "</intrinsic parameter>\n";
  fs << "<Camera Track>\n";
  // The matrices and per-frame focal lengths use 10 digits. The intrinsics above were written at
  // the stream's earlier precision.
  fs.precision(10);
  for (long long c = 0; c < count; ++c) {
    // Frames are renumbered 0 ... count-1 to match the written numbering, so FindFrameBlocks finds
    // them in order.
    fs << "<FRAME" << c << ">\n";
    // Written as each frame's focal token, which ReadCameraTrack reads past.
    fs << fx << "\n";
    const Eigen::Matrix4d& matrix = cameras[indices[c]];
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) fs << matrix(row, column) << "\t";
      fs << "\n";
    }
    fs << "</FRAME" << c << ">\n";
  }
  fs << "</Camera Track>\n\n";
  fs.precision(oldPrecision);
  fs.flags(oldFlags);
  fs.close();
  // close flushes the stream, so fail also catches write errors from earlier output. The partial
  // file is then removed.
  if (fs.fail()) {
    std::cerr << "Error: could not write the file " << outPath << "\n";
    Platform::RemoveFile(outPath);
    return false;
  }
  return true;
}

}  // namespace Qel_Sorvanta
