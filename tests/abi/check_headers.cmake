# Fails when one of HEADERS has a comma before a closing brace (a trailing
# enumerator comma, which C89 and C++98 compilers refuse), comments and
# blank lines between them included.
foreach(header IN LISTS HEADERS)
  file(READ ${header} text)
  # Block comments out first, so that a comma inside one does not count.
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" code "${text}")
  if(code MATCHES ",[ \t\r\n]*}")
    message(FATAL_ERROR "${header}: comma before a closing brace: '${CMAKE_MATCH_0}'")
  endif()
endforeach()
list(LENGTH HEADERS count)
message(STATUS "${count} public headers without a trailing comma")
