# cmake -DPROGRAM=<file> -P no_storage_symbols.cmake: fails when the program's symbol tables name
# any SQLite (sqlite3_) or libpq (PQ) function, defined in it or wanted from a library.
foreach(table "" "-D")
  execute_process(COMMAND nm ${table} ${PROGRAM} RESULT_VARIABLE result OUTPUT_VARIABLE symbols
                  ERROR_VARIABLE error)
  if(NOT result EQUAL 0 AND NOT error MATCHES "no symbols")
    message(FATAL_ERROR "nm ${table} ${PROGRAM} failed: ${error}")
  endif()
  string(APPEND all_symbols "${symbols}")
endforeach()
# A table nm could not read would pass for a clean one: the program loads the engine with dlopen,
# so the dynamic table always names it.
if(NOT all_symbols MATCHES "[ \t]dlopen")
  message(FATAL_ERROR "nm found no dlopen in ${PROGRAM}: its symbol tables were not read")
endif()
string(REGEX MATCHALL "[ \t](sqlite3_[A-Za-z0-9_]*|PQ[A-Za-z0-9_]*)" storage "${all_symbols}")
if(storage)
  list(REMOVE_DUPLICATES storage)
  string(REPLACE ";" "," storage "${storage}")
  message(FATAL_ERROR "${PROGRAM} holds storage code:${storage}")
endif()
message(STATUS "${PROGRAM}: no SQLite or libpq symbol")
