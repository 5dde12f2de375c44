// A known scene written as an input folder of the reconstruction program: a
// sphere in front of a wall, standing on a floor, seen by cameras on an arc.
// Tests and the example script run the program on it and compare the result
// with the exact geometry.
//
// World units; world y points down. Sphere: radius 30 at the origin. Wall:
// the plane z = 60. Floor: the plane y = 30, touching the sphere from below.
// Camera i of N sits at (200 sin t, -20, -200 cos t), t evenly from -15 to
// +15 degrees (0 for a single camera), looking at the origin with image x to
// the right and image y down.
#pragma once

#include <Eigen/Core>
#include <string>
#include <vector>

namespace SceneGenerator {

struct SceneOptions {
  int frames = 12;
  int width = 320;
  int height = 240;
  unsigned seed = 1;  // picks the colour noise of every frame
  // Appended verbatim to config.txt; a key given again there wins over ours.
  std::string extraConfig;
};

struct Camera {
  // [R | -R c; 0 0 0 1]: the rows of R are the camera's x, y, z axes in world
  // coordinates, c is the centre.
  Eigen::Matrix4d worldToCamera;
  Eigen::Vector3d centre;
};

struct Scene {
  // Pixel (u, v) = (column, row) sees along the camera-space ray
  // ((u - cx) / fx, (v - cy) / fy, 1); integer values at the pixel itself.
  double fx = 0, fy = 0, cx = 0, cy = 0;
  int width = 0, height = 0;
  std::vector<Camera> cameras;
  // Camera-space depth range over every pixel of every frame.
  double minDepth = 0, maxDepth = 0;
};

// False, with a message naming the value, when the options cannot make a scene.
bool CheckOptions(const SceneOptions& options, std::string* error);

// The cameras and depth range, nothing written. Options that fail
// CheckOptions give a scene without cameras.
Scene MakeScene(const SceneOptions& options);

// Nearest hit of the ray origin + distance * direction with distance > 0;
// distance is Euclidean when direction has unit length. The normal is that
// of SurfaceNormalNear. False when the ray hits nothing.
bool Intersect(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double& distance,
               Eigen::Vector3d& normal);

// Distance to the nearest of sphere, wall and floor (whole planes).
double DistanceToSurface(const Eigen::Vector3d& point);

// Unit normal of the surface nearest to the point, facing the cameras: the
// sphere's outward, the wall's toward -z, the floor's toward -y.
Eigen::Vector3d SurfaceNormalNear(const Eigen::Vector3d& point);

// Camera-space z of the first hit of pixel (u, v) of a frame; 0 when the frame
// does not exist or the ray hits nothing.
double DepthAt(const Scene& scene, int frame, double u, double v);

// Writes config.txt, project.vrn, images/frame%04d.png and DATA/_depth<i>.raw
// (disparity 1/depth, 32-bit little-endian floats) into the folder, creating
// folders as needed. False with a message naming the file or value at fault.
bool WriteScene(const std::string& folder, const SceneOptions& options, std::string* error);

}  // namespace SceneGenerator
