# Included by the top-level CMakeLists.txt before any library is defined when TAVIK_FUZZ is
# on: every object of the build gets libFuzzer's coverage hooks and the address and
# undefined-behaviour sanitizers, and the unit tests are left out (the targets borrow only
# the fixtures that need no GoogleTest).
#
# The compiler is clang 16 with libstdc++, the standard library the program ships with and
# the one Debian's libFuzzer runtime is built against. libstdc++ 12 shows <expected> only to
# compilers whose __cpp_concepts is at least 202002; clang 14 to 18 report 201907. Clang 16
# implements what that check protects (conditionally trivial special members; clang 14 does
# not and cannot compile our use of std::expected at all), so fuzz/compat/expected lifts the
# check for that one header alone.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "TAVIK_FUZZ needs clang++ 16 or later (set CXX=clang++-16); found "
                      "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()

set(TAVIK_BUILD_TESTS OFF)
include_directories(BEFORE ${CMAKE_SOURCE_DIR}/fuzz/compat)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
