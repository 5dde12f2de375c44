/*
 * Renders a synthetic scene and writes it as a folder of PNG images, little-endian float disparity
 * maps, a camera-track project file and config.txt. MakeScene derives the intrinsics and cameras
 * on an arc from the options, then casts every pixel's ray to find the scene's depth range.
 * WriteScene checks the options and creates the folders. It then writes the project text, each
 * frame's image and disparities, and last config.txt with disparity bounds taken from that range.
 * NearestHit's ray cast underlies the depths, DepthAt and Intersect, and colours depend only on
 * the world point, so the views agree.
 */
#include "SceneGenerator.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <sstream>

namespace SceneGenerator {

namespace {

// World units with y pointing down: a sphere of radius 30 at the origin, a wall in the plane z =
// 60 behind it, a floor in the plane y = 30 below it, and cameras at y = -20 on an arc of radius
// 200 about the y axis.
constexpr double kSphereRadius = 30;
constexpr double kWallZ = 60;
constexpr double kFloorY = 30;
constexpr double kArcRadius = 200;
constexpr double kCameraHeight = -20;
constexpr double kArcHalfAngleDegrees = 15;
// Focal length as a share of the image width: 40 pixels give fx = 36.
constexpr double kFocalPerWidth = 0.9;
constexpr int kMinSize = 8;
constexpr int kMaxSize = 8192;
// Hits closer than this along the ray count as the ray's own origin.
constexpr double kMinHitDistance = 1e-9;

const double kPi = std::acos(-1.0);

// Ray parameter of the nearest hit in front of the origin; infinity for none.
double NearestHit(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction) {
  double nearest = std::numeric_limits<double>::infinity();
  const auto consider = [&](double t) {
    if (t > kMinHitDistance && t < nearest) nearest = t;
  };
  // Sphere: |origin + t direction|^2 = r^2; both roots, the nearer in front wins.
  const double a = direction.squaredNorm();
  // Halved middle coefficient: the roots are (-halfB +/- sqrt(halfB^2 - a*c)) / a. Example: origin
  // (0, 0, -100) and direction (0, 0, 1) give a = 1, halfB = -100, c = 9100 and discriminant 900,
  // so t = 70 or 130.
  const double halfB = origin.dot(direction);
  const double c = origin.squaredNorm() - kSphereRadius * kSphereRadius;
  const double discriminant = halfB * halfB - a * c;
  // a > 0 guards the division when the direction is zero.
  if (a > 0 && discriminant >= 0) {
    const double root = std::sqrt(discriminant);
    consider((-halfB - root) / a);
    consider((-halfB + root) / a);
  }
  // Each plane is met where one coordinate reaches its value; a direction parallel to the plane is
  // skipped, and consider rejects a negative t, which lies behind the origin.
  if (direction.z() != 0) consider((kWallZ - origin.z()) / direction.z());
  if (direction.y() != 0) consider((kFloorY - origin.y()) / direction.y());
  return nearest;
}

// Rows of R are the camera's axes: z toward the origin, x horizontal (world
// y is down) so that x cross y = z and the image's y runs down.
Camera CameraOnArc(double angleRadians) {
  Camera camera;
  camera.centre = Eigen::Vector3d(kArcRadius * std::sin(angleRadians), kCameraHeight,
                                  -kArcRadius * std::cos(angleRadians));
  // Example at angle 0: the centre (0, -20, -200) gives axisZ about (0, 0.0995, 0.995), axisX =
  // (1, 0, 0) and axisY about (0, 0.995, -0.0995), so image down follows world down.
  const Eigen::Vector3d axisZ = (-camera.centre).normalized();
  // Crossing with world y gives axisX no y component, keeping it horizontal.
  const Eigen::Vector3d axisX = Eigen::Vector3d::UnitY().cross(axisZ).normalized();
  const Eigen::Vector3d axisY = axisZ.cross(axisX);
  Eigen::Matrix3d rotation;
  rotation.row(0) = axisX.transpose();
  rotation.row(1) = axisY.transpose();
  rotation.row(2) = axisZ.transpose();
  camera.worldToCamera.setIdentity();
  camera.worldToCamera.topLeftCorner<3, 3>() = rotation;
  // The translation -R * centre sends the centre to the camera origin; the world origin then lands
  // at (0, 0, |centre|).
  camera.worldToCamera.topRightCorner<3, 1>() = -rotation * camera.centre;
  return camera;
}

// World direction of pixel (u, v), scaled so that its camera-space z is 1:
// the ray parameter of a hit is then the hit's depth.
Eigen::Vector3d PixelDirection(const Scene& scene, const Camera& camera, double u, double v) {
  // The inverse of the pinhole model at unit depth; R's transpose is its inverse and turns the ray
  // into world axes.
  const Eigen::Vector3d cameraRay((u - scene.cx) / scene.fx, (v - scene.cy) / scene.fy, 1.0);
  return camera.worldToCamera.topLeftCorner<3, 3>().transpose() * cameraRay;
}

// Camera-space depth of every pixel of a frame, rows top to bottom; 0 where
// the ray hits nothing.
std::vector<double> FrameDepths(const Scene& scene, int frame) {
  std::vector<double> depths(static_cast<size_t>(scene.width) * scene.height, 0.0);
  const Camera& camera = scene.cameras[frame];
  for (int v = 0; v < scene.height; ++v)
    for (int u = 0; u < scene.width; ++u) {
      const double depth = NearestHit(camera.centre, PixelDirection(scene, camera, u, v));
      // Misses keep the preset 0, which DisparityBytes and FrameImage treat as no data.
      if (std::isfinite(depth)) depths[static_cast<size_t>(v) * scene.width + u] = depth;
    }
  return depths;
}

// 17 significant digits read back to the same double.
std::string Exact(double value) {
  std::ostringstream text;
  text << std::setprecision(17) << value;
  return text.str();
}

// Lets callers return the failure in one statement; a null error pointer drops the message.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Writes the text and reports whether every byte reached the file.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Fail(error, "cannot create the file " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Errors in buffered writes may only show when close flushes them, so the stream is checked
  // after closing.
  out.close();
  if (!out) return Fail(error, "cannot write the file " + path.string());
  return true;
}

std::string ProjectText(const Scene& scene) {
  const int last = static_cast<int>(scene.cameras.size()) - 1;
  std::ostringstream text;
  text << "#camera track project file\n"
       << "<Image Sequence>\n"
       << "Sequence:./images/frame0000.png\n"
       << "start:0\n"
       << "step:1\n"
       << "end:" << last << "\n"
       << "</Image Sequence>\n"
       << "<Motion Type>\n"
       << "FREE_MOVE\n"
       << "FOCAL_CONSTANT\n"
       << "PRINCIPAL_CONSTANT\n"
       << "SKEW_CONSTANT\n"
       << "</Motion Type>\n"
       << "<intrinsic parameter>\n"
       << Exact(scene.fx) << " " << Exact(scene.fy) << " " << Exact(scene.cx) << " "
       << Exact(scene.cy) << " 0\n"
       << "</intrinsic parameter>\n"
       << "<Camera Track>\n";
  for (int frame = 0; frame <= last; ++frame) {
    // Each frame block starts with the focal length, then the 4x4 world-to-camera matrix, one
    // tab-separated row per line.
    text << "<FRAME" << frame << ">\n" << Exact(scene.fx) << "\n";
    const Eigen::Matrix4d& matrix = scene.cameras[frame].worldToCamera;
    for (int row = 0; row < 4; ++row)
      for (int column = 0; column < 4; ++column)
        text << Exact(matrix(row, column)) << (column < 3 ? "\t" : "\n");
    text << "</FRAME" << frame << ">\n";
  }
  text << "</Camera Track>\n";
  return text.str();
}

// Disparities as little-endian floats whatever the host's byte order.
std::string DisparityBytes(const std::vector<double>& depths) {
  std::string bytes(depths.size() * 4, '\0');
  for (size_t i = 0; i < depths.size(); ++i) {
    // Example: depth 170 gives about 0.00588; a depth of 0 (no hit) is written as disparity 0.
    const float disparity = depths[i] > 0 ? static_cast<float>(1.0 / depths[i]) : 0.0f;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &disparity, sizeof bits);
    // Byte b takes bits 8b..8b+7, so the least significant byte comes first.
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  return bytes;
}

// Noise-free colour of a world point as red, green, blue in 0..255: the same
// point looks the same from every camera.
Eigen::Vector3d SurfaceColour(const Eigen::Vector3d& point) {
  // Periods of about 15 to 70 units: several cycles across the view, yet
  // smooth over a pixel, so that resampling between frames stays faithful.
  const double x = point.x(), y = point.y(), z = point.z();
  // The three amplitudes add up to 115, so each channel stays within 13..243 before the clamp.
  const double red = 128 + 50 * std::sin(0.21 * x + 0.13 * y) + 40 * std::cos(0.17 * z - 0.11 * x) +
                     25 * std::sin(0.31 * y + 0.23 * z);
  const double green = 128 + 50 * std::cos(0.19 * y - 0.12 * z) +
                       40 * std::sin(0.25 * x + 0.09 * z) + 25 * std::cos(0.29 * x - 0.27 * y);
  const double blue = 128 + 50 * std::sin(0.16 * z + 0.20 * y) +
                      40 * std::cos(0.23 * x + 0.15 * y) + 25 * std::sin(0.33 * z - 0.18 * x);
  return Eigen::Vector3d(std::clamp(red, 0.0, 255.0), std::clamp(green, 0.0, 255.0),
                         std::clamp(blue, 0.0, 255.0));
}

// Colour of every pixel, blue-green-red as OpenCV stores it, with up to two
// grey levels of noise per channel drawn from the seed and the frame.
cv::Mat FrameImage(const Scene& scene, int frame, const std::vector<double>& depths,
                   unsigned seed) {
  cv::Mat image(scene.height, scene.width, CV_8UC3, cv::Scalar(0, 0, 0));
  // Seeding from both the seed and the frame gives each frame its own stream, and the same seed
  // repeats it.
  std::seed_seq seeds{seed, static_cast<unsigned>(frame)};
  std::mt19937 noise(seeds);
  const Camera& camera = scene.cameras[frame];
  for (int v = 0; v < scene.height; ++v) {
    cv::Vec3b* row = image.ptr<cv::Vec3b>(v);
    for (int u = 0; u < scene.width; ++u) {
      // One draw gives the three channels' offsets in -2..2.
      std::uint32_t draw = static_cast<std::uint32_t>(noise());
      const double depth = depths[static_cast<size_t>(v) * scene.width + u];
      // The draw comes before this check, so each pixel consumes exactly one and later pixels'
      // noise does not depend on what earlier rays hit; pixels that hit nothing stay black.
      if (depth <= 0) continue;
      const Eigen::Vector3d point = camera.centre + depth * PixelDirection(scene, camera, u, v);
      const Eigen::Vector3d rgb = SurfaceColour(point);
      for (int channel = 0; channel < 3; ++channel) {
        // Three base-5 digits of the draw: for draw 38, 38 % 5 = 3 gives +1, then 7 % 5 = 2 gives
        // 0, then 1 gives -1.
        const int offset = static_cast<int>(draw % 5) - 2;
        draw /= 5;
        const double value = std::round(rgb[channel]) + offset;
        // Channel 0 is red, stored at index 2 of OpenCV's blue-green-red pixel.
        row[u][2 - channel] = static_cast<unsigned char>(std::clamp(value, 0.0, 255.0));
      }
    }
  }
  return image;
}

// OpenCV reports some failures by exception; ours become a result.
bool WriteImage(const std::filesystem::path& path, const cv::Mat& image, std::string* error) {
  bool written = false;
  try {
    written = cv::imwrite(path.string(), image);
  } catch (const cv::Exception& exception) {
    return Fail(error, "cannot write the image " + path.string() + ": " + exception.what());
  }
  if (!written) return Fail(error, "cannot write the image " + path.string());
  return true;
}

bool MakeFolder(const std::filesystem::path& path, std::string* error) {
  std::error_code code;
  std::filesystem::create_directories(path, code);
  // is_directory also rejects a path where a file already stands.
  if (code || !std::filesystem::is_directory(path, code))
    return Fail(error, "cannot create the folder " + path.string());
  return true;
}

}  // namespace

