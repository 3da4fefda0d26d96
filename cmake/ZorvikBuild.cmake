# Build policy shared by every target, and the small functions each module
# folder uses so that adding a source file never needs a CMake edit.

set(ZORVIK_WARNINGS -Wall -Wextra -Wpedantic)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 reports overlapping copies inside libstdc++'s own string
    # concatenation once it is inlined at -O2 (GCC bug 105329); the code
    # reported is the standard library's, not ours.
    list(APPEND ZORVIK_WARNINGS -Wno-restrict)
endif()

if(ZORVIK_ASSERTIONS)
    # Optimised builds define NDEBUG; tests want their assertions.
    foreach(cfg RELEASE RELWITHDEBINFO MINSIZEREL)
        string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_${cfg} "${CMAKE_CXX_FLAGS_${cfg}}")
        string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_${cfg} "${CMAKE_C_FLAGS_${cfg}}")
    endforeach()
endif()

if(ZORVIK_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(ZORVIK_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# A fuzz build (clang) instruments everything it compiles for libFuzzer's
# coverage and under the address and undefined-behaviour sanitizers; only the
# fuzz targets themselves link libFuzzer's main() (fuzz/CMakeLists.txt). The
# system's libraries (LibRaw, TurboJPEG, Little CMS, SQLite) stay as Debian
# ships them.
if(ZORVIK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ZORVIK_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Time limits of tests, in seconds, with room for a loaded two-core machine.
# Every test carries its limit as its own TIMEOUT property: ZORVIK_TEST_TIMEOUT
# unless its folder gives a longer one (the crash matrices, the end-to-end
# runs). CTest's default (DART_TESTING_TIMEOUT, top-level CMakeLists.txt) is
# read only from the folder ctest starts in, and is 10,000,000 s anywhere
# else, so no test may lean on it. The sanitizer builds run the same tests
# several times slower, so their limits are scaled.
set(ZORVIK_TEST_TIMEOUT 300)
set(ZORVIK_TEST_TIME_FACTOR 1)
if(ZORVIK_SANITIZE)
    set(ZORVIK_TEST_TIME_FACTOR 4)
endif()

# Test programs link the native library statically, so it cannot find its
# RAW worker next to itself (native/core/arw/libraw_worker_pool.h): their
# tests name it.
set(ZORVIK_RAW_WORKER_ENVIRONMENT "ZORVIK_RAW_WORKER=${PROJECT_BINARY_DIR}/bridge/zorvik-raw-worker")

# Every test that should also run under ThreadSanitizer joins this target.
add_custom_target(zorvik_tsan_tests)

# Test programs are glue around the code they test, which keeps the build's
# own optimisation: they compile at -O1 (most of a test file's build time is
# optimising inlined test and framework code) and, by default, in batches of
# files sharing one parse of the common headers.
option(ZORVIK_UNITY_TESTS "Compile each test program's files in batches" ON)
# A test library passes NOT_BATCHED: the linker then takes only the files a
# program needs from it.
function(zorvik_test_target_options target)
    cmake_parse_arguments(O "NOT_BATCHED" "" "" ${ARGN})
    if(CMAKE_BUILD_TYPE MATCHES "Rel")
        target_compile_options(${target} PRIVATE -O1)
    endif()
    if(ZORVIK_UNITY_TESTS AND NOT O_NOT_BATCHED)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
        # A batched file is an included file to g++, which then reports the
        # test's own file-local types inside the framework's templates.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# zorvik_core_module(<Folder> [DEPS targets...] [LIBS libraries...])
# One static library per subsystem folder of ZorvikCore, named ZorvikCore<Folder>,
# made of every .cpp in the folder (recursively). A folder without sources yet
# is an interface target so dependants can already name it.
function(zorvik_core_module folder)
    cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
    set(target ZorvikCore${folder})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
        target_compile_options(${target} PRIVATE ${ZORVIK_WARNINGS})
        target_link_libraries(${target} PUBLIC ${M_DEPS} ${M_LIBS})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${M_DEPS} ${M_LIBS})
    endif()
    set_property(GLOBAL APPEND PROPERTY ZORVIK_CORE_MODULES ${target})
endfunction()

# The project fixtures several test folders share are compiled once, into the
# libraries ZorvikCoreTestFixtures and ZorvikAppStoreFixtures (tests/support,
# tests/ZorvikApp/support); the folder that holds them leaves them out.
set(ZORVIK_SHARED_FIXTURE_SOURCES
    "/(Persistence|Registry|Deciding|Engine)TestSupport\\.cpp$|/Stores/(ProjectStoreHarness|StoreTestSupport)\\.cpp$")

# zorvik_test(<Name> [TSAN] [NO_MAIN] [ONE_PROCESS] [TIMEOUT seconds] [LIBS targets...])
# One GoogleTest executable <Name>Tests made of every .cpp in the calling folder,
# one CTest test per test case, each in a process of its own.
# ONE_PROCESS: one CTest test <Name> running the whole executable in one
# process instead, so that its cases keep working one after another in a
# process (the program's objects made and torn down repeatedly).
# TSAN also builds it in the thread-sanitizer tree and labels it "tsan".
# NO_MAIN: the folder brings its own main() (Qt tests create the application
# object on main's stack), which starts with test::initTests.
# TIMEOUT: the time limit of each of its tests where they run long, in place
# of ZORVIK_TEST_TIMEOUT (both scaled in the sanitizer builds).
function(zorvik_test name)
    cmake_parse_arguments(T "TSAN;NO_MAIN;ONE_PROCESS" "TIMEOUT" "LIBS" ${ARGN})
    if(ZORVIK_SANITIZE AND NOT T_TSAN)
        return()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "${ZORVIK_SHARED_FIXTURE_SOURCES}")
    if(NOT sources)
        return()
    endif()
    set(target ${name}Tests)
    add_executable(${target} ${sources})
    target_compile_options(${target} PRIVATE ${ZORVIK_WARNINGS})
    zorvik_test_target_options(${target})
    target_link_libraries(${target} PRIVATE ${T_LIBS} ZorvikTestSupport GTest::gtest GTest::gmock)
    if(NOT T_NO_MAIN)
        target_link_libraries(${target} PRIVATE ZorvikTestMain)
    endif()
    set(labels ${name})
    if(ZORVIK_SANITIZE STREQUAL "thread")
        list(APPEND labels tsan)
        add_dependencies(zorvik_tsan_tests ${target})
    endif()
    set(environment "QT_QPA_PLATFORM=offscreen;ZORVIK_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ZORVIK_RAW_WORKER_ENVIRONMENT}")
    if(ZORVIK_SANITIZE STREQUAL "thread")
        list(APPEND environment "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
    endif()
    set(limit ${ZORVIK_TEST_TIMEOUT})
    if(T_TIMEOUT)
        set(limit ${T_TIMEOUT})
    endif()
    math(EXPR limit "${limit} * ${ZORVIK_TEST_TIME_FACTOR}")
    if(T_ONE_PROCESS)
        add_test(NAME ${name} COMMAND $<TARGET_FILE:${target}>)
        set_tests_properties(${name} PROPERTIES LABELS "${labels}" ENVIRONMENT "${environment}"
                                                TIMEOUT ${limit})
        return()
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
    # gtest_discover_tests splits list-valued PROPERTIES into words, losing
    # labels and environment; set them on the discovered tests instead.
    set(timeout " TIMEOUT ${limit}")
    set(properties ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
    file(WRITE ${properties}
        "if(${target}_TESTS)\n"
        "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\" "
        "ENVIRONMENT \"${environment}\"${timeout})\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
endfunction()

# zorvik_test_limit(<test>... [SECONDS seconds]): gives tests made with
# add_test their time limit (ZORVIK_TEST_TIMEOUT unless SECONDS, scaled as
# above), as zorvik_test does for its own.
function(zorvik_test_limit)
    cmake_parse_arguments(L "" "SECONDS" "" ${ARGN})
    set(limit ${ZORVIK_TEST_TIMEOUT})
    if(L_SECONDS)
        set(limit ${L_SECONDS})
    endif()
    math(EXPR limit "${limit} * ${ZORVIK_TEST_TIME_FACTOR}")
    set_tests_properties(${L_UNPARSED_ARGUMENTS} PROPERTIES TIMEOUT ${limit})
endfunction()

# zorvik_widget_test(<Name> [ONE_PROCESS] [TIMEOUT seconds] [LIBS targets...]): the offscreen
# widget tests of the calling folder, run by the shared main() of
# tests/ZorvikApp/support (a QApplication in the program's appearance on a
# 1920 x 1080 screen).
function(zorvik_widget_test name)
    cmake_parse_arguments(W "ONE_PROCESS" "TIMEOUT" "LIBS" ${ARGN})
    set(options)
    if(W_TIMEOUT)
        list(APPEND options TIMEOUT ${W_TIMEOUT})
    endif()
    if(W_ONE_PROCESS)
        list(APPEND options ONE_PROCESS)
    endif()
    zorvik_test(${name} NO_MAIN ${options} LIBS ${W_LIBS} ZorvikAppTestSupport)
endfunction()

# zorvik_screenshot_test(<Name> [LIBS targets...]): the screenshot tests of the
# calling folder, one binary run as one test under xvfb-run (a real X server,
# the desktop palette made dark first), saving its pictures in
# <build>/screenshots. Labelled <Name> and "screenshot"; one at a time, since
# Xvfb servers starting together race for a display number.
function(zorvik_screenshot_test name)
    cmake_parse_arguments(S "" "" "LIBS" ${ARGN})
    if(ZORVIK_SANITIZE)
        return()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    set(target ${name}Tests)
    add_executable(${target} ${sources})
    target_compile_options(${target} PRIVATE ${ZORVIK_WARNINGS})
    zorvik_test_target_options(${target})
    target_link_libraries(${target} PRIVATE ${S_LIBS} ZorvikAppTestSupport ZorvikTestSupport GTest::gtest GTest::gmock)
    add_test(NAME ${name}
             COMMAND xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" $<TARGET_FILE:${target}>)
    set_tests_properties(${name} PROPERTIES
        LABELS "${name};screenshot"
        RESOURCE_LOCK xvfb
        TIMEOUT 600
        ENVIRONMENT "QT_QPA_PLATFORM=xcb;ZORVIK_SCREENSHOT_DIR=${PROJECT_BINARY_DIR}/screenshots;ZORVIK_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ZORVIK_RAW_WORKER_ENVIRONMENT}")
endfunction()

# zorvik_bench(<Name> [LIBS targets...]): a Google Benchmark binary <Name>Bench
# made of every .cpp in the calling folder.
function(zorvik_bench name)
    cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name}Bench ${sources})
    target_compile_options(${name}Bench PRIVATE ${ZORVIK_WARNINGS})
    target_link_libraries(${name}Bench PRIVATE ${B_LIBS} ZorvikTestSupport benchmark::benchmark benchmark::benchmark_main)
    set_target_properties(${name}Bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# Adds every direct subfolder of the calling folder that has a CMakeLists.txt.
function(zorvik_add_subfolders)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()
