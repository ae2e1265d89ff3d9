# Small helpers so that each area declares its library, tests and benchmarks
# in a few lines of its own CMakeLists.txt.

# One precompiled header for the whole tree: json and fmt are everywhere.
add_library(helix_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_link_libraries(helix_pch PUBLIC nlohmann_json::nlohmann_json fmt::fmt)
target_precompile_headers(helix_pch PRIVATE ${CMAKE_SOURCE_DIR}/src/pch.hpp)

# The tests share a second one that adds GoogleTest, built with the tests'
# own options so that it stays valid for them.
add_library(helix_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_link_libraries(helix_test_pch PUBLIC nlohmann_json::nlohmann_json fmt::fmt GTest::gmock GTest::gtest)
target_precompile_headers(helix_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/src/pch_test.hpp)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  target_compile_options(helix_test_pch PRIVATE -O1)
endif()

function(helix_use_pch target)
  target_precompile_headers(${target} REUSE_FROM helix_pch)
endfunction()

# helix_library(NAME SOURCES a.cpp b.cpp... | GLOB pattern... DEPS target...)
# Builds static library NAME. Headers are included as "area/file.hpp" from src/.
function(helix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;GLOB;DEPS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/ OUTPUT_VARIABLE sources)
  foreach(pattern IN LISTS ARG_GLOB)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${pattern})
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC nlohmann_json::nlohmann_json fmt::fmt Threads::Threads ${ARG_DEPS})
  helix_use_pch(${name})
endfunction()

# helix_test(AREA [GLOB pattern...] DEPS target...): the matching .cpp files
# (default: all) of the fragment's folder become one GoogleTest executable
# test_AREA, registered with ctest as AREA.
function(helix_test area)
  cmake_parse_arguments(ARG "" "" "GLOB;DEPS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_GLOB)
    set(ARG_GLOB "*.cpp")
  endif()
  set(sources)
  foreach(pattern IN LISTS ARG_GLOB)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${pattern})
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  set(exe test_${area})
  add_executable(${exe} ${sources})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} nlohmann_json::nlohmann_json fmt::fmt GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE HELIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Tests gain nothing from full optimisation and compile a third faster
  # without it.
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${exe} PRIVATE -O1)
  endif()
  target_precompile_headers(${exe} REUSE_FROM helix_test_pch)
  add_test(NAME ${area} COMMAND ${exe} --gtest_color=no)
  set_tests_properties(${area} PROPERTIES TIMEOUT 600)
  if(ARG_ENVIRONMENT)
    set_tests_properties(${area} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# helix_bench(NAME SOURCES... DEPS...): a Google Benchmark executable, built
# with everything else but never run by ctest.
function(helix_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
  add_executable(bench_${name} ${ARG_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} nlohmann_json::nlohmann_json fmt::fmt benchmark::benchmark_main)
  helix_use_pch(bench_${name})
endfunction()

# Each area declares its targets in *.cmake fragments beside its sources, so
# that several areas of one folder never edit the same file. Paths inside a
# fragment are relative to the fragment's own folder.
macro(helix_include_fragments root)
  file(GLOB_RECURSE _fragments CONFIGURE_DEPENDS ${root}/*.cmake)
  list(SORT _fragments)
  foreach(_fragment IN LISTS _fragments)
    include(${_fragment})
  endforeach()
endmacro()
