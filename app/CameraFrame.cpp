/*
 * Implements the pinhole camera and the projections built on it. The camera keeps a K matrix and
 * two poses, world-to-camera and camera-to-world, which each pose setter keeps as inverses of each
 * other. BackProject undoes K and then maps the camera point to the world, while ProjectPoint maps
 * world to camera, applies K and divides by z. FacesCamera tests the camera's +z axis and the ray
 * to the point against the point's normal. ComputeNormal sums the unit normals of triangles
 * spanned by a pixel's neighbours in a point map.
 */
#include "CameraFrame.h"

#include <Eigen/Geometry>

namespace Qel_Sorvanta {

CCameraFrame::CCameraFrame()
    : K(Eigen::Matrix3d::Identity()),
      worldToCamera(Eigen::Matrix4d::Identity()),
      cameraToWorld(Eigen::Matrix4d::Identity()) {}

// K is rebuilt from identity so its last row stays (0, 0, 1); with skew at (0, 1), pixel x = fx·x
// + skew·y + cx.
bool CCameraFrame::SetIntrinsics(double fx, double fy, double cx, double cy, double skew) {
  K = Eigen::Matrix3d::Identity();
  K(0, 0) = fx;
  K(0, 1) = skew;
  K(0, 2) = cx;
  K(1, 1) = fy;
  K(1, 2) = cy;
  return true;
}

// The inverse comes from RigidInverse, so it is exact only when the rotation block is orthonormal.
bool CCameraFrame::SetExtrinsic(const Eigen::Matrix4d& worldToCameraPose) {
  worldToCamera = worldToCameraPose;
  cameraToWorld = RigidInverse(worldToCameraPose);
  return true;
}

bool CCameraFrame::SetPose(const Eigen::Matrix4d& cameraToWorldPose) {
  cameraToWorld = cameraToWorldPose;
  worldToCamera = RigidInverse(cameraToWorldPose);
  return true;
}

Eigen::Matrix4d RigidInverse(const Eigen::Matrix4d& pose) {
  Eigen::Matrix3d Rot = pose.topLeftCorner<3, 3>();
  Eigen::Vector3d T = pose.block<3, 1>(0, 3);
  Rot.transposeInPlace();
  T = -Rot * T;
  Eigen::Matrix4d viewAbsRT = Eigen::Matrix4d::Identity();
  viewAbsRT.topLeftCorner<3, 3>() = Rot;
  viewAbsRT.block<3, 1>(0, 3) = T;
  return viewAbsRT;
}

Eigen::Vector3f BackProject(const CCameraFrame& camera, const Eigen::Vector2f& pixel, float depth) {
  const double u = pixel.x(), v = pixel.y(), d = depth;
  // y is solved first because x depends on it through skew. Example: fx = fy = 500, cx = 320, cy =
  // 240, skew 0, pixel (420, 240), depth 2 gives xc = 0.2, yc = 0 and camera point (0.4, 0, 2).
  const double yc = (v - camera.GetCy()) / camera.GetFy();
  const double xc = ((u - camera.GetCx()) - yc * camera.GetSkew()) / camera.GetFx();
  const Eigen::Vector4d P(xc * d, yc * d, d, 1.0);
  const Eigen::Vector4d P_world = camera.GetCameraToWorld() * P;
  return Eigen::Vector3f(static_cast<float>(P_world(0)), static_cast<float>(P_world(1)),
                         static_cast<float>(P_world(2)));
}

Eigen::Vector2f ProjectPoint(const CCameraFrame& camera, const Eigen::Vector3f& point) {
  const Eigen::Vector4d P(point.x(), point.y(), point.z(), 1.0);
  const Eigen::Vector4d P_view = camera.GetWorldToCamera() * P;
  Eigen::Vector3d p = camera.GetK() * P_view.head<3>();
  const double inverseZ = 1.0 / p(2);
  p *= inverseZ;
  return Eigen::Vector2f(static_cast<float>(p(0)), static_cast<float>(p(1)));
}

namespace {

// Division by the length, without a zero-length guard.
Eigen::Vector3f Normalised(const Eigen::Vector3f& v) {
  const float length = std::sqrt(v.x() * v.x() + v.y() * v.y() + v.z() * v.z());
  return Eigen::Vector3f(v.x() / length, v.y() / length, v.z() / length);
}

}  // namespace

bool FacesCamera(const CCameraFrame& camera, const Eigen::Vector3d& point,
                 const Eigen::Vector3f& normal) {
  const Eigen::Matrix4d M = camera.GetCameraToWorld();
  // Column 2 of camera-to-world is the camera's +z axis in world terms, and column 3 is its
  // centre, from which the ray to the point starts.
  const Eigen::Vector3f view = Normalised(Eigen::Vector3f(
      static_cast<float>(M(0, 2)), static_cast<float>(M(1, 2)), static_cast<float>(M(2, 2))));
  const Eigen::Vector3f ray = Normalised(Eigen::Vector3f(static_cast<float>(point.x() - M(0, 3)),
                                                         static_cast<float>(point.y() - M(1, 3)),
                                                         static_cast<float>(point.z() - M(2, 3))));
  return !(view.dot(ray) <= 0 || ray.dot(normal) >= 0);
}

Eigen::Vector3f ComputeNormal(const Eigen::Vector2i& p, const VurImage<Eigen::Vector3f>& pointMap) {
  if (pointMap.Channels() != 1) return Eigen::Vector3f::Zero();
  // The offsets circle the pixel, so odd k are diagonals and (k + 7) % 8 and (k + 1) % 8 are the
  // side neighbours next to each diagonal.
  static const Eigen::Vector2i neighbourOffset[8] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1},
                                                     {1, 0},  {1, 1},   {0, 1},  {-1, 1}};
  Eigen::Vector3f norm = Eigen::Vector3f::Zero();
  const Eigen::Vector3f P0 = pointMap.GetPixel(p.x(), p.y());
  auto pointAt = [&](const Eigen::Vector2i& q) -> const Eigen::Vector3f& {
    return pointMap.GetPixelRef(q.x(), q.y());
  };
  for (int k = 1; k < 8; k += 2) {
    const Eigen::Vector2i centerNeighbour = p + neighbourOffset[k];
    // When p and the diagonal are inside the image, both side neighbours are too, since each takes
    // one coordinate from p and one from the diagonal.
    if (centerNeighbour.x() < 0 || centerNeighbour.x() >= pointMap.Width() ||
        centerNeighbour.y() < 0 || centerNeighbour.y() >= pointMap.Height())
      continue;
    const Eigen::Vector2i neighbourLeft = p + neighbourOffset[(k + 7) % 8];
    const Eigen::Vector2i neighbourRight = p + neighbourOffset[(k + 1) % 8];
    Eigen::Vector3f P1_P0 = pointAt(centerNeighbour) - P0;
    Eigen::Vector3f P2_P0 = pointAt(neighbourLeft) - P0;
    // Each unit normal is added before the final normalisation, so every triangle weighs the same
    // whatever its area.
    Eigen::Vector3f tmp_Normal = Normalised(P1_P0.cross(P2_P0));
    norm += tmp_Normal;
    P1_P0 = pointAt(neighbourRight) - P0;
    P2_P0 = pointAt(centerNeighbour) - P0;
    tmp_Normal = Normalised(P1_P0.cross(P2_P0));
    norm += tmp_Normal;
  }
  return Normalised(norm);
}

Eigen::Vector3f NormalAt(int x, int y, const VurImage<Eigen::Vector3f>& pointMap) {
  return ComputeNormal(Eigen::Vector2i(x, y), pointMap);
}

}  // namespace Qel_Sorvanta
