# cmake -DSOURCE_DIR=<repository>/ZorvikApp -DLAYERS=<layers> -P ZorvikLayerCheck.cmake
#
# Checks the program's layering. LAYERS names the folders of SOURCE_DIR from
# the top layer to the bottom one, layers separated by "," and peers within a
# layer by "|". A file includes "ZorvikApp/<folder>/..." only from its own
# folder or from a folder of a lower layer: never upward, never from a peer.
# Of the native library only its public header ("Bridge/ZorvikBridge.h") may
# be included. Fails listing every include that breaks a rule, and every
# folder that belongs to no layer.
if(NOT SOURCE_DIR OR NOT LAYERS)
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=... -DLAYERS=... -P ZorvikLayerCheck.cmake")
endif()

string(REPLACE "," ";" layers "${LAYERS}")
set(rank 0)
foreach(layer IN LISTS layers)
    math(EXPR rank "${rank} + 1")
    string(REPLACE "|" ";" peers "${layer}")
    foreach(folder IN LISTS peers)
        set(rank_${folder} ${rank})
    endforeach()
endforeach()

set(failures "")
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
list(SORT files)
foreach(file IN LISTS files)
    string(REGEX MATCH "^[^/]+" folder "${file}")
    if(folder STREQUAL file OR NOT DEFINED rank_${folder})
        list(APPEND failures "ZorvikApp/${file}: its folder belongs to no layer")
        continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" included "${line}")
        if(included MATCHES "^ZorvikApp/([^/]+)/")
            set(to ${CMAKE_MATCH_1})
            if(to STREQUAL folder)
                continue()
            endif()
            if(NOT DEFINED rank_${to})
                list(APPEND failures "ZorvikApp/${file}: includes ${included} from no layer")
            elseif(rank_${to} EQUAL rank_${folder})
                list(APPEND failures "ZorvikApp/${file}: includes its peer's ${included}")
            elseif(rank_${to} LESS rank_${folder})
                list(APPEND failures "ZorvikApp/${file}: includes ${included} from a higher layer")
            endif()
        elseif(included MATCHES "^(bridge|native|Bridge)/" AND NOT included STREQUAL "Bridge/ZorvikBridge.h")
            list(APPEND failures "ZorvikApp/${file}: includes ${included}, not the bridge's public header")
        endif()
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "${text}")
endif()
list(LENGTH files count)
message(STATUS "${count} files: no include runs upward or sideways")
