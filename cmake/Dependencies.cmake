# Every library comes from a Debian package (scripts/install-deps.sh); nothing is vendored.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)

# asio is header-only (Debian libasio-dev); used without Boost.
add_library(corvane_asio INTERFACE)
target_compile_definitions(corvane_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(corvane_asio INTERFACE Threads::Threads)
if(CORVANE_TSAN)
  # ThreadSanitizer does not model std::atomic_thread_fence, and GCC warns (-Wtsan) at each of
  # asio's fenced blocks. asio's own switch makes them no-ops in this build only; the handler
  # queues' mutexes, which TSan does see, still order the handlers.
  target_compile_definitions(corvane_asio INTERFACE ASIO_DISABLE_FENCED_BLOCK)
endif()

if(CORVANE_GTK)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(WEBKIT_EXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
  pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
  # The GL renderer query (shell/gtk/rendering.cpp); the engine links the same library.
  pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
endif()
