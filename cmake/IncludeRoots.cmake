# corvane_include_root(<target> <folder>): <folder>'s headers become reachable as "<folder>/x.h"
# for <target> and for what links it, and for nothing else. A folder of the build tree holds a
# single link to the source folder and is the target's public include path; so a file that
# includes a folder its target does not link fails to compile instead of building by chance.
function(corvane_include_root target folder)
  string(MAKE_C_IDENTIFIER "${folder}" id)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${id})
  file(MAKE_DIRECTORY ${root})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
