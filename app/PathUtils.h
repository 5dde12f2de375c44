// Path strings: folder, file name, title and extension, and the frame number
// that an image path carries right before its extension. Both '/' and '\'
// separate folders.
#pragma once

#include <string>

namespace Qel_Sorvanta {

// Up to and including the last separator; empty when there is none.
std::string GetDirectory(std::string path);
// After the last separator; the whole path when there is none.
std::string GetFileName(std::string path);
// The file name without the part from its last '.' on.
std::string GetFileTitle(std::string path);
// After the last '.' of the whole path; empty when there is none.
std::string GetExtension(std::string path);
// Before the last '.' of the whole path; the whole path when there is none.
std::string RemoveExtension(std::string path);

// Value of the run of digits right before the last '.' (or at the end of a
// path without '.'); -1 when there is none or it does not fit in an int.
int FrameNumberOf(std::string path);

// The path with its frame number shifted by delta, written at least as wide
// as the original run; unchanged when the path has no frame number.
std::string OffsetFrameNumber(std::string path, int delta);

}  // namespace Qel_Sorvanta
