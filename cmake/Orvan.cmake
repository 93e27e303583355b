# Shared build helpers.
#
# orvan_add_children(): adds every immediate sub-folder of the current source
# folder that has a CMakeLists.txt, in name order. Intermediate folders
# (platform/, tests/, tests/firmware/, ...) consist of this one call, so a new
# component joins the build by adding its own CMakeLists.txt only.
function(orvan_add_children)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt
       AND NOT child STREQUAL "build" AND NOT child MATCHES "^\\.")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# orvan_gtest(NAME SOURCES src... [LIBS lib...] [ONE_CASE_PER_PROCESS] [TIMEOUT s])
# A GoogleTest executable whose cases CTest discovers and runs one per process.
# Each case may take TIMEOUT seconds (120 by default), three times that in the
# sanitizer build, where streamed scenarios run several times slower.
# A program whose cases cannot share a process (ONE_CASE_PER_PROCESS, and every
# program on the firmware test-support library) gets the main of
# tests/support/main.cpp, which refuses at once to run several cases in one.
function(orvan_gtest name)
  cmake_parse_arguments(T "ONE_CASE_PER_PROCESS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(ORVAN_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_ONE_CASE_PER_PROCESS OR orvan_test_support IN_LIST T_LIBS OR orvan_test_sensors IN_LIST T_LIBS)
    set(main orvan_test_main)
  else()
    set(main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ${main})
  # A DISABLED_ case is the part of another case that runs in a child
  # process: it is not listed as a test of its own.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*.DISABLED_*" PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# orvan_framework(NAME [STATIC] [PUBLIC lib...] [PRIVATE lib...])
# A stand-in framework library of platform/frameworks/: its sources are
# src/*.cpp, its public headers include/. Shared unless STATIC (a shared one
# keeps one copy of its state per process, whichever libraries use it).
function(orvan_framework name)
  cmake_parse_arguments(F "STATIC" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(F_STATIC)
    add_library(${name} STATIC ${sources})
  else()
    add_library(${name} SHARED ${sources})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${F_PUBLIC} PRIVATE ${F_PRIVATE})
endfunction()
