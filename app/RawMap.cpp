/*
 * Reads and writes headerless one-channel map files straight into and out of a VurImage buffer,
 * converts 8-bit images to and from OpenCV's IplImage record, and loads colour images through
 * OpenCV's decoder. The readers leave errno as the failed open or read set it, or 0 after a short
 * read. IncompleteMapText and ImageLoadFailureText rely on that, so they must be called right
 * after the read they describe, to tell a missing file, a refused read and a short or undecodable
 * file apart. The typed public readers and writers all go through the two templates in the unnamed
 * namespace.
 */
#include "RawMap.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>
#include <opencv2/core/core_c.h>
#include <opencv2/core/types_c.h>
#include <opencv2/imgcodecs.hpp>

#include "platform/FileSystem.h"

namespace Qel_Sorvanta {

namespace {

template <class T>
VurImage<T> ReadRaw(int width, int height, const std::string& path, bool* complete) {
  // Cleared before anything else, so a failed open leaves it false rather than stale.
  if (complete) *complete = false;
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return VurImage<T>();  // errno tells why, for IncompleteMapText
  // Allocated before the read, so a short file still yields a valid image; only its first
  // bytesRead bytes come from the file.
  VurImage<T> image(width, height, 1);
  std::size_t bytesRead = 0;
  if (image.ByteSize() > 0)
    bytesRead = std::fread(image.Data(), 1, static_cast<std::size_t>(image.ByteSize()), file);
  // errno is the read's error when the system refused it, else 0: a file cut
  // short and a file that could not be read get different messages.
  const int error = std::ferror(file) ? errno : 0;
  // errno is saved into error first because fclose may change it.
  std::fclose(file);
  errno = error;
  // E.g. a 4 x 3 float map needs 48 bytes; a 40-byte file gives a valid image, complete false and
  // errno 0.
  if (complete) *complete = bytesRead == static_cast<std::size_t>(image.ByteSize());
  return image;
}

template <class T>
bool WriteRawImage(const VurImage<T>& image, const std::string& path, std::string* reason) {
  std::FILE* file = Platform::CreateNewFile(path, "wb+", reason);
  if (!file) return false;
  errno = 0;
  const std::size_t size = static_cast<std::size_t>(image.ByteSize());
  // An empty buffer counts as written without calling fwrite.
  bool written = size == 0 || std::fwrite(image.Data(), 1, size, file) == size;
  // fclose always runs and its result counts, so an error that shows only when buffered data is
  // flushed still fails the write.
  written = std::fclose(file) == 0 && written;
  // A short file would pass for a map; it is removed instead.
  if (!written) {
    // The reason is taken before RemoveFile, whose own calls could change the error it reports.
    if (reason) *reason = Platform::LastErrorText();
    Platform::RemoveFile(path);
  }
  return written;
}

}  // namespace

VurImage<float> ReadFloatRaw(int width, int height, const std::string& path, bool* complete) {
  return ReadRaw<float>(width, height, path, complete);
}

VurImage<unsigned char> ReadByteRaw(int width, int height, const std::string& path,
                                    bool* complete) {
  return ReadRaw<unsigned char>(width, height, path, complete);
}

std::string IncompleteMapText(bool opened, const char* shortText) {
  // E.g. a file that opened but held 40 of 48 bytes gives shortText. A refused read on an opened
  // file, or a failed open for any cause but a missing entry, falls through to the last line.
  if (opened && errno == 0) return shortText;
  if (!opened && errno == ENOENT) return " is missing; it must hold ";
  return " can't be read: " + Platform::LastErrorText() + "; it must hold ";
}

bool WriteRaw(const VurImage<float>& image, const std::string& path, std::string* reason) {
  return WriteRawImage(image, path, reason);
}

bool WriteRaw(const VurImage<unsigned char>& image, const std::string& path, std::string* reason) {
  return WriteRawImage(image, path, reason);
}

VurImage<float> ReadFloatRawClamped(int width, int height, const std::string& path, float low,
                                    float high) {
  VurImage<float> image = ReadFloatRaw(width, height, path);
  if (!image.IsValid()) return image;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      float& value = image.At(x, y);
      // max before min: with low above high, every value ends at high.
      value = std::max(low, value);
      value = std::min(high, value);
    }
  return image;
}