bool CheckOptions(const SceneOptions& options, std::string* error) {
  if (options.frames < 1)
    return Fail(error, "frames must be at least 1, not " + std::to_string(options.frames));
  const struct {
    const char* name;
    int value;
  } sizes[] = {{"width", options.width}, {"height", options.height}};
  for (const auto& size : sizes)
    if (size.value < kMinSize || size.value > kMaxSize)
      return Fail(error, std::string(size.name) + " must lie in " + std::to_string(kMinSize) +
                             " ... " + std::to_string(kMaxSize) + ", not " +
                             std::to_string(size.value));
  return true;
}

Scene MakeScene(const SceneOptions& options) {
  Scene scene;
  // Options that fail the check give a scene with no cameras.
  if (!CheckOptions(options, nullptr)) return scene;
  scene.width = options.width;
  scene.height = options.height;
  scene.fx = kFocalPerWidth * options.width;
  scene.fy = scene.fx;
  // The principal point sits at the image centre in pixel coordinates: a width of 40 gives 19.5.
  scene.cx = (options.width - 1) / 2.0;
  scene.cy = (options.height - 1) / 2.0;
  const double halfArc = kArcHalfAngleDegrees * kPi / 180;
  for (int frame = 0; frame < options.frames; ++frame) {
    const double angle =
        options.frames == 1 ? 0.0 : -halfArc + 2 * halfArc * frame / (options.frames - 1);
    scene.cameras.push_back(CameraOnArc(angle));
  }
  scene.minDepth = std::numeric_limits<double>::infinity();
  scene.maxDepth = 0;
  // Scans every pixel of every frame for the depth range behind config.txt's disparity bounds.
  for (int frame = 0; frame < options.frames; ++frame)
    for (double depth : FrameDepths(scene, frame)) {
      if (depth <= 0) continue;
      scene.minDepth = std::min(scene.minDepth, depth);
      scene.maxDepth = std::max(scene.maxDepth, depth);
    }
  // With no hit anywhere minDepth would stay infinite, so both ends become 0 instead.
  if (scene.maxDepth == 0) scene.minDepth = 0;
  return scene;
}

