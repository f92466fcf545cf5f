# Runs PROGRAM with the list ARGS (through EMULATOR, a list, when given) and
# checks what it did:
#   EXPECT_STATUS        the exit status
#   EXPECT_STDOUT        a file whose content standard output must equal
#   EXPECT_STDOUT_MATCH  a regular expression that standard output must match
#   EXPECT_STDERR        a regular expression that standard error must match
#   EXPECT_LINES         the number of lines of standard output
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "${EXPECT_STATUS}")
  message(FATAL_ERROR "exit status ${status}, expected ${EXPECT_STATUS}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED EXPECT_STDOUT)
  file(READ ${EXPECT_STDOUT} expected)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "standard output differs from ${EXPECT_STDOUT}\ngot:\n${out}\nexpected:\n${expected}")
  endif()
endif()
if(DEFINED EXPECT_STDOUT_MATCH AND NOT out MATCHES "${EXPECT_STDOUT_MATCH}")
  message(FATAL_ERROR "standard output does not match '${EXPECT_STDOUT_MATCH}':\n${out}")
endif()
if(DEFINED EXPECT_STDERR AND NOT err MATCHES "${EXPECT_STDERR}")
  message(FATAL_ERROR "standard error does not match '${EXPECT_STDERR}':\n${err}")
endif()
if(DEFINED EXPECT_LINES)
  string(REGEX MATCHALL "\n" newlines "${out}")
  list(LENGTH newlines lines)
  if(NOT lines EQUAL EXPECT_LINES)
    message(FATAL_ERROR "${lines} lines of output, expected ${EXPECT_LINES}:\n${out}")
  endif()
endif()
