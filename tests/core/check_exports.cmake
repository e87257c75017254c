# Fails unless the dynamic symbol table of LIBRARY defines exactly the six
# exported vqlog_ functions and the five of 1.1.0 (no elog_ and no C++ symbol).
set(expected vqlog_ErrLog vqlog_flush vqlog_init vqlog_output vqlog_reopen vqlog_reset
    vqlog_setLevel vqlog_setLineHook vqlog_version vqlog_waitLogOutput vqlog_waitLogOutputFor)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(defined "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
        list(APPEND defined "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT defined)

if(NOT defined STREQUAL expected)
    message(FATAL_ERROR "liblog exports [${defined}], expected [${expected}]")
endif()
message(STATUS "liblog exports exactly: ${defined}")
