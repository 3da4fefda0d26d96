# The analysis model folder "FocusFace": the committed files of
# models/FocusFace (written by models/generate_focus_face_models.py) plus the
# two face cascades from Debian's opencv-data, assembled next to an executable so
# that the folder is self-contained and the program finds it through
# /proc/self/exe.
include_guard(GLOBAL)
include(ZorvikCopyFaceCascade)

find_file(ZORVIK_FACE_CASCADE haarcascade_frontalface_alt2.xml
          PATHS /usr/share/opencv4/haarcascades NO_DEFAULT_PATH REQUIRED)
find_file(ZORVIK_FACE_VERIFIER_CASCADE lbpcascade_frontalface_improved.xml
          PATHS /usr/share/opencv4/lbpcascades NO_DEFAULT_PATH REQUIRED)
# At configure time too, so a mismatch shows before anything is compiled.
zorvik_check_face_cascade(${ZORVIK_FACE_CASCADE}
    ${PROJECT_SOURCE_DIR}/bridge/native/model_runtime/shipped_model_digests.h kFaceCascadeSha256)
zorvik_check_face_cascade(${ZORVIK_FACE_VERIFIER_CASCADE}
    ${PROJECT_SOURCE_DIR}/bridge/native/model_runtime/shipped_model_digests.h
    kFaceVerifierCascadeSha256)

# zorvik_ship_models(<target>): (re)builds <target's output folder>/FocusFace
# before <target> whenever a model file or the cascade changes. Call it in the
# folder that defines <target>.
function(zorvik_ship_models target)
    # Set here, not at file scope: the include guard skips a second include
    # in another folder, whose scope would then lack a file-scope variable.
    set(models ${PROJECT_SOURCE_DIR}/models/FocusFace)
    set(digests ${PROJECT_SOURCE_DIR}/bridge/native/model_runtime/shipped_model_digests.h)
    set(copy ${PROJECT_SOURCE_DIR}/cmake/ZorvikCopyFaceCascade.cmake)
    if(NOT IS_DIRECTORY ${models} OR NOT ZORVIK_FACE_CASCADE OR NOT ZORVIK_FACE_VERIFIER_CASCADE)
        message(FATAL_ERROR "zorvik_ship_models: missing ${models} or a face cascade")
    endif()
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT dir)
        set(dir ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${models}/*)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.models.stamp)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}/FocusFace
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${models} ${dir}/FocusFace
        COMMAND ${CMAKE_COMMAND} -DSOURCE=${ZORVIK_FACE_CASCADE} -DDIGESTS=${digests}
                -DDIGEST_NAME=kFaceCascadeSha256
                -DDESTINATION=${dir}/FocusFace/m4-face/ranged9 -P ${copy}
        COMMAND ${CMAKE_COMMAND} -DSOURCE=${ZORVIK_FACE_VERIFIER_CASCADE} -DDIGESTS=${digests}
                -DDIGEST_NAME=kFaceVerifierCascadeSha256
                -DDESTINATION=${dir}/FocusFace/m4-face/ranged9 -P ${copy}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${sources} ${ZORVIK_FACE_CASCADE} ${ZORVIK_FACE_VERIFIER_CASCADE} ${digests}
                ${copy}
        COMMENT "Model folder FocusFace next to ${target}"
        VERBATIM)
    add_custom_target(${target}ModelFolder DEPENDS ${stamp})
    add_dependencies(${target} ${target}ModelFolder)
endfunction()
