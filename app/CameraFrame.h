// One pinhole camera per frame, and the projections the stages share.
// Pixel (x, y) = (column, row) with the integer value at the pixel itself;
// camera coordinates look along +z; depth is camera z, disparity 1/depth.
#pragma once

#include <Eigen/Core>

#include "VurImage.h"

namespace Qel_Sorvanta {

class CCameraFrame {
 public:
  CCameraFrame();

  bool SetIntrinsics(double fx, double fy, double cx, double cy, double skew);
  bool SetExtrinsic(const Eigen::Matrix4d& worldToCameraPose);
  bool SetPose(const Eigen::Matrix4d& cameraToWorldPose);

  double GetFx() const { return K(0, 0); }
  double GetFy() const { return K(1, 1); }
  double GetCx() const { return K(0, 2); }
  double GetCy() const { return K(1, 2); }
  double GetSkew() const { return K(0, 1); }
  Eigen::Matrix3d GetK() const { return K; }
  Eigen::Matrix4d GetWorldToCamera() const { return worldToCamera; }
  Eigen::Matrix4d GetCameraToWorld() const { return cameraToWorld; }
  Eigen::Matrix3d GetWorldToCameraRotation() const { return worldToCamera.topLeftCorner<3, 3>(); }
  Eigen::Matrix3d GetCameraToWorldRotation() const { return cameraToWorld.topLeftCorner<3, 3>(); }
  Eigen::Vector3d GetWorldToCameraTranslation() const { return worldToCamera.block<3, 1>(0, 3); }
  Eigen::Vector3d GetCameraToWorldTranslation() const { return cameraToWorld.block<3, 1>(0, 3); }

 private:
  Eigen::Matrix3d K;
  Eigen::Matrix4d worldToCamera;
  Eigen::Matrix4d cameraToWorld;
};

// Inverse of [R t; 0 1] as [R^T -R^T t; 0 1]; row 3 of the input is ignored.
Eigen::Matrix4d RigidInverse(const Eigen::Matrix4d& pose);

// World point of pixel (u, v) at the given depth.
Eigen::Vector3f BackProject(const CCameraFrame& camera, const Eigen::Vector2f& pixel, float depth);

// Pixel of a world point (no test of the depth's sign).
Eigen::Vector2f ProjectPoint(const CCameraFrame& camera, const Eigen::Vector3f& point);

// Whether the camera looks toward the point and the point's normal faces
// the camera; a product that is not a number counts as facing.
bool FacesCamera(const CCameraFrame& camera, const Eigen::Vector3d& point,
                 const Eigen::Vector3f& normal);

// Unit normal at pixel p of a one-channel point map, from the triangles
// around its diagonal neighbours; points back toward the map's camera.
Eigen::Vector3f ComputeNormal(const Eigen::Vector2i& p, const VurImage<Eigen::Vector3f>& pointMap);
Eigen::Vector3f NormalAt(int x, int y, const VurImage<Eigen::Vector3f>& pointMap);

}  // namespace Qel_Sorvanta
