# Copies a face cascade into a model folder after checking its SHA-256
# against the digest the shipped face model was generated with, so that
# another opencv-data version fails the build here, with a message saying
# what to do, instead of every analysis failing the face model's provenance
# check at run time.
#
#   cmake -DSOURCE=<cascade> -DDIGESTS=<shipped_model_digests.h>
#         -DDIGEST_NAME=<constant> [-DDESTINATION=<folder>]
#         -P ZorvikCopyFaceCascade.cmake
#
# DIGEST_NAME is kFaceCascadeSha256 or kFaceVerifierCascadeSha256. Without
# DESTINATION it only checks. Also included by ZorvikModels.cmake, for the
# functions below.
include_guard(GLOBAL)

# zorvik_face_cascade_digest(<out> <digests header> <constant>): the
# expected digest.
function(zorvik_face_cascade_digest out header name)
    file(STRINGS ${header} lines REGEX "${name}|^ +\"[0-9a-f]+\";$")
    set(found "")
    set(take FALSE)
    foreach(line IN LISTS lines)
        if(take AND line MATCHES "\"([0-9a-f]+)\"")
            set(found ${CMAKE_MATCH_1})
            break()
        endif()
        if(line MATCHES "${name}\\[")
            set(take TRUE)
        endif()
    endforeach()
    string(LENGTH "${found}" length)
    if(NOT length EQUAL 64)
        message(FATAL_ERROR "No face cascade digest (${name}) in ${header}")
    endif()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# zorvik_check_face_cascade(<cascade> <digests header> <constant>): fails
# unless the cascade's digest is the expected one.
function(zorvik_check_face_cascade cascade header name)
    zorvik_face_cascade_digest(expected ${header} ${name})
    file(SHA256 ${cascade} actual)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR
            "Face cascade digest mismatch: ${cascade} has SHA-256 ${actual}, but the "
            "shipped face model was generated for ${expected}. Install the opencv-data "
            "version the models were made with, or regenerate the models with "
            "models/generate_focus_face_models.py against this cascade.")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT SOURCE OR NOT DIGESTS OR NOT DIGEST_NAME)
        message(FATAL_ERROR
            "ZorvikCopyFaceCascade.cmake needs -DSOURCE, -DDIGESTS and -DDIGEST_NAME")
    endif()
    zorvik_check_face_cascade(${SOURCE} ${DIGESTS} ${DIGEST_NAME})
    if(DESTINATION)
        file(COPY ${SOURCE} DESTINATION ${DESTINATION})
    endif()
endif()
