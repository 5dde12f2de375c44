// Headerless raw map files (a one-channel VurImage buffer as one block) and
// colour images read through OpenCV.
#pragma once

#include <string>

#include "VurImage.h"

struct _IplImage;
typedef struct _IplImage IplImage;

namespace Qel_Sorvanta {

// width x height floats. An empty image when the file cannot be opened. When
// `complete` is given it tells whether the file held the whole map. errno
// is left as the failed open or read set it, 0 after a read that only ran
// into the end of the file.
VurImage<float> ReadFloatRaw(int width, int height, const std::string& path,
                             bool* complete = nullptr);
// width x height bytes in rows padded to a multiple of 4 bytes.
VurImage<unsigned char> ReadByteRaw(int width, int height, const std::string& path,
                                    bool* complete = nullptr);

// For a message "<path><text><w> x <h> ..." about a map that the last
// ReadFloatRaw or ReadByteRaw did not read whole, right after it: shortText
// when the file opened (the image is valid) and was read to its end, else
// " is missing; it must hold " or " can't be read: <reason>; it must hold ".
std::string IncompleteMapText(bool opened, const char* shortText);

// The image's whole buffer in a new regular file (Platform::CreateNewFile);
// false, with the reason, when it cannot be created or written.
bool WriteRaw(const VurImage<float>& image, const std::string& path, std::string* reason = nullptr);
bool WriteRaw(const VurImage<unsigned char>& image, const std::string& path,
              std::string* reason = nullptr);

// The readers above with every value clamped to [low, high].
VurImage<float> ReadFloatRawClamped(int width, int height, const std::string& path, float low,
                                    float high);
VurImage<unsigned char> ReadByteRawClamped(int width, int height, const std::string& path,
                                           int low, int high);

// 8-bit OpenCV image record to and from a VurImage (null record: empty image;
// empty image: null record, released by the caller with cvReleaseImage).
VurImage<unsigned char> FromIplImage(const IplImage* image);
IplImage* ToIplImage(const VurImage<unsigned char>& image);

// Three-channel 8-bit colour image (blue, green, red); empty when the file
// cannot be loaded.
VurImage<unsigned char> LoadColorImage(const std::string& path);
// Why LoadColorImage gave no image, for a message after the path:
// " can't be opened: <reason>", " can't be read: <reason>" or
// " is not an image that can be decoded".
std::string ImageLoadFailureText(const std::string& path);

}  // namespace Qel_Sorvanta
