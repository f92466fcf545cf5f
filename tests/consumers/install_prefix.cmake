# Installs the build tree BUILD_DIR into a clean PREFIX; the directories in
# STALE (earlier consumer builds) are removed first as well.
file(REMOVE_RECURSE ${PREFIX} ${STALE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} --prefix ${PREFIX} failed:\n${out}")
endif()
