// Writes the known scene as an input folder of the reconstruction program.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "SceneGenerator.h"

namespace {

// Reads the output folder and up to four optional whole numbers into SceneOptions, writes the
// scene with WriteScene, then prints what was written and the depth range. Frames, width and
// height are only checked to fit an int here, so values WriteScene cannot use fail there with its
// own message.
const char* const kUsage = "usage: generate_scene <folder> [frames] [width] [height] [seed]";

// The whole text as a base-10 number within [low, high], nothing else.
bool ParseWhole(const char* text, long long low, long long high, long long& value) {
  // Rejects empty text and a leading space or tab, which strtoll would otherwise skip and accept.
  if (*text == '\0' || *text == ' ' || *text == '\t') return false;
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(text, &end, 10);
  // The end pointer must reach the terminator, so "12x" fails; for seed, "-5" fails because low is
  // 0.
  if (errno == ERANGE || *end != '\0' || number < low || number > high) return false;
  value = number;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 6) {
    std::cerr << kUsage << "\n";
    return 2;
  }
  SceneGenerator::SceneOptions options;
  const struct {
    const char* name;
    long long low, high;
  } arguments[] = {{"frames", INT_MIN, INT_MAX},
                   {"width", INT_MIN, INT_MAX},
                   {"height", INT_MIN, INT_MAX},
                   {"seed", 0, UINT_MAX}};
  // Starts from the defaults, so arguments left off keep them; argv[i] fills values[i - 2].
  long long values[] = {options.frames, options.width, options.height, options.seed};
  for (int i = 2; i < argc; ++i) {
    const auto& argument = arguments[i - 2];
    if (!ParseWhole(argv[i], argument.low, argument.high, values[i - 2])) {
      std::cerr << "generate_scene: " << argument.name << " \"" << argv[i]
                << "\" is not a whole number";
      // Only seed has a low bound of 0, so only seed errors name a range.
      if (argument.low == 0) std::cerr << " in 0 ... " << argument.high;
      std::cerr << "\n" << kUsage << "\n";
      return 2;
    }
  }
  options.frames = static_cast<int>(values[0]);
  options.width = static_cast<int>(values[1]);
  options.height = static_cast<int>(values[2]);
  options.seed = static_cast<unsigned>(values[3]);

  const std::string folder = argv[1];
  std::string error;
  if (!SceneGenerator::WriteScene(folder, options, &error)) {
    std::cerr << "generate_scene: " << error << "\n";
    return 1;
  }
  // Rebuilt from the same options only for the depth range printed below.
  const SceneGenerator::Scene scene = SceneGenerator::MakeScene(options);
  const int last = options.frames - 1;
  char lastImage[32];
  // 32 bytes holds "frame", any int and ".png".
  std::snprintf(lastImage, sizeof lastImage, "frame%04d.png", last);
  std::cout << "Wrote " << options.frames << " frames of " << options.width << "x" << options.height
            << " (seed " << options.seed << ") into " << folder << ":\n"
            << "  config.txt, project.vrn\n"
            << "  images/frame0000.png ... images/" << lastImage << "\n"
            << "  DATA/_depth0.raw ... DATA/_depth" << last << ".raw\n"
            << "  depths " << scene.minDepth << " ... " << scene.maxDepth << "\n";
  return 0;
}
