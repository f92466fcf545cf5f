# Compiles the C consumer SOURCE as C11 with the flags and libraries that
# pkg-config gives for the installed package in PREFIX (plus FLAGS), checks
# that it loads the shared library of that prefix, and runs it.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}\nfailed (${status}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
run(${PKG_CONFIG} --variable=includedir uatypes)
string(FIND "${out}" "${PREFIX}/" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "uatypes.pc installed into ${PREFIX} names the header folder ${out}: "
                      "the pkg-config file does not follow the prefix it was installed into")
endif()
run(${PKG_CONFIG} --cflags uatypes)
separate_arguments(cflags UNIX_COMMAND "${out}")
run(${PKG_CONFIG} --libs uatypes)
separate_arguments(libs UNIX_COMMAND "${out}")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
run(${CC} -std=c11 -Wall -Wextra -Wpedantic -Werror ${flags} ${cflags} ${SOURCE} -o ${OUTPUT} ${libs}
    -Wl,-rpath,${PREFIX}/${LIBDIR})

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM linux+elf)
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${OUTPUT} RESOLVED_DEPENDENCIES_VAR loaded)
list(FILTER loaded INCLUDE REGEX "libuatypes")
string(FIND "${loaded}" "${PREFIX}/${LIBDIR}/libuatypes.so" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "${OUTPUT} does not load the shared library of ${PREFIX}: '${loaded}'")
endif()

run(${OUTPUT})
message(STATUS "${out}")
