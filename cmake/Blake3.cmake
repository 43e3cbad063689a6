# BLAKE3 from its reference C sources, which Debian ships in librust-blake3-dev, built with the
# x86-64 assembly of every SIMD level (SSE2, SSE4.1, AVX2, AVX-512); the library's dispatcher
# picks the best one the processor has at run time.
file(GLOB _blake3_headers /usr/share/cargo/registry/blake3-*/c/blake3.h)
list(SORT _blake3_headers)
list(POP_BACK _blake3_headers _blake3_header)
if(NOT _blake3_header)
  message(FATAL_ERROR "BLAKE3 C sources not found (install librust-blake3-dev)")
endif()
get_filename_component(TESSARON_BLAKE3_DIR ${_blake3_header} DIRECTORY)

enable_language(ASM)
set(_blake3_sources
  ${TESSARON_BLAKE3_DIR}/blake3.c
  ${TESSARON_BLAKE3_DIR}/blake3_dispatch.c
  ${TESSARON_BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND _blake3_sources
    ${TESSARON_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
    ${TESSARON_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${TESSARON_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
    ${TESSARON_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
  set(_blake3_defines)
else()
  set(_blake3_defines BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
add_library(tessaron_blake3 STATIC ${_blake3_sources})
target_compile_definitions(tessaron_blake3 PRIVATE ${_blake3_defines})
target_include_directories(tessaron_blake3 SYSTEM PUBLIC ${TESSARON_BLAKE3_DIR})
set_target_properties(tessaron_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
