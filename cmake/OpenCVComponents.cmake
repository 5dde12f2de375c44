# Imported targets OpenCV::core, OpenCV::imgproc and OpenCV::imgcodecs from
# Debian's per-module -dev packages (they ship no CMake package file).
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(component core imgproc imgcodecs)
  find_library(OPENCV_${component}_LIBRARY opencv_${component} REQUIRED)
  if(NOT TARGET OpenCV::${component})
    add_library(OpenCV::${component} UNKNOWN IMPORTED)
    set_target_properties(OpenCV::${component} PROPERTIES
      IMPORTED_LOCATION "${OPENCV_${component}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${OPENCV_INCLUDE_DIR}")
  endif()
endforeach()
