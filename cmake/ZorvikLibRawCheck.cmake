# cmake -DSOURCE_DIR=<repository> -DFOLDERS=<folders> -DALLOWED=<file> -P ZorvikLibRawCheck.cmake
#
# Checks that one file makes and opens every LibRaw processor: ALLOWED (a
# path relative to SOURCE_DIR), where each processor reads through a stream
# with a work budget and a stop request, in a RAW worker process. A processor
# made or opened anywhere else in the .h/.cpp files under FOLDERS (relative
# to SOURCE_DIR, separated by ",") would read a damaged file without either,
# in the program's own process. Looks, outside comments and string literals,
# for LibRaw's C interface (libraw_init), a processor made (new, placement or
# nothrow new, make_unique/make_shared, any template holding the class itself
# such as std::optional, std::vector or std::array, a variable, array or
# member of the class, a temporary, a class derived from it, an alias of it)
# and its open calls or pointers to them (open_buffer, open_file,
# open_datastream, open_bayer). Fails naming every file and what was found.
if(NOT SOURCE_DIR OR NOT FOLDERS OR NOT ALLOWED)
    message(FATAL_ERROR
        "usage: cmake -DSOURCE_DIR=... -DFOLDERS=... -DALLOWED=... -P ZorvikLibRawCheck.cmake")
endif()

set(name "(::)?LibRaw")
set(patterns
    "libraw_init[ \t]*\\("
    "new[ \t]+${name}[^A-Za-z0-9_]"
    "new[ \t]*\\([^)]*\\)[ \t]*${name}[^A-Za-z0-9_]"
    "make_(unique|shared)[ \t]*<[ \t]*${name}[ \t]*>"
    "<[ \t]*${name}[ \t]*[,>]"
    "[:,][ \t]*((public|protected|private|virtual)[ \t]+)*${name}[ \t]*[{,]"
    "(^|[^A-Za-z0-9_:<])${name}[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*[;({=]"
    # An array of them; "[][]" (either bracket) keeps the brackets of this
    # list balanced, which CMake counts.
    "(^|[^A-Za-z0-9_:<])${name}[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*[][]"
    "(^|[^A-Za-z0-9_:<~])${name}[ \t]*[({][ \t]*[)}]"
    "using[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*=[ \t]*${name}[^A-Za-z0-9_]"
    "typedef[ \t]+${name}[^A-Za-z0-9_]"
    "(^|[^A-Za-z0-9_])open_(buffer|file|datastream|bayer)([^A-Za-z0-9_]|$)")

string(REPLACE "," ";" folders "${FOLDERS}")
set(files "")
foreach(folder IN LISTS folders)
    file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR}
         ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND files ${found})
endforeach()
list(SORT files)
list(FIND files "${ALLOWED}" allowed)
if(allowed EQUAL -1)
    message(FATAL_ERROR "${ALLOWED}: not found, so nothing makes a LibRaw processor")
endif()

set(failures "")
foreach(file IN LISTS files)
    if(file STREQUAL ALLOWED)
        continue()
    endif()
    file(READ ${SOURCE_DIR}/${file} text)
    # Comments say what LibRaw does; only code makes processors.
    string(REGEX REPLACE "//[^\n]*" "" code "${text}")
    # Nor do the messages that quote LibRaw's calls ("LibRaw open_buffer: ...").
    string(REGEX REPLACE "\"([^\"\\\\\n]|\\\\.)*\"" "\"\"" code "${code}")
    foreach(pattern IN LISTS patterns)
        string(REGEX MATCH "${pattern}" found "${code}")
        if(NOT found STREQUAL "")
            # A ";" in what was found would split the list of failures.
            string(REPLACE ";" "" found "${found}")
            string(STRIP "${found}" found)
            list(APPEND failures "${file}: ${found}")
        endif()
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "LibRaw processors made or opened outside ${ALLOWED}:\n${text}")
endif()
list(LENGTH files count)
message(STATUS "${count} files: only ${ALLOWED} makes and opens LibRaw processors")
