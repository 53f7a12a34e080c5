# A compiler cache shared by every clone on the machine, and a fast linker.

option(TANDO_CCACHE "Compile through ccache when it is installed" ON)
set(TANDO_CCACHE_MAXSIZE "5G" CACHE STRING "Size limit of the shared compiler cache")
option(TANDO_FAST_LINKER "Link with mold when it is installed" ON)

if(TANDO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(TANDO_CCACHE_PROGRAM ccache)
    if(TANDO_CCACHE_PROGRAM)
        configure_file(${CMAKE_CURRENT_LIST_DIR}/ccache-launcher.in
            ${CMAKE_BINARY_DIR}/ccache-launcher @ONLY
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                WORLD_READ WORLD_EXECUTE)
        set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_BINARY_DIR}/ccache-launcher)
    endif()
endif()

# Paths in debug information and __FILE__ relative to the project root, and the build folder
# as ".": the objects of two clones, and of two lanes that differ only in what they link (the
# main tree and the package), are then the same, and ccache need not hash the folder a build
# ran in. The later map wins for the build folder.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)

if(TANDO_FAST_LINKER)
    find_program(TANDO_MOLD_PROGRAM mold)
    if(TANDO_MOLD_PROGRAM)
        add_link_options(-fuse-ld=mold)
    endif()
endif()

# Tests, and everything in the sanitizer and fuzzing lanes, are compiled at -O1 with line
# tables only: enough for backtraces and sanitizer reports, at half the compile time of full
# debug information at -O2. Product code in the main lane (what ships) keeps the build type's
# flags, and so do the benchmarks.
#
# Test code in the sanitizer lanes goes further, to -O0: there the instrumented optimiser is
# a third of a test's compile time, while the product code under test keeps -O1. The main
# lane's tests stay at -O1, where the optimiser costs little and its warnings still reach the
# test code.
option(TANDO_FULL_DEBUG_INFO "Compile tests and the sanitizer lanes with the build type's flags" OFF)
if(TANDO_FULL_DEBUG_INFO)
    set(TANDO_LEAN_OPTIONS "")
    set(TANDO_TEST_OPTIONS "")
else()
    set(TANDO_LEAN_OPTIONS -O1 -g1)
    if(TANDO_SANITIZE STREQUAL "")
        set(TANDO_TEST_OPTIONS -O1 -g1)
    else()
        set(TANDO_TEST_OPTIONS -O0 -g1)
    endif()
endif()
