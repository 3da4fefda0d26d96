# Run as a test (cmake -P) with BUILD_DIR: lists the tests of the build the
# way ctest started in BUILD_DIR/tests sees them and fails unless every one
# carries its own time limit (a TIMEOUT property), and every fuzz corpus run
# a minute. CTest's default limit is read only in the folder ctest starts
# in: elsewhere a test without its own would run for 10,000,000 s.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --show-only=json-v1
                WORKING_DIRECTORY ${BUILD_DIR}/tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest could not list the tests of ${BUILD_DIR}/tests")
endif()
string(JSON count LENGTH "${listing}" tests)
if(count EQUAL 0)
    message(FATAL_ERROR "no tests listed in ${BUILD_DIR}/tests")
endif()
set(total ${count})
set(missing "")
# Reading one test of the listing parses the whole listing again, so the
# tests are read one by one only where the listing's counts leave doubt:
# when some test has no limit (to name it), and for the corpus runs, listed
# apart.
string(REGEX MATCHALL "\"name\" : \"TIMEOUT\"" limits "${listing}")
list(LENGTH limits limited)
if(limited EQUAL count)
    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --show-only=json-v1 -L fuzz-corpus
                    WORKING_DIRECTORY ${BUILD_DIR}/tests
                    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "ctest could not list the corpus runs of ${BUILD_DIR}/tests")
    endif()
    string(JSON count LENGTH "${listing}" tests)
endif()
if(count GREATER 0)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON name GET "${listing}" tests ${index} name)
    set(timeout "")
    set(labels "")
    string(JSON properties ERROR_VARIABLE none GET "${listing}" tests ${index} properties)
    if(NOT none)
        string(JSON entries LENGTH "${properties}")
        if(entries GREATER 0)
            math(EXPR lastEntry "${entries} - 1")
            foreach(entry RANGE ${lastEntry})
                string(JSON property GET "${properties}" ${entry} name)
                if(property STREQUAL "TIMEOUT")
                    string(JSON timeout GET "${properties}" ${entry} value)
                elseif(property STREQUAL "LABELS")
                    string(JSON labels GET "${properties}" ${entry} value)
                endif()
            endforeach()
        endif()
    endif()
    if(name MATCHES "_NOT_BUILT$")
        # gtest_discover_tests' stand-in for a program not built yet, which
        # fails at once.
    elseif(timeout STREQUAL "")
        list(APPEND missing "${name}: no time limit of its own")
    elseif(labels MATCHES "fuzz-corpus" AND NOT timeout EQUAL 60)
        list(APPEND missing "${name}: a corpus run limited to ${timeout} s, not 60 s")
    endif()
endforeach()
endif()
if(missing)
    list(JOIN missing "\n" text)
    message(FATAL_ERROR "${text}")
endif()
message(STATUS "${total} tests, each with its own time limit")
