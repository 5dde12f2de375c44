// Merging stage: while there are more point files than MaxFileNum, groups of
// neighbouring files become single files of the same sorted format.
//
// A pass never loses or doubles a record, whatever fails or ends the process:
// it writes every merged file first, then records in the pass-state file that
// the pass is written, deletes its inputs, records that, moves the merged
// files onto the point-file names and records the pass as complete. A run
// that finds the state file finishes the pass it describes and goes on from
// its files; a pass recorded as written whose merged files are not all whole
// is merged again from its inputs, which are all still there.
//
// After the selection the state file records it as complete before any point
// file is deleted, so that a run which finds that record only finishes the
// deletes.
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "HeldRecords.h"
#include "PointFile.h"
#include "VideoReconstruction.h"
#include "platform/FileSystem.h"

namespace Qel_Sorvanta {

// How far a pass has come: its merged files are all written; its inputs are
// all deleted; its merged files are all moved onto the point-file names. Then
// `selected`: PSR.npts is complete and the point files 0 ... outputs - 1 are
// left to delete.
enum class PassStep { written, deleted, replaced, selected };

struct MergePass {
  PassStep step = PassStep::written;
  int inputs = 0;   // point files 0 ... inputs - 1 before the pass
  int outputs = 0;  // merged files 0 ... outputs - 1
  // `selected`: the sizes of PSR.npts and PtNorm.obj as the selection wrote
  // them; -1 in a record of the older form, which has none.
  long long psrBytes = -1, objBytes = -1;
};

namespace {

// Merges the point files first ... last into the file at mergedPath; false,
// with a message, when a file cannot be read or the merged one written.
// *refusedInput is the input that the reader refused to open, -1 for none,
// and *unreadable tells whether the system refused it.
bool MergeGroup(const std::vector<std::string>& inputs, const std::string& mergedPath,
                int* refusedInput, bool* unreadable) {
  *refusedInput = -1;
  std::vector<PointFileReader> pointCldFileVec(inputs.size());
  long long mergePtNum = 0;
  for (size_t j = 0; j < inputs.size(); ++j) {
    if (!pointCldFileVec[j].Open(inputs[j])) {
      *refusedInput = static_cast<int>(j);
      *unreadable = pointCldFileVec[j].Unreadable();
      return false;
    }
    mergePtNum += pointCldFileVec[j].Count();
  }
  if (mergePtNum > INT32_MAX) {
    std::cout << "Can't merge into " << mergedPath << ": " << mergePtNum
              << " records are more than a point file holds\n";
    return false;
  }
  errno = 0;
  std::string createError;
  std::FILE* merged = Platform::CreateNewFile(mergedPath, "wb+", &createError);
  if (!merged) {
    std::cout << "Can't create the merged point file " << mergedPath << ": " << createError << "\n";
    return false;
  }
  const std::int32_t count = static_cast<std::int32_t>(mergePtNum);
  bool written = std::fwrite(&count, sizeof(count), 1, merged) == 1;
  const bool read = written && MergeRecords(pointCldFileVec, [&](const MergeHeapEntry& entry) {
                      const SamplePoint record = ToRecord(entry);
                      return written = std::fwrite(&record, sizeof(record), 1, merged) == 1;
                    });
  written = std::fclose(merged) == 0 && written;
  if (!written)
    std::cout << "Can't write the merged point file " << mergedPath << ": "
              << Platform::LastErrorText() << "\n";
  // On the disk before the pass is recorded and its inputs are deleted.
  std::string reason;
  const bool flushed = read && written && Platform::FlushFile(mergedPath, &reason);
  if (read && written && !flushed)
    std::cout << "Can't write the merged point file " << mergedPath
              << ": it could not be flushed to disk: " << reason << "\n";
  if (!flushed) {
    Platform::RemoveFile(mergedPath);
    return false;
  }
  return true;
}

const char* StepName(PassStep step) {
  switch (step) {
    case PassStep::written: return "written";
    case PassStep::deleted: return "deleted";
    case PassStep::replaced: return "replaced";
    case PassStep::selected: return "selected";
  }
  return "";
}

// A whole token read as a count or size; false for anything else, an
// overflow included.
bool ReadNumber(const std::string& token, long long& value) {
  const char* const end = token.data() + token.size();
  const std::from_chars_result read = std::from_chars(token.data(), end, value);
  return read.ec == std::errc() && read.ptr == end;
}

// A pass whose inputs or moves are not all done.
bool UnderWay(const MergePass& pass) {
  return pass.step == PassStep::written || pass.step == PassStep::deleted;
}

// The state file holds one line: the step's name, the input count and the
// output count, and for `selected` the byte sizes of PSR.npts and
// PtNorm.obj. A run of frameCount frames writes at most frameCount point
// files, so no larger count is taken.
bool ReadPass(const std::string& path, const std::string& folder, long long frameCount,
              const std::string& configPath, MergePass& pass) {
  // Only a regular file is opened: a pipe or a device in its place would
  // block the run or feed it without end.
  long long size = -1;
  std::string reason;
  if (!Platform::SizeOfPresentFile(path, size, &reason)) {
    std::cout << "Can't read the merge state file " << path << ": " << reason;
    // No run deletes or replaces what is not a regular file.
    if (reason == Platform::kNotARegularFile)
      std::cout << "; no file is changed. Move it out of " << folder << " and run again";
    std::cout << "\n";
    return false;
  }
  const long long longestRecord = 100;  // "selected", two int counts, two 64-bit sizes
  std::string text(static_cast<size_t>(std::min(size, longestRecord + 1)), '\0');
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  bool read = file != nullptr;
  if (read) {
    text.resize(std::fread(&text[0], 1, text.size(), file));
    read = !std::ferror(file);
  }
  if (!read) reason = Platform::LastErrorText();
  if (file) std::fclose(file);
  if (!read) {
    std::cout << "Can't read the merge state file " << path << ": " << reason << "\n";
    return false;
  }
  std::istringstream line(static_cast<long long>(text.size()) > longestRecord ? "" : text);
  std::vector<std::string> words;  // one more than a line holds shows a longer one
  for (std::string word; words.size() < 6 && line >> word;) words.push_back(word);
  bool known = false;
  for (PassStep candidate :
       {PassStep::written, PassStep::deleted, PassStep::replaced, PassStep::selected})
    if (!words.empty() && words[0] == StepName(candidate)) {
      pass.step = candidate;
      known = true;
    }
  // A `selected` line of the older form has no sizes.
  const bool withSizes = known && pass.step == PassStep::selected && words.size() == 5;
  long long inputs = 0, outputs = 0;
  const bool parsed =
      known && (words.size() == 3 || withSizes) && ReadNumber(words[1], inputs) &&
      ReadNumber(words[2], outputs) &&
      (!withSizes || (ReadNumber(words[3], pass.psrBytes) && ReadNumber(words[4], pass.objBytes) &&
                      pass.psrBytes >= 0 && pass.objBytes >= 0));
  if (!parsed || outputs < 1 || inputs < outputs) {
    std::cout << "The merge state file " << path
              << " is damaged: it must hold one line \"written\", \"deleted\", \"replaced\" or"
                 " \"selected\" followed by the input and output file counts; no file is changed."
                 " Move it out of "
              << folder << " to go on from the point files there, or set IfRunPointSample 1 in "
              << configPath << " to sample again\n";
    return false;
  }
  if (inputs > frameCount) {
    std::cout << "The merge state file " << path << " does not fit the frame range: its counts are "
              << inputs << " and " << outputs
              << ", but the frames StartFrmIdx ... EndFrmIdx give at most " << frameCount
              << " point files; no file is changed. Set the frame range of the run that wrote it "
                 "in "
              << configPath << ", or IfRunPointSample 1 to sample again\n";
    return false;
  }
  pass.inputs = static_cast<int>(inputs);
  pass.outputs = static_cast<int>(outputs);
  return true;
}

// Writes the record once every change it records is on the disk: the
// folder is flushed before the record takes its place.
bool WritePass(const std::string& path, const MergePass& pass) {
  Platform::AtomicOutput output(path);
  std::string reason;
  errno = 0;
  std::FILE* file = output.open("w", &reason);
  bool written = file != nullptr &&
                 std::fprintf(file, "%s %d %d", StepName(pass.step), pass.inputs, pass.outputs) > 0;
  if (written && pass.step == PassStep::selected)
    written = std::fprintf(file, " %lld %lld", pass.psrBytes, pass.objBytes) > 0;
  written = written && std::fputc('\n', file) != EOF;
  if (file) written = std::fclose(file) == 0 && written;
  if (file && !written) reason = Platform::LastErrorText();
  if (!written || !output.commitAfterFolder(&reason)) {
    std::cout << "Can't write the merge state file " << path << ": " << reason << "\n";
    return false;
  }
  return true;
}

// The record as its line says it: "deleted 8 5".
std::string RecordText(const MergePass& pass) {
  return std::string(StepName(pass.step)) + " " + std::to_string(pass.inputs) + " " +
         std::to_string(pass.outputs);
}

// "A" or "A ... B".
std::string FileRange(const std::string& first, const std::string& last) {
  return first == last ? first : first + " ... " + last;
}

// The numbered work files, a run of consecutive numbers as "A ... B":
// "Rec/_PtCld1.raw, Rec/_PtCld4.raw ... Rec/_PtCld7.raw".
std::string NumberedFiles(const std::string& workDir, const char* prefix,
                          const std::vector<int>& numbers) {
  auto name = [&](int k) { return workDir + prefix + std::to_string(k) + ".raw"; };
  std::string text;
  for (size_t first = 0, last = 0; first < numbers.size(); first = last + 1) {
    for (last = first; last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1;) ++last;
    if (!text.empty()) text += ", ";
    text += FileRange(name(numbers[first]), name(numbers[last]));
  }
  return text;
}

// The numbers in the set from `first` on, in order.
std::vector<int> From(const std::set<int>& numbers, int first) {
  return std::vector<int>(numbers.lower_bound(first), numbers.end());
}

// What stands at a point or merged file that the reader refused to open
// (`unreadable` as it says): nothing, a file whose bytes do not fit its
// count, something other than a regular file, or what the system refused.
enum class Lack { missing, damaged, notRegular, refused };

Lack LackAt(const std::string& path, bool unreadable) {
  bool found = false;
  if (unreadable)
    return Platform::OtherThanRegularFile(path, found) && found ? Lack::notRegular : Lack::refused;
  if (!Platform::PathExists(path, found)) return Lack::refused;
  return found ? Lack::damaged : Lack::missing;
}

// Whether the work file is there; false, with a message naming it, when the
// system cannot tell.
bool IsThere(const std::string& path, bool& there) {
  std::string reason;
  if (Platform::PathExists(path, there, &reason)) return true;
  std::cout << "Can't tell whether " << path << " is there: " << reason << "\n";
  return false;
}

// The numbers k of the names prefix + k + ".raw" among the names, k written
// as the work files write it (no sign, no leading zero).
std::set<int> NumberedNames(const std::vector<std::string>& names, const std::string& prefix) {
  std::set<int> numbers;
  const std::string extension = ".raw";
  for (const std::string& name : names) {
    if (name.size() <= prefix.size() + extension.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
      continue;
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
    int number = 0;
    const std::from_chars_result read =
        std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (read.ec == std::errc() && read.ptr == digits.data() + digits.size() && number >= 0 &&
        std::to_string(number) == digits)
      numbers.insert(number);
  }
  return numbers;
}

}  // namespace

std::string CVideoReconstruction::MergeStatePath() const { return workDir + "_MrgPass.txt"; }

bool CVideoReconstruction::NumberedWorkFiles(std::set<int>& pointFiles,
                                             std::set<int>& mergedFiles) const {
  std::vector<std::string> names;
  std::string reason;
  if (!Platform::ListFolder(workDir, names, &reason)) {
    std::cout << "Can't read the work folder " << workDir << ": " << reason << "\n";
    return false;
  }
  pointFiles = NumberedNames(names, "_PtCld");
  mergedFiles = NumberedNames(names, "_MrgPtCld");
  return true;
}

void CVideoReconstruction::TellRecordDiffers(const MergePass& pass, const std::string& difference,
                                             const std::string& toMove,
                                             const std::vector<int>& pointsToPutBack,
                                             const std::vector<int>& mergedToPutBack) const {
  std::cout << "The merge state file " << MergeStatePath() << " records \"" << RecordText(pass)
            << "\", which does not match the folder: " << difference << "; no file is changed. "
            << HowOnBesideRecord(toMove, pointsToPutBack, mergedToPutBack) << "\n";
}

std::string CVideoReconstruction::HowOnBesideRecord(const std::string& toMove,
                                                    const std::vector<int>& pointsToPutBack,
                                                    const std::vector<int>& mergedToPutBack) const {
  const std::string sampleAgain = " IfRunPointSample 1 in " + configPath + " to sample again";
  if (!toMove.empty())
    return "Move " + toMove + " out of " + WorkFolder() + " if the record is right, or set" +
           sampleAgain;
  std::string files = NumberedFiles(workDir, "_PtCld", pointsToPutBack);
  if (!files.empty() && !mergedToPutBack.empty()) files += " and ";
  files += NumberedFiles(workDir, "_MrgPtCld", mergedToPutBack);
  if (!files.empty())
    return "Put back " + files +
           (pointsToPutBack.size() + mergedToPutBack.size() > 1 ? " if they were" : " if it was") +
           " moved away, or set" + sampleAgain;
  return "Set" + sampleAgain;
}

void CVideoReconstruction::TellLackingPointFile(const std::string& stopped,
                                                const std::string& unchanged, int number,
                                                bool unreadable, bool sampled,
                                                const char* filesWere) const {
  const std::string path = WorkFile("_PtCld", number, ".raw");
  const Lack lack = LackAt(path, unreadable);
  std::cout << stopped;
  if (lack == Lack::refused) {
    std::cout << "\n";
    return;
  }
  std::cout << unchanged;
  // No run reads, deletes or replaces what is not a regular file.
  if (lack == Lack::notRegular) {
    std::cout << ". Move " << path << " out of " << WorkFolder() << " and run again\n";
    return;
  }
  // Only a file missing past every sampled one may lie outside the frames
  // that the sampling had.
  bool laterThere = true;
  std::set<int> pointFiles, mergedFiles;
  if (sampled && lack == Lack::missing && NumberedWorkFiles(pointFiles, mergedFiles))
    laterThere = !pointFiles.empty() && *pointFiles.rbegin() > number;
  if (!laterThere)
    std::cout << ". Set the frame range " << filesWere << " sampled with in " << configPath
              << ", or IfRunPointSample 1 to sample again\n";
  else
    std::cout << ". Put back " << (lack == Lack::missing ? "" : "a whole copy of ") << path
              << ", or set IfRunPointSample 1 in " << configPath << " to sample again\n";
}

bool CVideoReconstruction::TellRefusedInCheck(const std::vector<std::string>& paths) const {
  for (const std::string& path : paths) {
    bool other = false;
    if (!Platform::OtherThanRegularFile(path, other)) return false;
    if (other) {
      std::cout << "No file is changed. Move " << path << " out of " << WorkFolder()
                << " and run again\n";
      return false;
    }
  }
  return false;
}

bool CVideoReconstruction::CheckWorkFolder(const MergePass* pass, std::vector<int>& stale,
                                           bool& mergeAgain) {
  stale.clear();
  mergeAgain = false;
  std::set<int> pointFiles, mergedFiles;
  if (!NumberedWorkFiles(pointFiles, mergedFiles)) return false;
  auto pointFile = [&](int k) { return WorkFile("_PtCld", k, ".raw"); };
  auto merged = [&](int k) { return WorkFile("_MrgPtCld", k, ".raw"); };
  const int lastPointFile = pointFiles.empty() ? -1 : *pointFiles.rbegin();
  const int lastMerged = mergedFiles.empty() ? -1 : *mergedFiles.rbegin();
  // Merged files that no finished pass owns go only when the point files
  // 0 ... holders - 1, which the next step reads, hold every record.
  int holders = 0;
  std::string difference, toMove;
  // Of a pass under way: its merged files that are missing; of a written
  // one, the one whose count its open found damaged (named once, by that
  // open).
  std::vector<int> missingMerged;
  int damagedMerged = -1;
  if (!pass) {
    holders = static_cast<int>(RangeFrameCount());
    // A run that did not sample goes by the files an earlier sampling left:
    // more of them than the range gives were sampled for another range.
    if (samplesInDisparityRange < 0 && lastPointFile >= holders) {
      std::cout << "The point files in " << WorkFolder() << " go up to " << pointFile(lastPointFile)
                << ", but the frames StartFrmIdx ... EndFrmIdx (" << params.StartFrmIdx << " ... "
                << params.EndFrmIdx << ") give only " << holders
                << ": they were sampled for another frame range; no file is changed. Set the "
                   "frame range they were sampled with in "
                << configPath << ", or IfRunPointSample 1 to sample again\n";
      return false;
    }
  } else if (pass->step == PassStep::written) {
    if (lastPointFile >= pass->inputs) {
      toMove = NumberedFiles(workDir, "_PtCld", From(pointFiles, pass->inputs));
    } else if (lastMerged >= pass->outputs) {
      toMove = NumberedFiles(workDir, "_MrgPtCld", From(mergedFiles, pass->outputs));
    } else {
      // A missing merged file is no failure: the pass is merged again.
      for (int k = 0; k < pass->outputs; ++k)
        if (!mergedFiles.count(k)) missingMerged.push_back(k);
      bool whole = missingMerged.empty();
      for (int k : mergedFiles) {
        PointFileReader reader;
        if (reader.OpenWrittenPart(merged(k))) {
          if (reader.Whole()) continue;
          // Cut short: the strict open names it, as any file that does not
          // fit its count.
          reader.Open(merged(k));
        } else {
          if (reader.Unreadable()) return TellRefusedInCheck({merged(k)});
          damagedMerged = k;
        }
        whole = false;
        break;
      }
      if (whole) {
        // Its inputs go next: the merged file of each group must hold them.
        if (!CheckPassGroups(*pass, pointFiles, difference, toMove)) {
          std::vector<std::string> inputs;  // in the order it opens them
          for (int j : pointFiles) inputs.push_back(pointFile(j));
          return TellRefusedInCheck(inputs);
        }
      } else {
        // Merged again from its inputs, once they are shown to be there.
        mergeAgain = true;
        holders = pass->inputs;
      }
    }
    if (!toMove.empty() && difference.empty()) difference = "it does not account for " + toMove;
  } else if (pass->step == PassStep::deleted) {
    // Point files below the output count with no merged file of their
    // number are merged files moved there; any other is an input.
    std::vector<int> inputsThere;
    for (int k : pointFiles)
      if (k >= pass->outputs || mergedFiles.count(k)) inputsThere.push_back(k);
    if (!inputsThere.empty()) {
      toMove = NumberedFiles(workDir, "_PtCld", inputsThere);
      difference = "it records " + toMove + " as deleted, but " +
                   (inputsThere.size() > 1 ? "they are" : "it is") + " there";
    } else if (lastMerged >= pass->outputs) {
      toMove = NumberedFiles(workDir, "_MrgPtCld", From(mergedFiles, pass->outputs));
      difference = "it does not account for " + toMove;
    }
    // Every merged file is either still to move, and whole, or moved onto
    // its point-file name, whole.
    for (int k = 0; difference.empty() && k < pass->outputs; ++k) {
      if (!mergedFiles.count(k) && !pointFiles.count(k)) {
        difference = merged(k) + " is missing, and no point file " + pointFile(k) + " holds its records";
        missingMerged.push_back(k);
        break;
      }
      const std::string file = mergedFiles.count(k) ? merged(k) : pointFile(k);
      PointFileReader reader;
      if (reader.Open(file)) continue;
      // A file the system cannot read may be whole: its message says so.
      if (reader.Unreadable()) return TellRefusedInCheck({file});
      difference = file + " is not whole";
    }
  } else {  // replaced, selected: the point files 0 ... outputs - 1
    holders = pass->outputs;
    if (lastPointFile >= pass->outputs) {
      toMove = NumberedFiles(workDir, "_PtCld", From(pointFiles, pass->outputs));
      difference = "it does not account for " + toMove;
    }
  }
  if (!difference.empty()) {
    TellRecordDiffers(*pass, difference, toMove, {}, missingMerged);
    return false;
  }
  const bool finished = !pass || !UnderWay(*pass);
  if (!(finished || mergeAgain) || (mergedFiles.empty() && !mergeAgain)) return true;
  std::vector<int> missing, broken;
  for (int k = 0; k < holders; ++k) {
    if (!pointFiles.count(k)) {
      missing.push_back(k);
      continue;
    }
    PointFileReader reader;
    if (reader.Open(pointFile(k))) continue;
    if (reader.Unreadable()) return TellRefusedInCheck({pointFile(k)});
    broken.push_back(k);
  }
  // A merged file goes only once the point files that stay are shown to
  // hold each of its records.
  std::string unheld;
  int kept = -1;  // the merged file not shown to be held
  bool keptDamaged = false;  // its count is damaged
  bool keptFramesHeld = false;  // the point files hold each of its frames
  if (missing.empty() && broken.empty() && !mergedFiles.empty()) {
    std::vector<std::string> keepers;
    for (int k = 0; k < holders; ++k) keepers.push_back(pointFile(k));
    PointFileHolders holding;
    if (!holding.Read(keepers)) return false;
    for (int k : mergedFiles) {
      // A damaged count leaves its records unknown; its open names it.
      bool damaged = k == damagedMerged;
      if (!damaged) {
        PointFileReader reader;
        if (!reader.OpenWrittenPart(merged(k))) {
          if (reader.Unreadable()) return TellRefusedInCheck({merged(k)});
          damaged = true;
        }
      }
      std::string why = "is damaged, so its records cannot be compared";
      if (!damaged) {
        const Holding held = holding.Holds(merged(k), &why, &keptFramesHeld);
        if (held == Holding::unreadable) return false;
        if (held == Holding::held) continue;
      }
      unheld = merged(k) + " " + why;
      kept = k;
      keptDamaged = damaged;
      break;
    }
  }
  if (missing.empty() && broken.empty() && unheld.empty()) {
    stale.assign(mergedFiles.begin(), mergedFiles.end());
    return true;
  }
  std::string lacking;  // what the point files lack
  if (!missing.empty())
    lacking = NumberedFiles(workDir, "_PtCld", missing) + (missing.size() > 1 ? " are" : " is") +
              " missing";
  if (!missing.empty() && !broken.empty()) lacking += " and ";
  if (!broken.empty())
    lacking += NumberedFiles(workDir, "_PtCld", broken) + (broken.size() > 1 ? " are" : " is") +
               " not whole";
  if (!unheld.empty()) lacking = unheld;
  const std::string holderFiles = FileRange(pointFile(0), pointFile(holders - 1));
  // What may have been moved away: the merged files of a written pass whose
  // deletes have begun (they go from the first input on), otherwise the
  // point files that are missing.
  const bool deletesBegun = mergeAgain && !missing.empty() && missing.front() == 0;
  const std::vector<int> pointsToPutBack = deletesBegun ? std::vector<int>() : missing;
  const std::vector<int> mergedToPutBack = deletesBegun ? missingMerged : std::vector<int>();
  if (mergedFiles.empty()) {
    TellRecordDiffers(*pass,
                      "none of its merged files " +
                          FileRange(merged(0), merged(pass->outputs - 1)) +
                          " is there, and the point files " + holderFiles +
                          " to merge again do not hold all records: " + lacking,
                      "", pointsToPutBack, mergedToPutBack);
    return false;
  }
  const std::vector<int> mergedList(mergedFiles.begin(), mergedFiles.end());
  const bool one = mergedList.size() == 1;
  std::cout << (one ? "The merged point file " : "The merged point files ")
            << NumberedFiles(workDir, "_MrgPtCld", mergedList) << (one ? " is" : " are")
            << " kept, since the point files " << holderFiles << " that ";
  if (pass)
    std::cout << "the merge state file " << MergeStatePath() << " (\"" << RecordText(*pass)
              << "\") names";
  else
    std::cout << "the frames StartFrmIdx ... EndFrmIdx (" << params.StartFrmIdx << " ... "
              << params.EndFrmIdx << ") give";
  std::cout << " do not hold all records: " << lacking << "; no file is changed. ";
  if (pass) {
    // With the point files all there and whole, a merged file they do not
    // hold is what stands in the way, unless it holds frames that none of
    // them holds: then the record may be what is wrong.
    const bool mayMove = kept >= 0 && (keptDamaged || keptFramesHeld);
    std::cout << HowOnBesideRecord(mayMove ? merged(kept) : "", pointsToPutBack, mergedToPutBack)
              << "\n";
    return false;
  }
  // Only point files missing past every one there may lie outside the frames
  // that the sampling had.
  if (broken.empty() && (missing.empty() || missing.front() > lastPointFile))
    std::cout << "Set the frame range the point files were sampled with in " << configPath
              << ", put back the merge state file " << MergeStatePath()
              << " if it was moved away, or set IfRunPointSample 1 to sample again";
  else
    std::cout << "Put back the point files as they were sampled, put back the merge state file "
              << MergeStatePath() << " if it was moved away, or set IfRunPointSample 1 in "
              << configPath << " to sample again";
  if (keptDamaged)
    std::cout << "; once the point files are those that were sampled, " << merged(kept)
              << " may be moved out of " << WorkFolder();
  std::cout << "\n";
  return false;
}

bool CVideoReconstruction::CheckPassGroups(const MergePass& pass, const std::set<int>& pointFiles,
                                           std::string& difference, std::string& toMove) const {
  auto pointFile = [&](int k) { return WorkFile("_PtCld", k, ".raw"); };
  auto merged = [&](int k) { return WorkFile("_MrgPtCld", k, ".raw"); };
  // The groups as the merge forms them from the counts.
  const int size = static_cast<int>(
      std::ceil(static_cast<float>(pass.inputs) / static_cast<float>(pass.outputs)));
  const int groups = (pass.inputs + size - 1) / size;
  if (groups != pass.outputs) {
    difference = "its counts give " + std::to_string(groups) + " groups of up to " +
                 std::to_string(size) + " point files, not " + std::to_string(pass.outputs);
    return true;
  }
  std::vector<int> wrongCounts;
  std::string counts, unheld;
  for (int k = 0; k < pass.outputs; ++k) {
    const int first = k * size, last = std::min(first + size - 1, pass.inputs - 1);
    std::vector<int> there;
    for (int j = first; j <= last; ++j)
      if (pointFiles.count(j)) there.push_back(j);
    // All deleted by the run that stopped: nothing of the group is left to delete.
    if (there.empty()) continue;
    // Each input left is opened once and stays open for the check below.
    long long sum = 0;
    bool whole = there.size() == static_cast<size_t>(last - first + 1);
    std::vector<PointFileReader> inputs;
    std::vector<int> opened;  // the numbers of the inputs that open
    int damaged = -1;         // the first that does not
    inputs.reserve(there.size());
    for (int j : there) {
      PointFileReader input;
      if (!input.OpenWrittenPart(pointFile(j))) {
        if (input.Unreadable()) return false;
        whole = false;
        if (damaged < 0) damaged = j;
        continue;
      }
      sum += input.Count();
      whole = whole && input.Whole();
      inputs.push_back(std::move(input));
      opened.push_back(j);
    }
    std::vector<PointFileReader> mergedFile(1);
    if (!mergedFile[0].Open(merged(k))) return false;
    if (whole) {
      if (sum == mergedFile[0].Count()) continue;
      wrongCounts.push_back(k);
      counts += (counts.empty() ? "" : ", and ") + merged(k) + " holds " +
                std::to_string(mergedFile[0].Count()) + " records, but the point files " +
                FileRange(pointFile(first), pointFile(last)) + " of its group hold " +
                std::to_string(sum);
      continue;
    }
    // Part of the group is deleted, or an input is cut short (a power loss
    // may cut a point file that the merge read whole): what is left must be
    // in the group's merged file. The inputs are merged once against it.
    std::string why;
    size_t file = 0;
    const Holding held = RecordsHeld(
        inputs, mergedFile, merged(k) + ", the merged file of its group, does not hold", &why, &file);
    if (held == Holding::unreadable) return false;
    if (!unheld.empty()) continue;
    if (held == Holding::notHeld && (damaged < 0 || opened[file] < damaged))
      unheld = pointFile(opened[file]) + " holds " + why;
    else if (damaged >= 0)
      unheld = pointFile(damaged) + " is damaged, so its records cannot be compared with " + merged(k);
  }
  if (!wrongCounts.empty()) {
    toMove = NumberedFiles(workDir, "_MrgPtCld", wrongCounts);
    difference = counts;
  } else {
    difference = unheld;
  }
  return true;
}

bool CVideoReconstruction::DeleteStaleMergedFiles(const std::vector<int>& stale) {
  for (int k : stale) {
    const std::string merged = WorkFile("_MrgPtCld", k, ".raw");
    std::string reason;
    if (!Platform::RemoveFileIfThere(merged, &reason)) {
      std::cout << "Can't delete the merged point file " << merged
                << " that an unrecorded merge pass left: " << reason << "\n";
      return false;
    }
  }
  return true;
}

bool CVideoReconstruction::StartNewPointFiles() {
  // The record and every point and merged file of the old point set go:
  // the new point files replace them all. The folder is flushed before the
  // first new point file, so that a crash cannot bring an old record back
  // beside new files.
  std::set<int> pointFiles, mergedFiles;
  if (!NumberedWorkFiles(pointFiles, mergedFiles)) return false;
  const int frameCount = static_cast<int>(RangeFrameCount());
  std::vector<std::string> old = {MergeStatePath()};
  for (int k : pointFiles)
    if (k >= frameCount) old.push_back(WorkFile("_PtCld", k, ".raw"));
  for (int k : mergedFiles) old.push_back(WorkFile("_MrgPtCld", k, ".raw"));
  std::string reason;
  for (const std::string& path : old)
    if (!Platform::RemoveFileIfThere(path, &reason)) {
      std::cout << "Can't delete " << path << " of the earlier point files: " << reason;
      if (reason == Platform::kNotARegularFile)
        std::cout << "; move it out of " << WorkFolder() << " and run again";
      std::cout << "\n";
      return false;
    }
  if (Platform::FlushFolder(WorkFolder(), &reason)) return true;
  std::cout << "Can't write the new point files: the folder " << WorkFolder()
            << " could not be flushed to disk: " << reason << "\n";
  return false;
}

std::string CVideoReconstruction::WorkFolder() const {
  return workDir.substr(0, workDir.size() - 1);
}

bool CVideoReconstruction::FlushBeforeResuming() {
  std::string reason;
  if (Platform::FlushFolder(WorkFolder(), &reason)) return true;
  std::cout << "Can't resume from the merge state file " << MergeStatePath() << ": the folder "
            << WorkFolder() << " could not be flushed to disk: " << reason << "\n";
  return false;
}

// Takes a written pass to its end: deletes the inputs, moves the merged files
// onto the point-file names. Each step can be repeated after an interruption.
bool CVideoReconstruction::FinishMergePass(int inputs, int outputs, bool inputsDeleted) {
  const std::string statePath = MergeStatePath();
  auto merged = [&](int k) { return WorkFile("_MrgPtCld", k, ".raw"); };
  auto pointFile = [&](int k) { return WorkFile("_PtCld", k, ".raw"); };
  // "the point file A" or "the point files A ... B".
  auto files = [&](const char* what, const char* prefix, int first, int last) {
    return std::string("the ") + what + (first == last ? " file " : " files ") +
           FileRange(WorkFile(prefix, first, ".raw"), WorkFile(prefix, last, ".raw"));
  };
  auto tellWhereTheRecordsAre = [&](int moved) {
    std::cout << "The records of the merge are in ";
    if (moved > 0) std::cout << files("point", "_PtCld", 0, moved - 1) << " and ";
    std::cout << files("merged point", "_MrgPtCld", moved, outputs - 1) << " (" << statePath
              << " records the merge); a run with IfRunPointSample 0 and IfRunMergePoint 1 "
                 "finishes it\n";
  };
  // Once the deletes are recorded, the folder check has found every input
  // gone.
  for (int j = 0; j < inputs && !inputsDeleted; ++j) {
    std::string reason;
    if (!Platform::RemoveFileIfThere(pointFile(j), &reason)) {
      std::cout << "Can't delete the point file " << pointFile(j) << ": " << reason << "\n";
      tellWhereTheRecordsAre(0);
      return false;
    }
  }
  if (!inputsDeleted && !WritePass(statePath, {PassStep::deleted, inputs, outputs})) {
    tellWhereTheRecordsAre(0);
    return false;
  }
  for (int k = 0; k < outputs; ++k) {
    // A merged file already moved by an interrupted run is in place.
    bool mergedThere = false, pointFileThere = false;
    if (!IsThere(merged(k), mergedThere) ||
        (!mergedThere && !IsThere(pointFile(k), pointFileThere))) {
      tellWhereTheRecordsAre(k);
      return false;
    }
    if (pointFileThere) continue;
    std::string reason;
    if (!Platform::MoveFile(merged(k), pointFile(k), &reason)) {
      std::cout << "Can't move the merged point file " << merged(k) << " to " << pointFile(k)
                << ": " << reason << "\n";
      tellWhereTheRecordsAre(k);
      return false;
    }
  }
  if (!WritePass(statePath, {PassStep::replaced, inputs, outputs})) {
    std::cout << "The records of the merge are in " << files("point", "_PtCld", 0, outputs - 1)
              << "\n";
    return false;
  }
  return true;
}

bool CVideoReconstruction::WorkFilesWhole(const char* prefix, int count, bool* unreadable) const {
  if (unreadable) *unreadable = false;
  for (int k = 0; k < count; ++k) {
    PointFileReader reader;
    if (reader.Open(WorkFile(prefix, k, ".raw"))) continue;
    if (unreadable) *unreadable = reader.Unreadable();
    if (reader.Unreadable()) TellRefusedInCheck({WorkFile(prefix, k, ".raw")});
    return false;
  }
  return true;
}

bool CVideoReconstruction::AnyPointFileLeft(int fileCount) const {
  for (int j = 0; j < fileCount; ++j) {
    bool there = false;
    if (!IsThere(WorkFile("_PtCld", j, ".raw"), there)) return false;
    if (there) return true;
  }
  const std::string psrPath = workDir + "PSR.npts";
  std::cout << "There is no point file to merge: "
            << FileRange(WorkFile("_PtCld", 0, ".raw"), WorkFile("_PtCld", fileCount - 1, ".raw"))
            << (fileCount > 1 ? " are all" : " is")
            << " missing; set IfRunPointSample 1 to sample again";
  // An empty PSR.npts has nothing to mesh.
  long long psrBytes = -1;
  if (Platform::FileSize(psrPath, psrBytes) && psrBytes > 0)
    std::cout << ", or IfRunPointSample 0 and IfRunMergePoint 0 to mesh the existing " << psrPath;
  std::cout << "\n";
  return false;
}

bool CVideoReconstruction::DeleteSelectedPointFiles(int fileCount) {
  MergePass record{PassStep::selected, fileCount, fileCount};
  for (const auto& [path, bytes] : {std::pair<std::string, long long*>{workDir + "PSR.npts", &record.psrBytes},
                                    std::pair<std::string, long long*>{workDir + "PtNorm.obj", &record.objBytes}}) {
    std::string reason;
    if (!Platform::SizeOfPresentFile(path, *bytes, &reason)) {
      std::cout << "Can't record the selection in " << MergeStatePath() << ": the size of " << path
                << " cannot be read: " << reason << "\n";
      return false;
    }
  }
  return WritePass(MergeStatePath(), record) && DeleteSelectionInputs(fileCount);
}

// The point files and the state file of a selection recorded as complete;
// files already deleted are fine. The state file goes only once the
// deletes are on the disk.
bool CVideoReconstruction::DeleteSelectionInputs(int fileCount) {
  const std::string statePath = MergeStatePath();
  const std::string hint = "; " + workDir +
                           "PSR.npts is complete, and a run with IfRunPointSample 0 and "
                           "IfRunMergePoint 1 finishes the deletes\n";
  for (int j = 0; j < fileCount; ++j) {
    const std::string pointFile = WorkFile("_PtCld", j, ".raw");
    std::string reason;
    if (!Platform::RemoveFileIfThere(pointFile, &reason)) {
      std::cout << "Can't delete the point file " << pointFile << ": " << reason;
      // No run deletes what is not a regular file.
      if (reason == Platform::kNotARegularFile)
        std::cout << "; " << workDir << "PSR.npts is complete: move " << pointFile << " out of "
                  << WorkFolder()
                  << ", and a run with IfRunPointSample 0 and IfRunMergePoint 1 finishes the "
                     "deletes\n";
      else
        std::cout << hint;
      return false;
    }
  }
  std::string reason;
  if (!Platform::FlushFolder(WorkFolder(), &reason)) {
    std::cout << "Can't delete the merge state file " << statePath << ": the folder "
              << WorkFolder() << " could not be flushed to disk: " << reason << hint;
    return false;
  }
  if (!Platform::RemoveFileIfThere(statePath, &reason)) {
    std::cout << "Can't delete the merge state file " << statePath << ": " << reason << hint;
    return false;
  }
  return true;
}

long long CVideoReconstruction::RangeFrameCount() const {
  return static_cast<long long>(params.EndFrmIdx) - params.StartFrmIdx + 1;
}

int CVideoReconstruction::FinishRecordedSelection() {
  const std::string statePath = MergeStatePath();
  bool recorded = false;
  if (!IsThere(statePath, recorded)) return -1;
  if (!recorded) return 0;
  MergePass pass;
  if (!ReadPass(statePath, WorkFolder(), RangeFrameCount(), configPath, pass)) return -1;
  if (pass.step != PassStep::selected) return 0;
  // Merged files beside the record are those of a selection made again
  // that a run stopped in its merge: the point files still hold every record.
  std::vector<int> stale;
  bool mergeAgain = false;
  if (!CheckWorkFolder(&pass, stale, mergeAgain)) return -1;
  // Only outputs that are what the selection wrote let its inputs go.
  const std::string psrPath = workDir + "PSR.npts", objPath = workDir + "PtNorm.obj";
  std::string difference;
  if (pass.psrBytes < 0) {
    difference = "it does not record the sizes of " + psrPath + " and " + objPath;
  } else {
    for (const auto& [path, recordedBytes] :
         {std::pair<std::string, long long>{psrPath, pass.psrBytes},
          std::pair<std::string, long long>{objPath, pass.objBytes}}) {
      long long bytes = -1;
      std::string reason;
      if (!Platform::FileSize(path, bytes, &reason)) {
        std::cout << "Can't read the size of " << path << ": " << reason << "\n";
        return -1;
      }
      if (bytes == recordedBytes) continue;
      difference = bytes < 0 ? path + " is missing"
                             : path + " holds " + std::to_string(bytes) + " bytes, not the " +
                                   std::to_string(recordedBytes) + " it was written with";
      break;
    }
  }
  if (difference.empty()) {
    // No run of this program merges beside a selection that is complete.
    if (!stale.empty()) {
      const std::string merged = NumberedFiles(workDir, "_MrgPtCld", stale);
      TellRecordDiffers(pass, "it does not account for " + merged, merged);
      return -1;
    }
    if (!FlushBeforeResuming() || !DeleteSelectionInputs(pass.outputs)) return -1;
    std::cout << psrPath << " is complete: an earlier run selected its points, and the point files"
              << " it left are deleted now\n";
    return 1;
  }
  const std::string pointFiles =
      FileRange(WorkFile("_PtCld", 0, ".raw"), WorkFile("_PtCld", pass.outputs - 1, ".raw"));
  std::cout << "The merge state file " << statePath << " records a complete selection, but "
            << difference << "\n";
  bool unreadable = false;
  if (!stale.empty() || WorkFilesWhole("_PtCld", pass.outputs, &unreadable)) {
    std::cout << "The points are selected again from the point files " << pointFiles << "\n";
    return 0;
  }
  if (unreadable) return -1;
  std::cout << "Nothing is deleted, since the point files " << pointFiles
            << " are not all there to select again; set IfRunPointSample 1 to sample again\n";
  return -1;
}

int CVideoReconstruction::MergePointFiles() {
  int n = static_cast<int>(RangeFrameCount());
  const std::string statePath = MergeStatePath();
  // An earlier run merged: finish its last pass and go on from its files,
  // once the folder is what its record says.
  bool recorded = false;
  if (!IsThere(statePath, recorded)) return -1;
  MergePass pass;
  if (recorded && !ReadPass(statePath, WorkFolder(), RangeFrameCount(), configPath, pass)) return -1;
  std::vector<int> stale;
  bool mergeAgain = false;
  if (!CheckWorkFolder(recorded ? &pass : nullptr, stale, mergeAgain)) return -1;
  // The record may have reached the folder but not yet the disk: it goes
  // there before anything is created, deleted or moved.
  if (recorded && !FlushBeforeResuming()) return -1;
  if (!DeleteStaleMergedFiles(stale)) return -1;
  if (mergeAgain) {
    if (!WritePass(statePath, {PassStep::replaced, pass.inputs, pass.inputs})) return -1;
    std::cout << "The pass recorded in " << statePath << " is merged again from the point files "
              << FileRange(WorkFile("_PtCld", 0, ".raw"), WorkFile("_PtCld", pass.inputs - 1, ".raw"))
              << "\n";
    pass = {PassStep::replaced, pass.inputs, pass.inputs};
  }
  if (recorded) {
    if (UnderWay(pass)) {
      if (!FinishMergePass(pass.inputs, pass.outputs, pass.step == PassStep::deleted)) return -1;
      std::cout << "Merged to " << pass.outputs << " Files\n";
    }
    n = pass.outputs;
  }
  if (n > 0 && !AnyPointFileLeft(n)) return -1;
  bool sampledFiles = !recorded;  // the point files are those a sampling wrote
  for (; n > params.MaxFileNum; sampledFiles = false) {
    const int g = static_cast<int>(std::ceil(static_cast<float>(n) / static_cast<float>(params.MaxFileNum)));
    const int size = static_cast<int>(std::ceil(static_cast<float>(n) / static_cast<float>(g)));
    // Every group is written before any input is deleted, so that a failure
    // leaves the point files as they were.
    std::vector<std::string> mergedFiles;
    for (int start = 0; start < n; start += size) {
      const int last = std::min(start + size - 1, n - 1);
      std::vector<std::string> inputs;
      for (int j = start; j <= last; ++j) inputs.push_back(WorkFile("_PtCld", j, ".raw"));
      mergedFiles.push_back(WorkFile("_MrgPtCld", start / size, ".raw"));
      int refusedInput = -1;
      bool unreadable = false;
      if (!MergeGroup(inputs, mergedFiles.back(), &refusedInput, &unreadable)) {
        mergedFiles.pop_back();
        for (const std::string& merged : mergedFiles) Platform::RemoveFile(merged);
        const std::string stopped = "Merging stopped; the point files are left as they were";
        if (refusedInput < 0)
          std::cout << stopped << "\n";
        else
          TellLackingPointFile(stopped, "", start + refusedInput, unreadable, sampledFiles,
                               "they were");
        return -1;
      }
    }
    if (!WritePass(statePath, {PassStep::written, n, g})) {
      for (const std::string& merged : mergedFiles) Platform::RemoveFile(merged);
      std::cout << "Merging stopped; the point files are left as they were\n";
      return -1;
    }
    if (!FinishMergePass(n, g, false)) return -1;
    n = g;
    std::cout << "Merged to " << g << " Files\n";
  }
  return n;
}

}  // namespace Qel_Sorvanta
