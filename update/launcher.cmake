# Stand-in builds only: instead of "not supported", the launcher of this Linux build appends
# each installer command it is handed to this file and reports a successful launch, so the
# end-to-end tests see the whole Install path (release, launch, exit 0) without running the
# downloaded file. Empty (the default) in every other build.
set(CORVANE_TEST_INSTALLER_LOG "" CACHE FILEPATH
    "Stand-in builds only: file the installer launcher records commands in instead of launching")
if(CORVANE_TEST_INSTALLER_LOG)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/update/installer.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               CORVANE_TEST_INSTALLER_LOG="${CORVANE_TEST_INSTALLER_LOG}")
endif()
