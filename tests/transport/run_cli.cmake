# Runs PROGRAM with the list ARGS, in which the word URL stands for the first
# line of URL_FILE, and checks what it did:
#   EXPECT_STATUS  the exit status
#   EXPECT_OUT     texts that standard output must contain, each in turn
#                  after the one before
#   EXPECT_ERR     a text that standard error must contain
file(STRINGS ${URL_FILE} url LIMIT_COUNT 1)
list(TRANSFORM ARGS REPLACE "^URL$" "${url}")
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT 30)
if(NOT status STREQUAL "${EXPECT_STATUS}")
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: exit status ${status}, expected ${EXPECT_STATUS}\nstdout:\n${out}\nstderr:\n${err}")
endif()
set(rest "${out}")
foreach(text IN LISTS EXPECT_OUT)
  string(FIND "${rest}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} ${ARGS}: standard output lacks '${text}' (in order):\n${out}")
  endif()
  string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()
if(DEFINED EXPECT_ERR)
  string(FIND "${err}" "${EXPECT_ERR}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} ${ARGS}: standard error lacks '${EXPECT_ERR}':\n${err}")
  endif()
endif()
