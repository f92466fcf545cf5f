# Builds a C program the way a C user would, with the C compiler CC alone:
#   CC -std=c11 [FLAGS] -I... program.c ARCHIVE -o OUTPUT
# (no C++ compiler, no C++ runtime), then runs it (through EMULATOR when
# given) and expects exit status 0. SOURCE is the program, or README.md, in
# which case the program is the C block after the line
# "<!-- readme_example.c -->", taken exactly as the README shows it, and its
# output must be what the README says after the block ("It prints `...`").
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}\nfailed (${status}):\n${out}\n${err}")
  endif()
  message(STATUS "${out}${err}")
  set(out "${out}" PARENT_SCOPE)
endfunction()

get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
set(program ${SOURCE})
if(SOURCE MATCHES "\\.md$")
  file(READ ${SOURCE} text)
  string(FIND "${text}" "<!-- readme_example.c -->\n```c\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${SOURCE} has no line <!-- readme_example.c --> followed by a ```c block")
  endif()
  string(SUBSTRING "${text}" ${start} -1 text)
  string(REGEX REPLACE "^[^\n]*\n```c\n" "" text "${text}")
  string(FIND "${text}" "\n```" end)
  string(SUBSTRING "${text}" ${end} -1 after)
  string(SUBSTRING "${text}" 0 ${end} text)
  set(program ${OUTPUT}.c)
  file(WRITE ${program} "${text}\n")
  if(NOT after MATCHES "^\n```\n\nIt prints `([^`]+)`")
    message(FATAL_ERROR "${SOURCE}: no \"It prints `...`\" after the example")
  endif()
  set(expected_output "${CMAKE_MATCH_1}")
endif()

separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(include_flags "")
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags -I${dir})
endforeach()
run(${CC} -std=c11 -Wall -Wextra -Wpedantic -Werror ${flags} ${include_flags} ${program} ${ARCHIVE} -o ${OUTPUT})
run(${EMULATOR} ${OUTPUT})
if(DEFINED expected_output AND NOT out STREQUAL "${expected_output}\n")
  message(FATAL_ERROR "the example printed '${out}', the README says '${expected_output}'")
endif()
