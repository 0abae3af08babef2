# Embeds a text resource (a script with named placeholders) byte for byte into a generated C++
# source, so that the text stays a file of its own and no copy of it is written into C++ code.
#
#   corvane_embed_text(<target> <input> NAME <symbol> PLACEHOLDERS <text>...)
#
# adds to <target> a source that defines, in namespace corvane::resource,
#   extern const unsigned char <symbol>[];      (NUL-terminated)
#   extern const std::size_t <symbol>_size;     (without the NUL)
# and fails the build unless each placeholder stands in the file exactly once: a second copy
# or a lost one is a build error, not a script that silently runs with the wrong text.
# Run with `cmake -P` (input, output, symbol, placeholders given) it is the build step itself.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${input}" text)
  foreach(placeholder IN LISTS placeholders)
    string(REPLACE "${placeholder}" "" without "${text}")
    string(LENGTH "${text}" with_length)
    string(LENGTH "${without}" without_length)
    string(LENGTH "${placeholder}" placeholder_length)
    math(EXPR count "(${with_length} - ${without_length}) / ${placeholder_length}")
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "${input}: expected the placeholder ${placeholder} once, found it ${count} times")
    endif()
  endforeach()

  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 sixteen)
  string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
  file(RELATIVE_PATH shown "${source_root}" "${input}")
  file(WRITE "${output}.tmp"
    "// Generated from ${shown} by cmake/EmbedText.cmake; do not edit.\n"
    "#include <cstddef>\n\n"
    "namespace corvane::resource {\n"
    "extern const unsigned char ${symbol}[] = {\n    ${bytes}0x00};\n"
    "extern const std::size_t ${symbol}_size = ${size};\n"
    "}  // namespace corvane::resource\n")
  file(COPY_FILE "${output}.tmp" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.tmp")
  return()
endif()

set(corvane_embed_text_step ${CMAKE_CURRENT_LIST_FILE})
function(corvane_embed_text target input)
  cmake_parse_arguments(EMBED "" "NAME" "PLACEHOLDERS" ${ARGN})
  set(output ${CMAKE_BINARY_DIR}/generated/resources/${EMBED_NAME}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -Dinput=${input} -Doutput=${output} -Dsymbol=${EMBED_NAME}
            "-Dplaceholders=${EMBED_PLACEHOLDERS}" -Dsource_root=${CMAKE_SOURCE_DIR}
            -P ${corvane_embed_text_step}
    DEPENDS ${input} ${corvane_embed_text_step}
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
