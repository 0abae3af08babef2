# End-to-end tests: the real corvane binary, built for the stand-in exchange, under Xvfb with a
# window manager and a private session bus, in a network namespace (tests/e2e/harness.py).
# Each module is one CTest test with the label "e2e"; each module that runs on Wayland too is
# a second one, e2e-wayland.<module>, under headless sway (labels "e2e" and "wayland"). They need root (ip netns) and the
# headless tools of scripts/install-deps.sh; without them the runner exits 77 and CTest counts
# the test as skipped. A build configured with CORVANE_TEST_CERT is tested as it is; any other
# build has the runner configure and build build-standin/ beside it and test that (a second
# whole build: configure the test build with -DCORVANE_TEST_CERT=<build>/standin-cert/cert.pem
# to have it tested directly; the certificate itself is made at test time). The time limit
# leaves room for that build on a small machine.
# A notification server that never answers (tests/e2e/silent_notifier.cpp), built beside
# corvane, where the tests look for it.
if(TARGET corvane_gtk)
  add_executable(corvane_silent_notifier ${CMAKE_CURRENT_SOURCE_DIR}/e2e/silent_notifier.cpp)
  set_target_properties(corvane_silent_notifier PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_libraries(corvane_silent_notifier PRIVATE PkgConfig::GTK)
endif()

# Debian's interpreter: the suite uses the standard library only.
find_program(CORVANE_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
# The Wayland lane runs again every module whose cases do not depend on X11 (those marked
# "wayland = True" below); a list of modules instead of "all" runs only those there.
set(CORVANE_E2E_WAYLAND "all"
    CACHE STRING "The end-to-end modules run again under Wayland: all, or a list of modules")
# Modules run two at a time (ctest -j2): each makes its own namespace, X server or compositor,
# bus, test user and folders, and shares only the build's certificate (made under a lock). What
# they must not share is declared: the recording installer's one log (CORVANE_TEST_INSTALLER_LOG),
# which the update and sign-in modules' install cases remove and read, is a resource lock; the
# Linux update runs several throwaway roots with whole sessions at once and takes every slot. A
# build without a test certificate has each module build build-standin/ first, so there they run
# one at a time.
set(e2e_installer_log_modules test_update test_signin)
set(e2e_whole_machine_modules test_linux_update)
# What each module took (seconds, X11 and Wayland lane; "-" where it has no Wayland run), two at
# a time on two cores; only their order matters. Where CTest has no times of its own yet (a
# clean checkout, as CI's) it starts the tests in descending COST: the long modules first, the
# short ones filling the end, so that neither slot idles long at the end. A module that takes
# both slots costs its time for each, so it goes first, while both are free (CTest would
# otherwise start it only when both are free at once, after everything else, one slot idling
# meanwhile). A module not listed costs nothing and starts last.
set(e2e_seconds
    # module            X11  Wayland
    test_signin         151  154
    test_bridge         129  131
    test_web_process    114  112
    test_guard          109  112
    test_linux_update   101  -
    test_desktop         98   45
    test_startup         72   47
    test_trading_page    68   42
    test_update          55   58
    test_wayland          1   50
    test_proxy           31   29
    test_event_loop      28   30
    test_windows         25   27
    test_run_command     20  -
    test_downloads       18   18
    test_throwaway_root  13  -
    test_offline_policy   7    6
    test_harness          3  -)
function(e2e_cost module lane out)
  list(FIND e2e_seconds ${module} at)
  set(cost 0)
  if(at GREATER -1)
    math(EXPR at "${at} + ${lane}")
    list(GET e2e_seconds ${at} cost)
    if(cost STREQUAL "-")
      set(cost 0)
    endif()
    if(module IN_LIST e2e_whole_machine_modules)
      math(EXPR cost "${cost} * 2")
    endif()
  endif()
  set(${out} ${cost} PARENT_SCOPE)
endfunction()
if(CORVANE_SYSTEM_PYTHON3)
  file(GLOB e2e_modules CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py)
  foreach(module_path IN LISTS e2e_modules)
    get_filename_component(module ${module_path} NAME_WE)
    set(e2e_args ${CMAKE_SOURCE_DIR}/tests/e2e/run.py)
    set(e2e_share RUN_SERIAL TRUE)
    if(CORVANE_TEST_CERT AND TARGET corvane)
      list(APPEND e2e_args --build-dir ${CMAKE_BINARY_DIR} --program $<TARGET_FILE:corvane> --no-build)
      set(e2e_share "")
      if(module IN_LIST e2e_whole_machine_modules)
        set(e2e_share PROCESSORS 2)
      endif()
    endif()
    add_test(NAME e2e.${module} COMMAND ${CORVANE_SYSTEM_PYTHON3} ${e2e_args} ${module})
    e2e_cost(${module} 1 cost)
    set_tests_properties(e2e.${module} PROPERTIES
        LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 2400 COST ${cost} ${e2e_share})
    if(module IN_LIST e2e_installer_log_modules)
      set_tests_properties(e2e.${module} PROPERTIES RESOURCE_LOCK corvane_installer_log)
    endif()
    # The Wayland lane (headless sway, labels e2e and wayland): the modules whose cases do not
    # depend on X11 say so with "wayland = True" in a test class.
    file(STRINGS ${module_path} wayland_marks REGEX "^    wayland = True$")
    if(wayland_marks AND (CORVANE_E2E_WAYLAND STREQUAL "all" OR module IN_LIST CORVANE_E2E_WAYLAND))
      add_test(NAME e2e-wayland.${module} COMMAND ${CORVANE_SYSTEM_PYTHON3} ${e2e_args} ${module})
      e2e_cost(${module} 2 cost)
      set_tests_properties(e2e-wayland.${module} PROPERTIES
          LABELS "e2e;wayland" ENVIRONMENT CORVANE_E2E_SESSION=wayland
          SKIP_RETURN_CODE 77 TIMEOUT 2400 COST ${cost} ${e2e_share})
      if(module IN_LIST e2e_installer_log_modules)
        set_tests_properties(e2e-wayland.${module} PROPERTIES RESOURCE_LOCK corvane_installer_log)
      endif()
    endif()
  endforeach()
endif()

# The Wayland lane's pointer, keyboard and launcher (tests/e2e/wayland/wl_input.cpp): a client of
# the compositor's virtual-pointer, virtual-keyboard and activation protocols, their bindings
# made by wayland-scanner from the protocol files beside it; its keymaps are compiled with
# xkbcommon (which GTK's headers need too).
pkg_check_modules(WAYLAND_CLIENT IMPORTED_TARGET wayland-client)
pkg_check_modules(XKBCOMMON IMPORTED_TARGET xkbcommon)
find_program(CORVANE_WAYLAND_SCANNER wayland-scanner)
if(WAYLAND_CLIENT_FOUND AND XKBCOMMON_FOUND AND CORVANE_WAYLAND_SCANNER)
  set(wl_protocol_sources "")
  foreach(protocol wlr-virtual-pointer-unstable-v1 virtual-keyboard-unstable-v1 xdg-activation-v1)
    set(xml ${CMAKE_SOURCE_DIR}/tests/e2e/wayland/${protocol}.xml)
    set(out ${CMAKE_BINARY_DIR}/tests/e2e/wayland)
    add_custom_command(
        OUTPUT ${out}/${protocol}-client-protocol.h ${out}/${protocol}-protocol.c
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
        COMMAND ${CORVANE_WAYLAND_SCANNER} client-header ${xml} ${out}/${protocol}-client-protocol.h
        COMMAND ${CORVANE_WAYLAND_SCANNER} private-code ${xml} ${out}/${protocol}-protocol.c
        DEPENDS ${xml}
        COMMENT "wayland-scanner: ${protocol}")
    list(APPEND wl_protocol_sources ${out}/${protocol}-client-protocol.h ${out}/${protocol}-protocol.c)
  endforeach()
  add_executable(corvane_wl_input ${CMAKE_SOURCE_DIR}/tests/e2e/wayland/wl_input.cpp
                 ${wl_protocol_sources})
  target_include_directories(corvane_wl_input PRIVATE ${CMAKE_BINARY_DIR}/tests/e2e/wayland)
  target_link_libraries(corvane_wl_input PRIVATE PkgConfig::WAYLAND_CLIENT PkgConfig::XKBCOMMON)
  set_target_properties(corvane_wl_input PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
