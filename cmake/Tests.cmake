include(GoogleTest)

option(TESSARON_UNITY_TESTS "Compile the test programs' sources a few to a unit" ON)
set(TESSARON_TEST_TIMEOUT 120 CACHE STRING "Seconds a single test case may run before it fails")

# Header-only helpers that every test executable may use (temporary folders, file helpers).
add_library(tessaron_test_support INTERFACE)
target_include_directories(tessaron_test_support INTERFACE ${PROJECT_SOURCE_DIR}/testing/include)
target_link_libraries(tessaron_test_support INTERFACE OpenSSL::Crypto)

# The test programs' own sources: optimised less than the code they test (which ships as
# built), since they are compiled far more often than their few milliseconds of work run.
function(tessaron_test_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()

# tessaron_add_tests(NAME <target> LABEL <label> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable; every test case becomes a CTest test carrying the label.
function(tessaron_add_tests)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                          tessaron_test_support
                                          tessaron_options)
  tessaron_test_code(${T_NAME})
  # A precompiled header pays for itself from a handful of sources on.
  list(LENGTH T_SOURCES count)
  if(count GREATER_EQUAL 4)
    tessaron_precompile(${T_NAME} TESTS)
  endif()
  if(TESSARON_UNITY_TESTS)
    # Compiled a few to a unit, the templates all of them use (Asio, GoogleTest, the JSON
    # library) are instantiated and generated once per unit. GCC's warning about a type from an
    # anonymous namespace inside another file's type only means something for headers; in a unit
    # every test file is an included one.
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
    target_compile_options(${T_NAME} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  # Each case has a time limit, so that a lost wake fails it instead of hanging the run.
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${TESSARON_TEST_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()
