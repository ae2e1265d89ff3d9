# Run with `cmake -P`: the configuration's check of a built-in Definitive key
# accepts exactly the keys the run-time check accepts (the same good and bad
# keys as definitive_test.cpp's table).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/DefinitiveKey.cmake)

set(good "zvro_00000000_0000_0000_0000_000000000000" "abcd_0123abcd_ABCD_4567_89ef_0123456789AB")
set(bad "" "zvro-00000000-0000-0000-0000-000000000000" "ZVRO_00000000_0000_0000_0000_000000000000"
  "zvro_00000000_0000_0000_0000_00000000000g" "zvro_00000000_0000_0000_0000_0000000000000"
  "abcd_1_2_3_4_5" "abcd_00000000_0000_0000_0000_00000000000" "abcd_000000000_000_0000_0000_000000000000"
  "abcde_0000000_0000_0000_0000_000000000000")
set(failures 0)
foreach(key IN LISTS good)
  helix_definitive_key_ok("${key}" ok)
  if(NOT ok)
    message(SEND_ERROR "refused a well-formed key: ${key}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
foreach(key IN LISTS bad)
  helix_definitive_key_ok("${key}" ok)
  if(ok)
    message(SEND_ERROR "accepted a malformed key: ${key}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} key(s) checked wrongly")
endif()
