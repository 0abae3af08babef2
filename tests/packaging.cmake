# What a packager and a software centre see: the desktop entry and the AppStream metainfo valid
# and in agreement; a test build that refuses to be configured as a release or installed; and,
# in a build without test settings, the Debian package (made here with cpack) with its control
# fields, files, a dpkg install into a scratch root, and lintian. Label "package".
set(packaging_dir ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
find_program(CORVANE_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)

set(refused_install "")   # a test build checks that installing it is refused
if(corvane_test_settings)
  set(refused_install ${CMAKE_BINARY_DIR})
endif()
add_test(NAME package.build_guard
         COMMAND ${packaging_dir}/test_build_guard.sh ${CMAKE_COMMAND} ${CMAKE_GENERATOR}
                 ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/build-guard-test ${refused_install})
set_tests_properties(package.build_guard PROPERTIES LABELS package)

if(NOT CORVANE_GTK)
  return()
endif()

find_program(CORVANE_DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(CORVANE_APPSTREAMCLI appstreamcli)
find_program(CORVANE_LINTIAN lintian)
set(desktop_entry ${CMAKE_SOURCE_DIR}/app/com.corvane.desktop.desktop)
set(metainfo ${CMAKE_BINARY_DIR}/com.corvane.desktop.metainfo.xml)
foreach(tool IN ITEMS CORVANE_DESKTOP_FILE_VALIDATE CORVANE_APPSTREAMCLI CORVANE_LINTIAN)
  if(NOT ${tool})
    message(WARNING "${tool} not found: scripts/install-deps.sh test installs it; its tests fail until then")
    set(${tool} ${tool}-not-found)
  endif()
endforeach()
add_test(NAME package.desktop_entry_valid COMMAND ${CORVANE_DESKTOP_FILE_VALIDATE} ${desktop_entry})
add_test(NAME package.metainfo_valid
         COMMAND ${CORVANE_APPSTREAMCLI} validate --no-net --explain ${metainfo})
add_test(NAME package.desktop_files_agree
         COMMAND ${CORVANE_SYSTEM_PYTHON3} ${packaging_dir}/check_desktop_files.py ${desktop_entry} ${metainfo})
set_tests_properties(package.desktop_entry_valid package.metainfo_valid package.desktop_files_agree
                     PROPERTIES LABELS package)

if(NOT corvane_test_settings)
  set(package_out ${CMAKE_BINARY_DIR}/package-test)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(deb ${package_out}/corvane-desktop_${corvane_debian_version}_${deb_arch}.deb)
  add_test(NAME package.deb_build
           COMMAND ${packaging_dir}/check_package.sh build ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR} ${package_out})
  add_test(NAME package.deb_contents
           COMMAND ${packaging_dir}/check_package.sh contents ${deb} ${corvane_debian_version}
                   ${CMAKE_BINARY_DIR}/package-test-root)
  add_test(NAME package.deb_lintian COMMAND ${packaging_dir}/check_package.sh lintian ${deb})
  set_tests_properties(package.deb_build PROPERTIES LABELS package FIXTURES_SETUP deb)
  set_tests_properties(package.deb_contents package.deb_lintian PROPERTIES
                       LABELS package FIXTURES_REQUIRED deb)
endif()
