/*
 * Tests VurImage<T>'s memory layout and how it owns its buffer. Each row is width * channels *
 * sizeof(T) bytes rounded up to a multiple of 4, and element (x, y, c) sits at y * RowStride + (x
 * * channels + c) * sizeof(T), with zeroed padding. Copy, move, Reallocate and AllocateFilled are
 * checked for whether the buffer is shared, handed over, kept or replaced.
 */
#include "VurImage.h"

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <array>
#include <type_traits>
#include <utility>

TEST(VurImage, RowStrideAndByteSize) {
  struct Case {
    int width, height, channels, rowStride, byteSize;
  };
  // 3 bytes round up to 4, 15 to 16, and 641 to 644. 640 is already a multiple of 4.
  const Case byteCases[] = {{3, 2, 1, 4, 8}, {5, 2, 3, 16, 32}, {640, 1, 1, 640, 640},
                            {641, 2, 1, 644, 1288}};
  for (const Case& c : byteCases) {
    VurImage<unsigned char> image(c.width, c.height, c.channels);
    EXPECT_EQ(image.RowStride(), c.rowStride) << c.width;
    EXPECT_EQ(image.ByteSize(), c.byteSize) << c.width;
  }
  VurImage<float> floats(3, 2, 1);
  EXPECT_EQ(floats.RowStride(), 12);
  EXPECT_EQ(floats.ByteSize(), 24);
  VurImage<Eigen::Vector3f> points(4, 2, 1);
  EXPECT_EQ(points.RowStride(), 48);
  EXPECT_EQ(points.ByteSize(), 96);
}

TEST(VurImage, ElementsLieAtTheirByteOffsetsAndPaddingIsZero) {
  VurImage<unsigned char> image(3, 2, 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) image.At(x, y) = static_cast<unsigned char>(10 * y + x + 1);
  const unsigned char* bytes = image.Data();
  // Row 1 starts at byte 4, so x = 2 is byte 6, holding 10 * 1 + 2 + 1 = 13. Bytes 3 and 7 are row
  // padding.
  EXPECT_EQ(bytes[4 * 1 + 2], 13);
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(bytes[7], 0);
  VurImage<unsigned char> colour(2, 2, 3);
  colour.At(1, 1, 2) = 99;
  // 2 pixels * 3 channels = 6 bytes per row, padded to 8, so (1, 1, 2) lies at 8 + 1 * 3 + 2 = 13.
  EXPECT_EQ(colour.Data()[1 * 8 + (1 * 3 + 2)], 99);
  EXPECT_EQ(colour.PixelAddress(1, 1, 2), colour.Data() + 13);
  VurImage<Eigen::Vector3f> points(2, 2, 1);
  *points.PixelAddress(1, 1) = Eigen::Vector3f(1, 2, 3);
  EXPECT_EQ(points.GetPixelRef(1, 1).z(), 3.0f);
  // A row of two Vector3f is 24 bytes, or 6 floats, so float 3 * 3 + 1 = 10 is row 1, x 1,
  // component 1 (6 + 3 + 1).
  EXPECT_EQ(reinterpret_cast<const float*>(points.PixelAddress(0, 0))[3 * 3 + 1], 2.0f);
}

TEST(VurImage, ZeroCountsGiveAnEmptyImage) {
  // A zero in any count gives a null buffer and ByteSize 0, and copying or assigning such an image
  // keeps it empty.
  for (const auto& counts : {std::array<int, 3>{0, 5, 1}, {5, 0, 1}, {5, 5, 0}}) {
    VurImage<float> image(counts[0], counts[1], counts[2]);
    EXPECT_FALSE(image.Data());
    EXPECT_EQ(image.ByteSize(), 0);
    VurImage<float> copy(image);
    EXPECT_FALSE(copy.Data());
    VurImage<float> assigned(2, 2, 1);
    assigned = image;
    EXPECT_FALSE(assigned.Data());
    EXPECT_EQ(assigned.ByteSize(), 0);
  }
  VurImage<unsigned char> empty;
  EXPECT_FALSE(empty.IsValid());
}

TEST(VurImage, ReallocateKeepsContentOnlyForTheSameCounts) {
  VurImage<float> image(4, 3, 1);
  image.At(2, 1) = 7.5f;
  image.Reallocate(4, 3, 1);
  EXPECT_EQ(image.GetPixel(2, 1), 7.5f);
  // Different counts give a new buffer filled with zeros, even at positions that existed before.
  image.Reallocate(3, 4, 1);
  EXPECT_EQ(image.Width(), 3);
  EXPECT_EQ(image.GetPixel(2, 1), 0.0f);  // a fresh, zeroed buffer
}

TEST(VurImage, AllocateFilledAlwaysReplacesTheBuffer) {
  VurImage<unsigned char> mask(5, 3, 1);
  mask.At(0, 0) = 1;
  mask.AllocateFilled(5, 3, 1, 255);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(mask.GetPixel(x, y), 255);
  // Width 5 pads to a row of 8 bytes, so byte 5 is padding and is not filled.
  EXPECT_EQ(mask.Data()[5], 0);  // padding stays zero
}

TEST(VurImage, CopiesOwnTheirBuffersAndSelfAssignmentKeepsTheImage) {
  VurImage<unsigned char> source(3, 3, 3);
  source.At(1, 2, 0) = 42;
  VurImage<unsigned char> copy(source);
  copy.At(1, 2, 0) = 43;
  EXPECT_EQ(source.GetPixel(1, 2, 0), 42);
  VurImage<unsigned char> assigned;
  assigned = source;
  EXPECT_EQ(assigned.GetPixel(1, 2, 0), 42);
  EXPECT_NE(assigned.Data(), source.Data());
  VurImage<unsigned char>& alias = source;
  // Assigning an image to itself through a reference leaves its pixels and size unchanged.
  source = alias;
  EXPECT_EQ(source.GetPixel(1, 2, 0), 42);
  EXPECT_EQ(source.Width(), 3);
}

TEST(VurImage, MovesHandTheBufferOverAndLeaveTheSourceEmpty) {
  // Both moves must be noexcept so that a std::vector of images moves them when it grows instead
  // of copying.
  static_assert(std::is_nothrow_move_constructible<VurImage<float>>::value, "vector growth must move");
  static_assert(std::is_nothrow_move_assignable<VurImage<float>>::value, "");
  VurImage<unsigned char> source(5, 2, 3);
  source.At(4, 1, 2) = 7;
  const unsigned char* buffer = source.Data();
  VurImage<unsigned char> moved(std::move(source));
  EXPECT_EQ(moved.Data(), buffer);
  EXPECT_EQ(moved.GetPixel(4, 1, 2), 7);
  EXPECT_EQ(moved.RowStride(), 16);
  EXPECT_EQ(moved.ByteSize(), 32);
  EXPECT_FALSE(source.IsValid());
  // A moved-from image has zero width, height and byte size, and reports itself as not valid.
  EXPECT_EQ(source.Width() + source.Height() + source.ByteSize(), 0);

  VurImage<unsigned char> target(1, 1, 1);
  target = std::move(moved);
  EXPECT_EQ(target.Data(), buffer);
  EXPECT_EQ(target.Width(), 5);
  EXPECT_FALSE(moved.IsValid());
  VurImage<unsigned char>& alias = target;
  target = std::move(alias);
  EXPECT_EQ(target.GetPixel(4, 1, 2), 7);
  // A moved-from image takes a new buffer as any empty one does.
  source.Reallocate(2, 2, 1);
  EXPECT_TRUE(source.IsValid());
}
