# cmake -DSOURCE_DIR=<repository> -P check_cases.cmake
#
# Runs the LibRaw containment check (cmake/ZorvikLibRawCheck.cmake) over the
# files of this folder: it must fail naming every *_case.h (each makes or
# opens a processor in one way) and none of the others.
set(folder tests/bridge/decoding/libraw_containment)
execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DFOLDERS=${folder}
            -DALLOWED=${folder}/allowed.h -P ${SOURCE_DIR}/cmake/ZorvikLibRawCheck.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "the check passed:\n${output}")
endif()
# What follows the check's first line, which names the allowed file.
string(FIND "${output}" "allowed.h:" header)
if(header EQUAL -1)
    message(FATAL_ERROR "the check failed otherwise:\n${output}")
endif()
math(EXPR header "${header} + 10")
string(SUBSTRING "${output}" ${header} -1 output)
file(GLOB cases RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*_case.h)
file(GLOB others RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h)
list(REMOVE_ITEM others ${cases})
set(wrong "")
foreach(file IN LISTS cases)
    string(FIND "${output}" "${file}:" at)
    if(at EQUAL -1)
        list(APPEND wrong "missed ${file}")
    endif()
endforeach()
foreach(file IN LISTS others)
    string(FIND "${output}" "${file}:" at)
    if(NOT at EQUAL -1)
        list(APPEND wrong "named ${file}")
    endif()
endforeach()
if(wrong)
    list(JOIN wrong "\n" text)
    message(FATAL_ERROR "${text}\nthe check said:\n${output}")
endif()
list(LENGTH cases count)
message(STATUS "the check named all ${count} ways of making or opening a processor")
