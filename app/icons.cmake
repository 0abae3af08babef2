# The icon artwork's PNGs (app/icons/hicolor), embedded into the core for the shell's default
# window icon (app/shell_config.cpp hands them to the shell), so the icon is there whether or not
# the program is installed into an icon theme.
set(corvane_icon_sizes 16 24 32 48 64 128 256)
set(icon_arrays "")
set(icon_entries "")
foreach(size IN LISTS corvane_icon_sizes)
  set(png ${CMAKE_SOURCE_DIR}/app/icons/hicolor/${size}x${size}/apps/com.corvane.desktop.png)
  if(NOT EXISTS ${png})
    message(FATAL_ERROR "missing icon ${png}")
  endif()
  file(READ ${png} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND icon_arrays "inline constexpr unsigned char icon_${size}[] = {${bytes}};\n")
  string(APPEND icon_entries "    std::span<const unsigned char>(icon_${size}),\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${png})
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/generated/corvane/icon_images.h.new
     "// Generated from app/icons/hicolor by app/icons.cmake. Do not edit.\n"
     "#pragma once\n#include <array>\n#include <span>\nnamespace corvane::generated {\n"
     "${icon_arrays}inline constexpr std::array icon_images = {\n${icon_entries}};\n}\n")
file(COPY_FILE ${CMAKE_BINARY_DIR}/generated/corvane/icon_images.h.new
     ${CMAKE_BINARY_DIR}/generated/corvane/icon_images.h ONLY_IF_DIFFERENT)