bool Intersect(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double& distance,
               Eigen::Vector3d& normal) {
  const double nearest = NearestHit(origin, direction);
  if (!std::isfinite(nearest)) return false;
  distance = nearest;
  // The normal comes from the surface nearest the hit point, so from inside the sphere it still
  // points outward.
  normal = SurfaceNormalNear(origin + nearest * direction);
  return true;
}

double DistanceToSurface(const Eigen::Vector3d& point) {
  const double toSphere = std::abs(point.norm() - kSphereRadius);
  const double toWall = std::abs(point.z() - kWallZ);
  const double toFloor = std::abs(point.y() - kFloorY);
  // The surfaces are the full sphere shell and two unbounded planes.
  return std::min({toSphere, toWall, toFloor});
}

Eigen::Vector3d SurfaceNormalNear(const Eigen::Vector3d& point) {
  const double toSphere = std::abs(point.norm() - kSphereRadius);
  const double toWall = std::abs(point.z() - kWallZ);
  const double toFloor = std::abs(point.y() - kFloorY);
  // Ties go to the sphere, then the wall. The norm check avoids normalising the zero vector at the
  // sphere's centre; that point is 30 from both the sphere and the floor and 60 from the wall, so
  // it falls through to the floor.
  if (toSphere <= toWall && toSphere <= toFloor && point.norm() > 0) return point.normalized();
  if (toWall <= toFloor) return -Eigen::Vector3d::UnitZ();
  return -Eigen::Vector3d::UnitY();
}

