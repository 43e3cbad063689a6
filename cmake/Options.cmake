# Warnings and sanitizers for every target of the project (not for third-party code).
add_library(tessaron_options INTERFACE)
target_compile_options(tessaron_options INTERFACE -Wall -Wextra)
if(TESSARON_WERROR)
  target_compile_options(tessaron_options INTERFACE -Werror)
endif()
if(TESSARON_SANITIZE)
  target_compile_options(tessaron_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tessaron_options INTERFACE -fsanitize=address,undefined)
  # Asio keeps freed coroutine frames and handlers in a per-thread cache; the sanitizer sees a
  # frame used after its end only when every frame comes from malloc and goes back to it.
  target_compile_definitions(tessaron_options INTERFACE BOOST_ASIO_DISABLE_SMALL_BLOCK_RECYCLING)
endif()
if(TESSARON_FUZZ)
  target_compile_options(tessaron_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(tessaron_options INTERFACE -fsanitize=address,undefined)
endif()
# libstdc++ 12 offers <expected> only when __cpp_concepts reports C++20 concepts in full.
# Clang 16 implements what <expected> needs (conditionally trivial special members) but still
# reports 201907L, so the fuzz build (clang-16) states it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
endif()
