# The build's face cascade check: run as
#   cmake -DREPOSITORY=<source> -DCASCADE=<the real cascade> -DWORK=<empty folder>
#         -P FaceCascadeDigestTest.cmake
# A cascade with one changed byte (still a valid cascade) must fail both the
# copy step of the build and the configuration of a project that ships the
# models, with the digest message; the real cascade must be copied unchanged.
foreach(name REPOSITORY CASCADE WORK)
    if(NOT ${name})
        message(FATAL_ERROR "FaceCascadeDigestTest needs -D${name}")
    endif()
endforeach()
set(script ${REPOSITORY}/cmake/ZorvikCopyFaceCascade.cmake)
set(digests ${REPOSITORY}/bridge/native/model_runtime/shipped_model_digests.h)
# CMake wraps long messages, so white space is compared loosely.
set(expected_message "Face cascade digest mismatch: [^ ]*/changed/haarcascade_frontalface_alt2.xml has SHA-256 [0-9a-f]+, but the shipped face model was generated for [0-9a-f]+\\. Install the opencv-data version")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/changed ${WORK}/copied ${WORK}/refused)
# A digit of the first stage threshold changes, as another opencv-data
# version could.
file(READ ${CASCADE} text)
string(FIND "${text}" "<stageThreshold>" at)
if(at LESS 0)
    message(FATAL_ERROR "no stage threshold in ${CASCADE}")
endif()
math(EXPR digit "${at} + 17")
string(SUBSTRING "${text}" 0 ${digit} head)
string(SUBSTRING "${text}" ${digit} 1 old)
math(EXPR rest "${digit} + 1")
string(SUBSTRING "${text}" ${rest} -1 tail)
if(old STREQUAL "1")
    set(new "2")
else()
    set(new "1")
endif()
set(changed ${WORK}/changed/haarcascade_frontalface_alt2.xml)
file(WRITE ${changed} "${head}${new}${tail}")

function(expect_refusal what result output)
    if(result EQUAL 0)
        message(FATAL_ERROR "${what}: a changed cascade was accepted")
    endif()
    string(REGEX REPLACE "[ \n]+" " " flat "${output}")
    if(NOT flat MATCHES "${expected_message}")
        message(FATAL_ERROR "${what}: no digest message in:\n${output}")
    endif()
endfunction()

# The copy step of the build.
execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${changed} -DDIGESTS=${digests}
            -DDIGEST_NAME=kFaceCascadeSha256 -DDESTINATION=${WORK}/refused -P ${script}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect_refusal("copy step" "${result}" "${out}${err}")
if(EXISTS ${WORK}/refused/haarcascade_frontalface_alt2.xml)
    message(FATAL_ERROR "copy step: the refused cascade was copied")
endif()

# A project that ships the models, configured with the changed cascade.
file(MAKE_DIRECTORY ${WORK}/project)
file(WRITE ${WORK}/project/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(CascadeDigestProbe NONE)
set(PROJECT_SOURCE_DIR ${REPOSITORY})
list(APPEND CMAKE_MODULE_PATH ${REPOSITORY}/cmake)
include(ZorvikModels)
")
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${WORK}/project -B ${WORK}/project/build
            -DZORVIK_FACE_CASCADE=${changed}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect_refusal("configuration" "${result}" "${out}${err}")

# The real cascade passes and arrives byte for byte.
execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CASCADE} -DDIGESTS=${digests}
            -DDIGEST_NAME=kFaceCascadeSha256 -DDESTINATION=${WORK}/copied -P ${script}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the shipped cascade was refused:\n${out}${err}")
endif()
file(SHA256 ${CASCADE} original)
file(SHA256 ${WORK}/copied/haarcascade_frontalface_alt2.xml copy)
if(NOT original STREQUAL copy)
    message(FATAL_ERROR "the copied cascade differs from ${CASCADE}")
endif()
