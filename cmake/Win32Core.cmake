# The portable core in the Windows cross build (cmake/mingw-w64.cmake): the updater, the base
# and app files it uses, and the reading of the proxy settings, compiled with MinGW-w64's C++
# library and the Windows API headers, so a POSIX call or header that creeps into them fails
# this build.
#
# Debian ships no MinGW-w64 build of libcurl, libzip, libarchive, libsodium, ICU or Brotli
# (only zlib), so these files are compiled and not linked: the libraries' own headers, which
# are written for Windows as well, come from their Debian development packages through a
# folder that holds just those headers (so nothing else of /usr/include is reached). nlohmann
# and asio are header-only. What needs none of them (the private folder, the installer command
# lines) is linked and tested under Wine (shell/win32/tests).
set(api ${CMAKE_BINARY_DIR}/library-headers)
file(MAKE_DIRECTORY ${api})
set(library_headers
  /usr/include/zip.h /usr/include/zipconf.h
  /usr/include/x86_64-linux-gnu/curl
  /usr/include/archive.h /usr/include/archive_entry.h
  /usr/include/sodium.h /usr/include/sodium
  /usr/include/nlohmann
  /usr/include/asio.hpp /usr/include/asio
  /usr/include/unicode
  /usr/include/brotli)
foreach(header IN LISTS library_headers)
  if(NOT EXISTS ${header})
    message(FATAL_ERROR "the core's compile check needs ${header} (scripts/install-deps.sh installs it)")
  endif()
  get_filename_component(name ${header} NAME)
  if(NOT IS_SYMLINK ${api}/${name})
    file(CREATE_LINK ${header} ${api}/${name} SYMBOLIC)
  endif()
endforeach()

file(GLOB core_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/update/*.cpp
  ${CMAKE_SOURCE_DIR}/base/*.cpp)
add_library(corvane_core_compile_check OBJECT
  ${core_sources}
  ${CMAKE_SOURCE_DIR}/app/settings.cpp
  ${CMAKE_SOURCE_DIR}/shell/proxy.cpp)
target_include_directories(corvane_core_compile_check PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_include_directories(corvane_core_compile_check SYSTEM PRIVATE ${api})
# asio without Boost, as in the Linux build; Windows 8 API level as the Windows services use.
target_compile_definitions(corvane_core_compile_check PRIVATE ASIO_STANDALONE ASIO_NO_DEPRECATED
                           WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0602)
