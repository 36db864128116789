# cvha_unit_tests(<name> <library>... [PROGRAMS <program>...]): one GoogleTest
# binary from the directory's tests/*.cpp, run inside the unit-test sandbox
# (tests/support/sandbox.h) so fixed system paths are test-owned. Each
# program named after PROGRAMS is built first, and the tests know its path
# as <PROGRAM>_BUILD_PATH (upper case, '-' as '_'); the tests directory is
# CVHA_TESTS_DIR. Nothing without
# CVHA_TESTS or without test sources.
function(cvha_unit_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 _ut "" "" "PROGRAMS")
  if(NOT CVHA_TESTS)
    return()
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${_ut_UNPARSED_ARGUMENTS} cvha_test_support GTest::gtest GTest::gmock)
  # Fixtures beside the tests, found whatever form __FILE__ takes.
  target_compile_definitions(${name} PRIVATE CVHA_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
  foreach(_prog ${_ut_PROGRAMS})
    string(TOUPPER ${_prog} _macro)
    string(REPLACE "-" "_" _macro ${_macro})
    add_dependencies(${name} ${_prog})
    target_compile_definitions(${name} PRIVATE ${_macro}_BUILD_PATH="$<TARGET_FILE:${_prog}>")
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# cvha_library(<target> [LINK <dependency>...] [EXCLUDE <file>...]
#              [TESTS <name> [TEST_LINK <library>...] [PROGRAMS <program>...]]):
# the directory's *.cpp (but main.cpp, which is a program's, and the files
# after EXCLUDE, which another library of the directory holds) as one static
# library that links the dependencies and exposes the source root to its users; with TESTS, its unit tests as
# cvha_unit_tests makes them (linking the library and TEST_LINK). A directory
# without sources yet gives an interface library of the same links.
function(cvha_library target)
  cmake_parse_arguments(PARSE_ARGV 1 _lib "" "TESTS" "LINK;TEST_LINK;PROGRAMS;EXCLUDE")
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  foreach(_ex ${_lib_EXCLUDE})
    list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_ex})
  endforeach()
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    set(_scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(${target} ${_scope} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} ${_scope} ${_lib_LINK})
  if(_lib_TESTS)
    cvha_unit_tests(${_lib_TESTS} ${target} ${_lib_TEST_LINK} PROGRAMS ${_lib_PROGRAMS})
  endif()
endfunction()
