# Included by the top-level CMakeLists.txt before any library is defined when TAVIK_FUZZ is
# on: every object of the build gets libFuzzer's coverage hooks and the address and
# undefined-behaviour sanitizers, and the unit tests are left out (the targets borrow only
# the fixtures that need no GoogleTest).
#
# The compiler is clang 16 with libstdc++, the standard library the program ships with and
# the one Debian's libFuzzer runtime is built against (cmake/compiler.cmake makes <expected>
# visible to it).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "TAVIK_FUZZ needs clang++ 16 or later (set CXX=clang++-16); found "
                      "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()

set(TAVIK_BUILD_TESTS OFF)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