VurImage<unsigned char> ReadByteRawClamped(int width, int height, const std::string& path,
                                           int low, int high) {
  VurImage<unsigned char> image = ReadByteRaw(width, height, path);
  if (!image.IsValid()) return image;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      // Widened to int so that the bounds compare as ints, not bytes.
      int value = image.At(x, y);
      value = std::max(low, value);
      value = std::min(high, value);
      image.At(x, y) = static_cast<unsigned char>(value);
    }
  return image;
}

VurImage<unsigned char> FromIplImage(const IplImage* image) {
  if (!image) return VurImage<unsigned char>();
  VurImage<unsigned char> result(image->width, image->height, image->nChannels);
  if (!result.IsValid()) return result;
  // Bytes per row of pixels at 8 bits per channel. The record's widthStep may be larger, so rows
  // are copied one by one. E.g. width 5 with 3 channels copies 15 bytes per row, while
  // cvCreateImage pads such a row to 16.
  const std::size_t rowBytes = static_cast<std::size_t>(image->width) * image->nChannels;
  for (int y = 0; y < image->height; ++y)
    std::copy_n(reinterpret_cast<const unsigned char*>(image->imageData) +
                    static_cast<std::size_t>(y) * image->widthStep,
                rowBytes, result.PixelAddress(0, y));
  return result;
}

IplImage* ToIplImage(const VurImage<unsigned char>& image) {
  if (!image.IsValid()) return nullptr;
  IplImage* record =
      cvCreateImage(cvSize(image.Width(), image.Height()), IPL_DEPTH_8U, image.Channels());
  if (!record) return nullptr;
  // The same row-by-row copy in the other direction, into the record's padded rows.
  const std::size_t rowBytes = static_cast<std::size_t>(image.Width()) * image.Channels();
  for (int y = 0; y < image.Height(); ++y)
    std::copy_n(image.PixelAddress(0, y), rowBytes,
                reinterpret_cast<unsigned char*>(record->imageData) +
                    static_cast<std::size_t>(y) * record->widthStep);
  return record;
}

namespace {

// The file's bytes; false when it cannot be opened (*opened false) or the
// system refused a read, with errno telling why.
bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& bytes, bool* opened) {
  bytes.clear();
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  *opened = file != nullptr;
  if (!file) return false;
  unsigned char block[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof(block), file)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  // As in ReadRaw, errno becomes the read error or 0, kept across fclose.
  const int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  errno = error;
  return error == 0;
}

}  // namespace

VurImage<unsigned char> LoadColorImage(const std::string& path) {
  // The bytes are read here, not by the decoder, so that a read error is
  // told apart from an image that does not decode.
  std::vector<unsigned char> bytes;
  bool opened = false;
  // An empty file is treated like one that does not decode.
  if (!ReadFileBytes(path, bytes, &opened) || bytes.empty()) return VurImage<unsigned char>();
  cv::Mat loaded;
  try {
    loaded = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
    // A decoder that rejects the file: treated as an image that cannot be loaded.
  }
  if (loaded.empty()) return VurImage<unsigned char>();
  // cvIplImage builds a header over the Mat's pixels; FromIplImage copies them, so the result
  // outlives loaded.
  IplImage record = cvIplImage(loaded);
  return FromIplImage(&record);
}

std::string ImageLoadFailureText(const std::string& path) {
  std::vector<unsigned char> bytes;
  bool opened = false;
  // Reads the file again. A successful read, even of an empty file, means the decoder rejected it.
  if (ReadFileBytes(path, bytes, &opened)) return " is not an image that can be decoded";
  return (opened ? " can't be read: " : " can't be opened: ") + Platform::LastErrorText();
}

}  // namespace Qel_Sorvanta
