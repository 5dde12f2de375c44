// Builds PLY file bytes by hand for the reader tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

// Accumulates header text and binary payload in one string; numeric values are written in the byte
// order chosen at construction, whatever the host's order.
class PlyBytes {
 public:
  explicit PlyBytes(bool bigEndian = false) : bigEndian(bigEndian) {}
  PlyBytes& Text(const std::string& text) {
    bytes += text;
    return *this;
  }
  PlyBytes& Byte(unsigned char b) {
    bytes.push_back(static_cast<char>(b));
    return *this;
  }
  PlyBytes& Float(float value) { return Raw(&value, 4); }
  PlyBytes& Int(std::int32_t value) { return Raw(&value, 4); }
  PlyBytes& Short(std::int16_t value) { return Raw(&value, 2); }
  PlyBytes& Double(double value) { return Raw(&value, 8); }
  const std::string& Bytes() const { return bytes; }

 private:
  // Copies width bytes (at most 8) and reverses them when the wanted order differs from the
  // host's, so Int(1) with bigEndian true yields bytes 00 00 00 01.
  PlyBytes& Raw(const void* value, int width) {
    char buffer[8];
    std::memcpy(buffer, value, static_cast<std::size_t>(width));
    const std::uint16_t one = 1;
    // The first stored byte of a 16-bit 1 is 1 only on a little-endian host.
    const bool hostLittle = *reinterpret_cast<const unsigned char*>(&one) == 1;
    if (bigEndian == hostLittle) std::reverse(buffer, buffer + width);
    bytes.append(buffer, static_cast<std::size_t>(width));
    return *this;
  }
  bool bigEndian;
  std::string bytes;
};
