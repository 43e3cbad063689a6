include(GoogleTest)

# Header-only helpers that every test executable may use (temporary folders, file helpers).
add_library(tessaron_test_support INTERFACE)
target_include_directories(tessaron_test_support INTERFACE ${PROJECT_SOURCE_DIR}/testing/include)
target_link_libraries(tessaron_test_support INTERFACE OpenSSL::Crypto)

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
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()
