// Pixel image: width x height pixels of `channels` values of T, rows
// rowStride bytes apart (rounded up to a multiple of 4 bytes).
// Element (x, y, c) lies at byte y * rowStride + (x * channels + c) * sizeof(T).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

template <class T>
class VurImage {
 public:
  VurImage() = default;
  VurImage(int width, int height, int channels) { Allocate(width, height, channels); }
  VurImage(const VurImage& other) { CopyFrom(other); }
  VurImage& operator=(const VurImage& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  // Takes the buffer over; the source is left empty (0 x 0).
  VurImage(VurImage&& other) noexcept { TakeFrom(other); }
  VurImage& operator=(VurImage&& other) noexcept {
    if (this != &other) TakeFrom(other);
    return *this;
  }
  virtual ~VurImage() { Release(); }

  // Keeps buffer and content when the counts are unchanged; otherwise a
  // fresh buffer.
  void Reallocate(int width, int height, int channels) {
    if (width == this->width && height == this->height && channels == this->channels) return;
    Release();
    Allocate(width, height, channels);
  }

  // Always a fresh buffer, every value of every pixel set to value.
  void AllocateFilled(int width, int height, int channels, unsigned char value) {
    Release();
    Allocate(width, height, channels);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels * sizeof(T);
    for (int y = 0; y < height; ++y)
      std::memset(RowBytes(y), value, rowBytes);
  }

  int Width() const { return width; }
  int Height() const { return height; }
  int Channels() const { return channels; }
  int RowStride() const { return rowStride; }
  int ByteSize() const { return byteSize; }
  T* Data() { return data; }
  const T* Data() const { return data; }
  bool IsValid() const { return data != nullptr; }

  T& At(int x, int y, int c = 0) { return *PixelAddress(x, y, c); }
  T* PixelAddress(int x, int y, int c = 0) {
    return reinterpret_cast<T*>(RowBytes(y) + (static_cast<std::size_t>(x) * channels + c) * sizeof(T));
  }
  const T* PixelAddress(int x, int y, int c = 0) const {
    return reinterpret_cast<const T*>(RowBytes(y) +
                                      (static_cast<std::size_t>(x) * channels + c) * sizeof(T));
  }
  T GetPixel(int x, int y, int c = 0) const { return *PixelAddress(x, y, c); }
  const T& GetPixelRef(int x, int y, int c = 0) const { return *PixelAddress(x, y, c); }

 private:
  unsigned char* RowBytes(int y) { return storage.get() + static_cast<std::size_t>(y) * rowStride; }
  const unsigned char* RowBytes(int y) const {
    return storage.get() + static_cast<std::size_t>(y) * rowStride;
  }

  // Sets the counts and a zeroed buffer (padding bytes included). Counts
  // whose buffer would not fit the int byte size give an empty image.
  void Allocate(int newWidth, int newHeight, int newChannels) {
    const std::int64_t rowBytes =
        static_cast<std::int64_t>(newWidth) * newChannels * static_cast<std::int64_t>(sizeof(T));
    const std::int64_t stride = rowBytes > 0 ? (rowBytes + 3) / 4 * 4 : 0;
    const std::int64_t total = newHeight > 0 ? stride * newHeight : 0;
    if (total > INT32_MAX) {
      width = height = channels = rowStride = byteSize = 0;
      return;
    }
    width = newWidth;
    height = newHeight;
    channels = newChannels;
    rowStride = static_cast<int>(stride);
    byteSize = static_cast<int>(total);
    if (byteSize <= 0) return;
    storage.reset(new unsigned char[static_cast<std::size_t>(byteSize)]());
    data = reinterpret_cast<T*>(storage.get());
  }

  void Release() {
    storage.reset();
    data = nullptr;
    byteSize = 0;
  }

  void CopyFrom(const VurImage& other) {
    Reallocate(other.width, other.height, other.channels);
    if (byteSize > 0) std::memcpy(storage.get(), other.storage.get(), static_cast<std::size_t>(byteSize));
  }

  void TakeFrom(VurImage& other) noexcept {
    storage = std::move(other.storage);
    data = other.data;
    width = other.width;
    height = other.height;
    channels = other.channels;
    rowStride = other.rowStride;
    byteSize = other.byteSize;
    other.data = nullptr;
    other.width = other.height = other.channels = other.rowStride = other.byteSize = 0;
  }

  std::unique_ptr<unsigned char[]> storage;
  T* data = nullptr;
  int width = 0;
  int height = 0;
  int channels = 0;
  int rowStride = 0;
  int byteSize = 0;
};
