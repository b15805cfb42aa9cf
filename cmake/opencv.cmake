# Debian's split OpenCV packages ship no CMake config: find the headers and
# the two modules by hand behind one interface target.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(mod core imgproc)
  find_library(OPENCV_${mod}_LIB opencv_${mod} REQUIRED)
endforeach()
add_library(fk_opencv INTERFACE)
target_include_directories(fk_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(fk_opencv INTERFACE ${OPENCV_core_LIB} ${OPENCV_imgproc_LIB})
