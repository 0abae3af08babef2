# The page script's build step: app/page_script.js is embedded byte for byte into a
# generated C++ source when the core is built, so the script stays a resource file and no
# copy of it is written into C++ code. Included by app/CMakeLists.txt it adds the step to
# corvane_app; run with `cmake -P` it is the step itself.
set(page_script_placeholder "@APP_HOST@")

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${input}" text)
  # The template has exactly one parameter; a second copy or a lost one is a build error,
  # not a page that silently compares its host with the wrong text.
  string(REPLACE "${page_script_placeholder}" "" without "${text}")
  string(LENGTH "${text}" with_length)
  string(LENGTH "${without}" without_length)
  string(LENGTH "${page_script_placeholder}" placeholder_length)
  math(EXPR count "(${with_length} - ${without_length}) / ${placeholder_length}")
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${input}: expected the placeholder ${page_script_placeholder} once, found it ${count} times")
  endif()

  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 sixteen)
  string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
  file(WRITE "${output}.tmp"
    "// Generated from app/page_script.js by app/page_script.cmake; do not edit.\n"
    "#include <cstddef>\n\n"
    "namespace corvane::app::resource {\n"
    "extern const unsigned char page_script_template[] = {\n    ${bytes}0x00};\n"
    "extern const std::size_t page_script_template_size = ${size};\n"
    "extern const char page_script_placeholder[] = \"${page_script_placeholder}\";\n"
    "}  // namespace corvane::app::resource\n")
  file(COPY_FILE "${output}.tmp" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.tmp")
  return()
endif()

set(page_script_js ${CMAKE_SOURCE_DIR}/app/page_script.js)
set(page_script_cpp ${CMAKE_BINARY_DIR}/generated/app/page_script_resource.cpp)
add_custom_command(
  OUTPUT ${page_script_cpp}
  COMMAND ${CMAKE_COMMAND} -Dinput=${page_script_js} -Doutput=${page_script_cpp}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${page_script_js} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the page script"
  VERBATIM)
target_sources(corvane_app PRIVATE ${page_script_cpp})
