# lanmor_library(<name> [DEPS ...]): a static library from the *.cpp files of the
# current folder, its headers included by folder-relative name, and a test program
# from tests/*.cpp run through CTest, one process per test case, on the test-support
# library (general/lib/testsupport, which also holds its main). The library
# takes its place in the layers (cmake/layers.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
function(lanmor_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  lanmor_layered(${name})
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
    lanmor_test_code(${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${LANMOR_TEST_TIMEOUT})
  endif()
endfunction()

# lanmor_test_code(<target>): the target's own test code (its sources in a tests/
# or difftest/ folder) is compiled without optimisation in every build type, and
# in the sanitizer build without the undefined-behaviour checks (AddressSanitizer
# stays): it drives the libraries, which keep their build's optimisation and
# checks, and most of a build's compile time would otherwise go into optimising
# and instrumenting test bodies.
set(lanmor_test_code_options -O0)
if(LANMOR_SANITIZE)
  list(APPEND lanmor_test_code_options -fno-sanitize=undefined)
endif()
#
# Test code also shares the test-support library's precompiled header (the test
# framework and the standard headers most tests include, compiled once with the
# same options): without it, reading those headers is most of a test source's
# compile time. The target's other sources are compiled without it.
function(lanmor_test_code target)
  get_target_property(srcs ${target} SOURCES)
  foreach(src ${srcs})
    if(src MATCHES "(^|/)(tests|difftest)/")
      set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS ${lanmor_test_code_options})
    else()
      set_property(SOURCE ${src} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  target_precompile_headers(${target} REUSE_FROM testsupport)
endfunction()

# lanmor_test_paths(<target> <NAME> <path> ...): programs and folders of this
# build that a test or benchmark program names, as `const char NAME[]` in a
# source that CMake writes for it (paths may be generator expressions). The
# program's own sources then name no folder of the checkout, so that their
# objects are the same in every checkout of the same sources (and come from a
# compiler cache).
function(lanmor_test_paths target)
  set(args ${ARGN})
  list(GET args 0 first)
  set(content "// Written by CMake: paths of this build that ${target} names.\n")
  while(args)
    list(POP_FRONT args name value)
    string(APPEND content "extern const char ${name}[];\nconst char ${name}[] = \"${value}\";\n")
  endwhile()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths_${first}.cpp)
  file(GENERATE OUTPUT ${out} CONTENT "${content}")
  set_property(SOURCE ${out} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
  target_sources(${target} PRIVATE ${out})
endfunction()

# lanmor_driver_library(<target> OUTPUT <dir>/<name> SOURCES ... LIBS ... [LACKING <entry>]):
# an in-process driver library <dir>/<name>.so. It carries its own copy of the
# system's libraries (position-independent archives), binds its references
# inside itself (-Bsymbolic) and exports only the five entry points (LACKING
# leaves one out, for tests); everything else is local, C++ unique symbols
# included, so that the library can be unloaded. Its own dependencies are found
# beside it (RUNPATH $ORIGIN).
function(lanmor_driver_library target)
  cmake_parse_arguments(ARG "" "OUTPUT;LACKING" "SOURCES;LIBS" ${ARGN})
  set(globals "")
  foreach(e driver_init driver_main_loop dir_fd_read dir_fd_write AlSetCombo)
    if(NOT e STREQUAL "${ARG_LACKING}")
      string(APPEND globals " ${e};")
    endif()
  endforeach()
  get_filename_component(dir ${ARG_OUTPUT} DIRECTORY)
  get_filename_component(name ${ARG_OUTPUT} NAME)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${map} "{\n  global:${globals}\n  local: *;\n};\n")
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,-Bsymbolic
                      -Wl,-u,AlSetCombo -Wl,-u,dir_fd_read -Wl,-u,dir_fd_write)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name} LINK_DEPENDS ${map}
                        BUILD_RPATH "\$ORIGIN" INSTALL_RPATH "\$ORIGIN" LIBRARY_OUTPUT_DIRECTORY ${dir})
endfunction()
