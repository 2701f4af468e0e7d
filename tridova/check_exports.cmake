# The exported symbols are the library's contract with its hosts: exactly the two entry
# points, nothing of the C++ runtime or OpenSSL. Run as: cmake -DNM=nm -DLIBRARY=... -P
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL "DeCode3DES;EnCode3DES")
  message(FATAL_ERROR "unexpected exports: ${names}")
endif()
