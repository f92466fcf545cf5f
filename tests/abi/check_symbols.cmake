# Checks the symbol tables of the static archive STATIC and the shared
# library SHARED with NM (and, when CHECK_NEEDED is ON, the libraries SHARED
# needs with READELF). The rules:
#  - the shared library exports only C names that start with UA_, Service_
#    or _UA_;
#  - every global symbol the archive defines is such a C name, or a C++
#    (mangled) name whose outermost scope is the namespace ua or an entity
#    with such a C name (the lambdas in the initialisers of the descriptor
#    tables UA_ and UA_noDelete_): a user's own symbols, C or C++, cannot
#    clash with any of them;
#  - but weak definitions (vague linkage: inline templates of the C++
#    standard library that an unoptimised build emits, like
#    std::lower_bound<const int*, int>) may name std:: or __gnu_cxx::
#    entities: the linker merges them with the user's copies of the same
#    entities, and they never make a duplicate definition;
#  - a sanitizer's companion of an allowed symbol (__odr_asan.UA_) is allowed;
#  - the archive needs nothing of the C++ runtime: no C++ name that it does
#    not define itself, no exception support;
#  - the shared library needs libc (and libm) alone, and libcrypto when
#    CRYPTO is ON (the security policies);
#  - the exported bytes of the None security policy's URI are read-only
#    data (type R), not writable by any program that links the library.
set(c_name "^(UA_|Service_|_UA_)")
# _Z, then a prefix for a generated entity (TLS init/wrapper, guard variable, local
# entity), then the nested name: N, qualifiers, and the first component.
set(cxx_name "^_Z(TH|TW|GV|Z)?(N[rVK]*2ua|N?[rVK]*[1-9][0-9]*UA_)")
set(weak_std "^_Z(N[rVK]*)?(St|9__gnu_cxx)")
set(sanitizer_companion "^(__odr_asan\\.|__odr_asan_gen_)")
set(cxx_runtime "^(__gxx_personality|_Unwind_|__cxa_(allocate|begin|end|throw|rethrow|guard|pure|deleted|bad|call))")

function(symbols out)
  execute_process(COMMAND ${NM} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(status)
    message(FATAL_ERROR "${NM} ${ARGN} failed: ${err}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(names "")
  set(weak "")
  foreach(line IN LISTS lines)
    # "address type name" for defined symbols, "type name" for undefined ones.
    if(line MATCHES "^ *([0-9a-fA-F]+ +)?([A-Za-z]) +([^ ]+)$")
      set(type "${CMAKE_MATCH_2}")
      # A sanitizer's companion symbol is checked as the symbol it serves.
      string(REGEX REPLACE "${sanitizer_companion}" "" name "${CMAKE_MATCH_3}")
      list(APPEND names "${name}")
      if(type MATCHES "^[VWuvw]$")
        list(APPEND weak "${name}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
  set(${out}_weak "${weak}" PARENT_SCOPE)
endfunction()

set(problems "")
symbols(exported --dynamic --defined-only ${SHARED})
list(LENGTH exported count)
if(count LESS 1000)
  message(FATAL_ERROR "only ${count} symbols exported by ${SHARED}: nm read no symbol table")
endif()
foreach(name IN LISTS exported)
  if(NOT name MATCHES "${c_name}")
    string(APPEND problems "  ${SHARED} exports ${name}\n")
  endif()
endforeach()

execute_process(COMMAND ${NM} --dynamic --defined-only ${SHARED} OUTPUT_VARIABLE text)
foreach(name UA_Byte_securityPolicyNoneData UA_Byte_securityPoliceNoneData)
  if(NOT text MATCHES "[0-9a-fA-F]+ R ${name}\n")
    string(APPEND problems "  ${SHARED} exports ${name} as writable data, or not at all\n")
  endif()
endforeach()

symbols(defined --extern-only --defined-only ${STATIC})
foreach(name IN LISTS defined)
  if(name MATCHES "${c_name}" OR name MATCHES "${cxx_name}")
    continue()
  endif()
  list(FIND defined_weak "${name}" at)
  if(at EQUAL -1 OR NOT name MATCHES "${weak_std}")
    string(APPEND problems "  ${STATIC} defines the global ${name}\n")
  endif()
endforeach()
symbols(needed --undefined-only ${STATIC})
foreach(name IN LISTS needed)
  # A weak reference (w) may stay unresolved: it asks nothing of the user.
  list(FIND needed_weak "${name}" at)
  if(NOT at EQUAL -1)
    continue()
  endif()
  if(name MATCHES "^_Z")
    list(FIND defined "${name}" at)
    if(at EQUAL -1)
      string(APPEND problems "  ${STATIC} needs the C++ symbol ${name}, which it does not define\n")
    endif()
  elseif(name MATCHES "${cxx_runtime}")
    string(APPEND problems "  ${STATIC} needs ${name} of the C++ runtime\n")
  endif()
endforeach()

if(CHECK_NEEDED)
  execute_process(COMMAND ${READELF} --dynamic ${SHARED} RESULT_VARIABLE status OUTPUT_VARIABLE text)
  if(status)
    message(FATAL_ERROR "${READELF} --dynamic ${SHARED} failed")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" entries "${text}")
  if(NOT entries)
    message(FATAL_ERROR "no NEEDED entry in ${SHARED}: readelf output not understood:\n${text}")
  endif()
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" library "${entry}")
    if(NOT library MATCHES "^lib(c|m)\\.so\\.[0-9]+$" AND NOT (CRYPTO AND library MATCHES "^libcrypto\\.so\\.3$"))
      string(APPEND problems "  ${SHARED} needs ${library}\n")
    endif()
  endforeach()
endif()

if(problems)
  message(FATAL_ERROR "symbol rules broken:\n${problems}")
endif()
list(LENGTH defined count)
message(STATUS "${count} global symbols of the archive and all symbols exported by the shared library keep the rules")
