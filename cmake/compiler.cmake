# What the compiler and its standard library must offer, and the hardening every build of the
# program gets. Included by the top-level CMakeLists.txt before any target is defined.
#
# Warnings are errors only where a preset or CI asks for it (CMAKE_COMPILE_WARNING_AS_ERROR):
# a packager's build with another compiler must not stop at a warning of that compiler.
add_compile_options(-Wall -Wextra)

# std::expected (C++23). libstdc++ 12 shows <expected> only to compilers whose __cpp_concepts
# is at least 202002; clang 16 to 18 report 201907 although they implement what that check
# protects (conditionally trivial special members, which clang 16 was the first to have).
# src/compat/expected lifts the check for that one header, and is put on the include path
# only when the header is hidden otherwise.
include(CheckCXXSourceCompiles)
# The probe copies an expected of a class type, which clang 14 rejects even with the check
# lifted.
set(expected_probe "#include <expected>
#include <string>
int main() {
  std::expected<std::string, int> a = std::string(\"x\");
  auto b = a;
  b = a;
  return static_cast<int>(b->size()) - 1;
}")
check_cxx_source_compiles("${expected_probe}" TAVIK_HAVE_EXPECTED)
if(NOT TAVIK_HAVE_EXPECTED)
  set(CMAKE_REQUIRED_INCLUDES ${CMAKE_SOURCE_DIR}/src/compat)
  check_cxx_source_compiles("${expected_probe}" TAVIK_HAVE_EXPECTED_COMPAT)
  unset(CMAKE_REQUIRED_INCLUDES)
  if(NOT TAVIK_HAVE_EXPECTED_COMPAT)
    message(FATAL_ERROR
            "tavik needs std::expected from <expected> (C++23), which "
            "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} with this standard library "
            "does not offer: use g++ 12 or later, or clang++ 16 or later with libstdc++ 12 or "
            "later (Debian 12: g++-12 or clang-16) or with libc++ 16 or later")
  endif()
  include_directories(BEFORE SYSTEM ${CMAKE_SOURCE_DIR}/src/compat)
endif()

# Hardening. tavik runs as root and parses replies from the network: the stack protector
# on every function with an array or an address taken, and the C library's checked string
# and memory functions. Those need optimisation (glibc warns without it), and the sanitizers
# and the fuzz build replace the same functions with checks of their own, so they go without.
add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong)
if(NOT TAVIK_SANITIZE AND NOT TAVIK_FUZZ)
  # mingw-w64 10 knows levels 1 and 2 only; glibc 2.36 has level 3, which also checks sizes
  # known only at run time. A compiler that sets its own level is overridden, not warned of.
  if(WIN32)
    set(fortify 2)
  else()
    set(fortify 3)
  endif()
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${fortify}>")
endif()