double DepthAt(const Scene& scene, int frame, double u, double v) {
  // An out-of-range frame and a ray that hits nothing both give 0.
  if (frame < 0 || frame >= static_cast<int>(scene.cameras.size())) return 0;
  const Camera& camera = scene.cameras[frame];
  const double depth = NearestHit(camera.centre, PixelDirection(scene, camera, u, v));
  return std::isfinite(depth) ? depth : 0;
}

bool WriteScene(const std::string& folder, const SceneOptions& options, std::string* error) {
  if (!CheckOptions(options, error)) return false;
  const std::filesystem::path root(folder);
  std::error_code code;
  const std::filesystem::path projectPath =
      std::filesystem::absolute(root / "project.vrn", code).lexically_normal();
  if (code) return Fail(error, "cannot make an absolute path of the folder " + folder);
  // config.txt separates its values by blanks, so a path cannot hold one.
  if (projectPath.string().find_first_of(" \t\r\n") != std::string::npos)
    return Fail(error, "the path " + projectPath.string() +
                           " holds a blank, which config.txt cannot carry");
  // Folders come first, then project.vrn, each frame's image and disparity file, and config.txt
  // last, so config.txt exists only when every earlier write succeeded.
  if (!MakeFolder(root / "images", error) || !MakeFolder(root / "DATA", error)) return false;

  const Scene scene = MakeScene(options);
  if (!WriteFile(root / "project.vrn", ProjectText(scene), error)) return false;

  for (int frame = 0; frame < options.frames; ++frame) {
    // Depths are cast again here for the image and the disparity file, since MakeScene's scan does
    // not keep them.
    const std::vector<double> depths = FrameDepths(scene, frame);
    char imageName[32];
    std::snprintf(imageName, sizeof imageName, "frame%04d.png", frame);
    if (!WriteImage(root / "images" / imageName, FrameImage(scene, frame, depths, options.seed),
                    error))
      return false;
    const std::string rawName = "_depth" + std::to_string(frame) + ".raw";
    if (!WriteFile(root / "DATA" / rawName, DisparityBytes(depths), error)) return false;
  }

  std::ostringstream config;
  config << "VrnFile " << projectPath.string() << "\n"
         << "DspMin " << Exact(0.8 / scene.maxDepth) << "\n"
         << "DspMax " << Exact(1.25 / scene.minDepth) << "\n"
         << "StartFrmIdx 0\n"
         << "EndFrmIdx " << options.frames - 1 << "\n"
         << "IfRunPossionRec 0\n"
         << options.extraConfig;
  // Ends the file with exactly one newline after extra text that lacks one.
  if (!options.extraConfig.empty() && options.extraConfig.back() != '\n') config << "\n";
  return WriteFile(root / "config.txt", config.str(), error);
}

}  // namespace SceneGenerator
