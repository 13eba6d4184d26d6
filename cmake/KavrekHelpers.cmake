# kavrek_os_sources(<var> <stem>...): picks <stem>_win32.cpp or <stem>_posix.cpp for this target system.
function(kavrek_os_sources var)
  set(out)
  foreach(stem IN LISTS ARGN)
    if(WIN32)
      list(APPEND out ${stem}_win32.cpp)
    else()
      list(APPEND out ${stem}_posix.cpp)
    endif()
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

# kavrek_add_tests(<name> SOURCES ... LIBS ...): one GoogleTest executable per folder, registered with CTest.
function(kavrek_add_tests name)
  if(NOT KAVREK_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kv_testsupport GTest::gtest GTest::gtest_main Threads::Threads)
  # Every test source includes GoogleTest's header, the largest part of what each one compiles.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h>)
  # The test code itself is not optimised (the code under test is, in its own libraries): about
  # 40 % less compile time for the test sources, which are most of what a test build compiles.
  target_compile_options(${name} PRIVATE -O0)
  add_test(NAME ${name} COMMAND ${name})
  set_property(GLOBAL APPEND PROPERTY KAVREK_TEST_BINARIES ${name})
endfunction()

# Where the tests find the source tree (fixtures). Wine sees the Linux root as drive Z:.
if(WIN32)
  set(KAVREK_TEST_SOURCE_DIR "Z:${PROJECT_SOURCE_DIR}")
else()
  set(KAVREK_TEST_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
endif()
