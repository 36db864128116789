# cvha_unit_tests(<name> <library>...): one GoogleTest binary from the
# directory's tests/*.cpp, run inside a private mount namespace (see
# tests/support/sandbox_main.cpp) so fixed system paths are test-owned.
function(cvha_unit_tests name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} cvha_test_support GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
