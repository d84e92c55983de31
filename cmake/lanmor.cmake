# lanmor_library(<name> [DEPS ...]): a static library from the *.cpp files of the
# current folder, its headers included by folder-relative name, and a test program
# from tests/*.cpp run through CTest, one process per test case, on the test-support
# library (general/lib/testsupport, which also holds its main).
function(lanmor_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  # The layers call each other in a few places: repeat the archives on the link line.
  set_target_properties(${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 4)
  # Position-independent, so that an in-process driver library can carry its own
  # copy of the libraries.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tsrcs AND LANMOR_TESTS)
    add_executable(${name}_tests ${tsrcs})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} testsupport)
    target_compile_definitions(${name}_tests PRIVATE
      LANMOR_TESTDATA="${PROJECT_SOURCE_DIR}/testdata"
      LANMOR_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()
