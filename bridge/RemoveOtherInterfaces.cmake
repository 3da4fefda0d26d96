# Run after the library is linked (cmake -P, with FOLDER and KEEP set): removes
# from the library's folder every libZorvikBridge.so.<N> of another interface
# left by an earlier build, so that the folder holds what a fresh build lays
# out and a host of another interface finds nothing of it there.
file(GLOB libraries "${FOLDER}/libZorvikBridge.so.*")
foreach(library ${libraries})
    get_filename_component(name "${library}" NAME)
    if(NOT name MATCHES "^libZorvikBridge\\.so\\.${KEEP}(\\.|$)")
        file(REMOVE "${library}")
    endif()
endforeach()
