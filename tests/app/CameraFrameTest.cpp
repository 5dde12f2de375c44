/*
 * Tests the pinhole camera model: where the intrinsics sit in K, rigid poses and their inverses,
 * back-projecting a pixel at a depth and projecting it back, and per-pixel normals of a point map.
 * RigidPose builds general rotated and translated poses. PlanePointMap builds a point map of a
 * known plane by casting each pixel's ray, so the normals from NormalAt can be checked against the
 * exact plane normal. The tests call the free functions BackProject, ProjectPoint and NormalAt on
 * a CCameraFrame or on a VurImage of 3D points.
 */
#include "CameraFrame.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

using namespace Qel_Sorvanta;

namespace {

// Rigid 4x4 transform: an axis-angle rotation in the top-left block and the translation in the
// last column. The axis is normalized first, so any non-zero axis length gives the same rotation.
Eigen::Matrix4d RigidPose(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& t) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
  pose.block<3, 1>(0, 3) = t;
  return pose;
}

// Distinct fx and fy, a non-zero skew and the principal point at (319.5, 239.5), the centre of a
// 640 by 480 pixel grid. The pose rotates about a skewed axis, so no camera axis lines up with a
// world axis.
CCameraFrame TestCamera() {
  CCameraFrame camera;
  camera.SetIntrinsics(520.0, 515.0, 319.5, 239.5, 0.75);
  camera.SetExtrinsic(RigidPose(0.4, {0.3, -1.0, 0.2}, {5.0, -2.0, 30.0}));
  return camera;
}

// Point map of the plane n.X = offset seen by the camera, by exact ray casting.
VurImage<Eigen::Vector3f> PlanePointMap(const CCameraFrame& camera, int width, int height,
                                        const Eigen::Vector3d& n, double offset) {
  VurImage<Eigen::Vector3f> map(width, height, 1);
  const Eigen::Matrix4d toWorld = camera.GetCameraToWorld();
  const Eigen::Vector3d centre = toWorld.block<3, 1>(0, 3);
  const Eigen::Matrix3d K = camera.GetK();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // K's last row is (0, 0, 1), so K inverse maps (x, y, 1) to a ray whose camera z is exactly
      // 1. The ray parameter is then the same depth that BackProject takes.
      const Eigen::Vector3d rayCamera = K.inverse() * Eigen::Vector3d(x, y, 1);  // z = 1
      const Eigen::Vector3d rayWorld = toWorld.topLeftCorner<3, 3>() * rayCamera;
      // Solves n.(centre + depth * rayWorld) = offset for depth. A ray parallel to the plane makes
      // the denominator zero.
      const double depth = (offset - n.dot(centre)) / n.dot(rayWorld);
      // Goes through BackProject rather than centre + depth * ray, so the map holds points exactly
      // as the code under test produces them.
      map.At(x, y) = BackProject(camera, Eigen::Vector2f(x, y), static_cast<float>(depth));
    }
  return map;
}

}  // namespace

// With nothing set, K and the pose are both the identity. Pixel (3, -2) at depth 4 back-projects
// to (12, -8, 4), and projecting (6, 3, 2) divides by z to give (3, 1.5).
TEST(CameraFrame, DefaultCameraIsTheIdentity) {
  const CCameraFrame camera;
  const Eigen::Vector3f p = BackProject(camera, Eigen::Vector2f(3, -2), 4);
  EXPECT_EQ(p, Eigen::Vector3f(12, -8, 4));
  const Eigen::Vector2f q = ProjectPoint(camera, Eigen::Vector3f(6, 3, 2));
  EXPECT_EQ(q, Eigen::Vector2f(3, 1.5));
  EXPECT_EQ(camera.GetK(), Eigen::Matrix3d::Identity());
}

TEST(CameraFrame, IntrinsicsSitInTheirEntries) {
  CCameraFrame camera;
  camera.SetIntrinsics(1, 2, 3, 4, 5);
  Eigen::Matrix3d expected;
  // The arguments go in the order fx, fy, cx, cy, skew, giving K = [fx skew cx; 0 fy cy; 0 0 1].
  expected << 1, 5, 3, 0, 2, 4, 0, 0, 1;
  EXPECT_EQ(camera.GetK(), expected);
  EXPECT_EQ(camera.GetSkew(), 5);
  EXPECT_EQ(camera.GetCy(), 4);
}

TEST(CameraFrame, PrincipalPointBackProjectsAlongTheViewingAxis) {
  CCameraFrame camera;
  camera.SetIntrinsics(500, 480, 320, 240, 0);
  camera.SetExtrinsic(RigidPose(1.1, {1, 2, 3}, {-4, 7, 2}));
  const Eigen::Matrix4d toWorld = camera.GetCameraToWorld();
  // The principal point lies on the optical axis: the camera centre plus 25 times the third column
  // of the camera-to-world rotation.
  const Eigen::Vector3d expected = toWorld.block<3, 1>(0, 3) + 25.0 * toWorld.block<3, 1>(0, 2);
  const Eigen::Vector3f p = BackProject(camera, Eigen::Vector2f(320, 240), 25);
  EXPECT_LT((p.cast<double>() - expected).norm(), 1e-4);
}

