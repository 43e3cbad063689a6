# BLAKE3 (plain and keyed) from the official C implementation that Debian's librust-blake3-dev
# ships as source, compiled with its x86-64 SIMD variants (intrinsics, one flag set a file) and
# picked at run time by its own dispatcher.
file(GLOB TESSARON_BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT TESSARON_BLAKE3_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET TESSARON_BLAKE3_DIRS 0 TESSARON_BLAKE3_DIR)
if(NOT EXISTS "${TESSARON_BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found (install librust-blake3-dev)")
endif()
add_library(blake3 STATIC
  ${TESSARON_BLAKE3_DIR}/blake3.c
  ${TESSARON_BLAKE3_DIR}/blake3_dispatch.c
  ${TESSARON_BLAKE3_DIR}/blake3_portable.c
  ${TESSARON_BLAKE3_DIR}/blake3_sse2.c
  ${TESSARON_BLAKE3_DIR}/blake3_sse41.c
  ${TESSARON_BLAKE3_DIR}/blake3_avx2.c
  ${TESSARON_BLAKE3_DIR}/blake3_avx512.c)
set_source_files_properties(${TESSARON_BLAKE3_DIR}/blake3_sse2.c PROPERTIES COMPILE_OPTIONS -msse2)
set_source_files_properties(${TESSARON_BLAKE3_DIR}/blake3_sse41.c PROPERTIES COMPILE_OPTIONS -msse4.1)
set_source_files_properties(${TESSARON_BLAKE3_DIR}/blake3_avx2.c PROPERTIES COMPILE_OPTIONS -mavx2)
set_source_files_properties(${TESSARON_BLAKE3_DIR}/blake3_avx512.c PROPERTIES
  COMPILE_OPTIONS "-mavx512f;-mavx512vl")
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
target_include_directories(blake3 SYSTEM PUBLIC ${TESSARON_BLAKE3_DIR})
