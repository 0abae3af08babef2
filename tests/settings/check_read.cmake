# cmake -DSOURCE=<checkout> -P check_read.cmake
# Lists the constants and address functions declared in app/settings.h and fails, naming them,
# when one is read nowhere in the program's own code: neither through settings:: elsewhere nor by
# another setting derived from it in settings.cpp (the tests do not count as readers).
file(READ ${SOURCE}/app/settings.h header)
string(REGEX MATCHALL "inline constexpr [^=;]* ([a-z0-9_]+) =" constants "${header}")
string(REGEX MATCHALL "\nstd::[^(\n]* [a-z0-9_]+\\(\\)" functions "${header}")
set(names "")
foreach(declaration IN LISTS constants functions)
  string(REGEX REPLACE ".* ([a-z0-9_]+)( =|\\(\\))$" "\\1" name "${declaration}")
  list(APPEND names ${name})
endforeach()
list(LENGTH names count)
if(count LESS 10)
  message(FATAL_ERROR "read only ${count} settings from app/settings.h; the reader needs updating")
endif()

set(program_code "")
foreach(folder IN ITEMS app base bridge desktop program shell signin update tools)
  file(GLOB_RECURSE files ${SOURCE}/${folder}/*.cpp ${SOURCE}/${folder}/*.h)
  foreach(file IN LISTS files)
    if(file MATCHES "/app/settings\\.(h|cpp)$")
      continue()
    endif()
    file(READ ${file} text)
    string(APPEND program_code "${text}\n")
  endforeach()
endforeach()

file(READ ${SOURCE}/app/settings.cpp derivations)
set(unread "")
foreach(name IN LISTS names)
  # In settings.cpp a function's own definition ("name() {") is no reading of it.
  if(NOT program_code MATCHES "settings::${name}[^a-z0-9_]" AND
     NOT derivations MATCHES "[^a-z0-9_]${name}([^a-z0-9_(]|\\(\\)[^ ])")
    list(APPEND unread ${name})
  endif()
endforeach()
if(unread)
  list(JOIN unread ", " unread)
  message(FATAL_ERROR "settings that nothing in the program reads: ${unread}")
endif()
message(STATUS "all ${count} settings have a reader")
