# FFmpeg's libraries (Debian's libav*-dev): the video export's encoders,
# muxers and colour conversion, called directly.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FK_FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libswscale libavutil)
add_library(fk_ffmpeg INTERFACE)
target_link_libraries(fk_ffmpeg INTERFACE PkgConfig::FK_FFMPEG)
