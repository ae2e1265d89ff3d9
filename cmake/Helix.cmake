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

# A library of test support (fakes, fixtures): compiled like the tests, at
# -O1 with their precompiled header.
function(helix_test_support target)
  set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM helix_test_pch)
  target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest)
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# Unity builds: a library or test that says UNITY compiles its sources in
# batches, so the headers and template instances its files share are
# compiled once per batch instead of once per file. Only areas whose files are
# known not to clash opt in; a file that must stay alone is listed under
# UNITY_SKIP (glob patterns of the fragment's folder). Files with their own
# compile options (the -O1 list) are never batched.
option(HELIX_UNITY_BUILD "Compile the libraries and tests that allow it in batches" ON)
set(HELIX_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch")

function(_helix_unity target dir skip)
  if(NOT HELIX_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HELIX_UNITY_BATCH_SIZE})
  # A batched .cpp counts as an included file, so g++ warns about every
  # coroutine frame that holds a type of the file's anonymous namespace.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  foreach(pattern IN LISTS skip)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/${pattern})
    if(found)
      set_source_files_properties(${found} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# helix_library(NAME SOURCES a.cpp b.cpp... | GLOB pattern... DEPS target...
#               [UNITY [UNITY_SKIP pattern...]])
# Builds static library NAME. Headers are included as "area/file.hpp" from src/.
function(helix_library name)
  cmake_parse_arguments(ARG "UNITY" "" "SOURCES;GLOB;DEPS;UNITY_SKIP" ${ARGN})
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
  if(ARG_UNITY)
    _helix_unity(${name} ${CMAKE_CURRENT_LIST_DIR} "${ARG_UNITY_SKIP}")
  endif()
endfunction()

# helix_test(AREA [GLOB pattern...] DEPS target... [INTO EXE] [NO_UNITY] [UNITY_SKIP pattern...]):
# the matching .cpp files (default: all) of the fragment's folder become one
# GoogleTest executable test_AREA, registered with ctest as AREA. Areas that
# name the same INTO share one executable test_EXE (ctest name EXE): each
# executable links every static library again, so small areas of one folder
# are cheaper together. Test files are compiled in unity batches (an area's
# files only ever share a batch with files of the same area); a file that
# must stay alone is listed under UNITY_SKIP, an area whose files clash says
# NO_UNITY. (UNITY is still accepted: batching is the default.)
set(HELIX_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Test source files per unity batch")

function(_helix_test_executable exe name)
  add_executable(${exe})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  # helix_asio: the precompiled header holds Asio's headers, whose error
  # categories are compiled once there (separate compilation).
  target_link_libraries(${exe} PRIVATE helix_asio nlohmann_json::nlohmann_json fmt::fmt GTest::gmock
                        GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE HELIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Tests gain nothing from full optimisation and compile a third faster
  # without it; -O0 or -Og save nothing more (measured) and make the objects
  # larger.
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${exe} PRIVATE -O1)
  endif()
  target_precompile_headers(${exe} REUSE_FROM helix_test_pch)
  # Tests and benchmarks build records with designated initializers that name
  # only the members a case is about; the rest keep their defaults on purpose.
  target_compile_options(${exe} PRIVATE -Wno-missing-field-initializers)
  if(HELIX_UNITY_BUILD)
    # Batches are formed per area (UNITY_GROUP): files of different areas
    # never share one, so their anonymous namespaces cannot meet.
    set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    target_compile_options(${exe} PRIVATE -Wno-subobject-linkage)
  endif()
  add_test(NAME ${name} COMMAND ${exe} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

function(helix_test area)
  cmake_parse_arguments(ARG "UNITY;NO_UNITY" "INTO" "GLOB;DEPS;ENVIRONMENT;UNITY_SKIP" ${ARGN})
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
  if(ARG_INTO)
    set(name ${ARG_INTO})
  else()
    set(name ${area})
  endif()
  set(exe test_${name})
  if(NOT TARGET ${exe})
    _helix_test_executable(${exe} ${name})
  endif()
  target_sources(${exe} PRIVATE ${sources})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS})
  if(HELIX_UNITY_BUILD AND NOT ARG_NO_UNITY)
    set(skipped)
    foreach(pattern IN LISTS ARG_UNITY_SKIP)
      file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${pattern})
      list(APPEND skipped ${found})
    endforeach()
    # Numbered groups of at most HELIX_TEST_UNITY_BATCH_SIZE files.
    set(index 0)
    foreach(source IN LISTS sources)
      if(source IN_LIST skipped)
        continue()
      endif()
      math(EXPR batch "${index} / ${HELIX_TEST_UNITY_BATCH_SIZE}")
      set_source_files_properties(${source} TARGET_DIRECTORY ${exe} PROPERTIES UNITY_GROUP ${area}_${batch})
      math(EXPR index "${index} + 1")
    endforeach()
  endif()
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# helix_bench(NAME SOURCES... DEPS...): a Google Benchmark executable, built
# with everything else but never run by ctest.
function(helix_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
  add_executable(bench_${name} ${ARG_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} helix_asio nlohmann_json::nlohmann_json fmt::fmt
                        benchmark::benchmark_main)
  helix_use_pch(bench_${name})
  target_compile_options(bench_${name} PRIVATE -Wno-missing-field-initializers)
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