TEST(CameraFrame, RigidPosesInvertAndProjectionRoundTrips) {
  const CCameraFrame camera = TestCamera();
  EXPECT_TRUE((camera.GetCameraToWorld() * camera.GetWorldToCamera())
                  .isApprox(Eigen::Matrix4d::Identity(), 1e-12));
  CCameraFrame posed;
  // SetPose takes the camera-to-world matrix. The world-to-camera it derives must match the one
  // SetExtrinsic produced.
  posed.SetPose(camera.GetCameraToWorld());
  EXPECT_TRUE(posed.GetWorldToCamera().isApprox(camera.GetWorldToCamera(), 1e-12));
  for (const Eigen::Vector2f& pixel : {Eigen::Vector2f(0, 0), Eigen::Vector2f(319.5, 239.5),
                                      Eigen::Vector2f(639, 479), Eigen::Vector2f(17.25, 401)})
    for (float depth : {0.5f, 10.0f, 250.0f}) {
      const Eigen::Vector2f back = ProjectPoint(camera, BackProject(camera, pixel, depth));
      // The tolerance grows with depth to absorb float rounding of far points: at depth 250 it is
      // 2e-3 * 3.5 = 7e-3 pixels.
      EXPECT_NEAR(back.x(), pixel.x(), 2e-3f * (1 + depth / 100)) << depth;
      EXPECT_NEAR(back.y(), pixel.y(), 2e-3f * (1 + depth / 100)) << depth;
    }
}

TEST(CameraFrame, NormalsOfAPlanePointTowardTheCamera) {
  CCameraFrame camera;
  camera.SetIntrinsics(40, 42, 3, 2, 0.5);
  camera.SetExtrinsic(RigidPose(0.3, {0, 1, 0.2}, {1, -1, 8}));
  const Eigen::Vector3d centre = camera.GetCameraToWorld().block<3, 1>(0, 3);
  const Eigen::Vector3d axis = camera.GetCameraToWorld().block<3, 1>(0, 2);
  const Eigen::Vector3d inFront = centre + 20.0 * axis;
  // The same plane in front of the camera, with its normal given either way.
  for (const Eigen::Vector3d& n : {Eigen::Vector3d(0.2, -0.3, 1).normalized(),
                                   Eigen::Vector3d(-0.2, 0.3, -1).normalized()}) {
    const double offset = n.dot(inFront);
    // A 7 by 5 map whose principal point (3, 2) is its centre pixel, on the plane through the
    // point 20 units along the viewing axis.
    const VurImage<Eigen::Vector3f> map = PlanePointMap(camera, 7, 5, n, offset);
    const Eigen::Vector3d point = map.GetPixel(3, 2).cast<double>();
    // The expected normal is n, flipped if needed, so that it faces the camera centre. Both signs
    // of n must therefore give the same normals.
    const Eigen::Vector3d towardCamera = n.dot(centre - point) > 0 ? n : Eigen::Vector3d(-n);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const Eigen::Vector3f normal = NormalAt(x, y, map);
        EXPECT_LT((normal.cast<double>() - towardCamera).norm(), 1e-3) << x << "," << y;
      }
  }
}

TEST(CameraFrame, DegenerateNormals) {
  VurImage<Eigen::Vector3f> single(1, 1, 1);
  single.At(0, 0) = Eigen::Vector3f(1, 2, 3);
  // A 1 by 1 map has no neighbours, so all three components of the normal come out NaN.
  EXPECT_TRUE(NormalAt(0, 0, single).array().isNaN().all());

  VurImage<Eigen::Vector3f> flat(3, 3, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) flat.At(x, y) = Eigen::Vector3f(x, y, 5);
  flat.At(2, 2) = flat.GetPixel(1, 2);  // two equal neighbours: a degenerate triangle
  // A single degenerate triangle next to the centre pixel makes its whole normal NaN. The corner
  // (0, 0) does not use pixel (2, 2) and stays finite.
  EXPECT_TRUE(NormalAt(1, 1, flat).array().isNaN().all());
  EXPECT_FALSE(NormalAt(0, 0, flat).array().isNaN().any());

  VurImage<Eigen::Vector3f> twoChannels(3, 3, 2);
  // A two-channel map yields a zero vector, not NaN.
  EXPECT_EQ(NormalAt(1, 1, twoChannels), Eigen::Vector3f::Zero());
}

TEST(CameraFrame, CornerNormalComesFromItsOneDiagonal) {
  // z = x * x: the corner (0, 0) sees only the diagonal (1, 1).
  VurImage<Eigen::Vector3f> map(3, 3, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) map.At(x, y) = Eigen::Vector3f(x, y, 0.5f * x * x);
  const Eigen::Vector3f p0 = map.GetPixel(0, 0);
  const Eigen::Vector3f d = map.GetPixel(1, 1) - p0;
  const Eigen::Vector3f left = map.GetPixel(1, 0) - p0;  // offset (1, 0) follows (1, 1) going back
  const Eigen::Vector3f right = map.GetPixel(0, 1) - p0;
  // The expected value averages the unit normals of the two triangles that pair the diagonal with
  // each axis neighbour. The corners are ordered so both triangles face the same way.
  const Eigen::Vector3f expected =
      (d.cross(left).normalized() + right.cross(d).normalized()).normalized();
  EXPECT_LT((NormalAt(0, 0, map) - expected).norm(), 1e-6f);
  EXPECT_LT(NormalAt(0, 0, map).z(), 0.0f);  // toward a camera looking along +z
}
