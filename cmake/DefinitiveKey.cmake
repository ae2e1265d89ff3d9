# The one rule for the application's Definitive API key: four lower-case
# letters, "_", then a UUID's groups of 8, 4, 4, 4 and 12 hexadecimal digits
# joined by "_". In the shape "a" is a lower-case letter and "x" a
# hexadecimal digit. The configuration check below and the run-time check
# (web3::definitive::is_api_key, through the generated build header) both
# read this shape, so a value the configuration accepts is one every quote
# accepts.
set(HELIX_DEFINITIVE_KEY_SHAPE "aaaa_xxxxxxxx_xxxx_xxxx_xxxx_xxxxxxxxxxxx")

# Sets `out` to TRUE when `value` has the shape, else FALSE.
function(helix_definitive_key_ok value out)
  string(REPLACE "a" "[a-z]" pattern "${HELIX_DEFINITIVE_KEY_SHAPE}")
  string(REPLACE "x" "[0-9a-fA-F]" pattern "${pattern}")
  if("${value}" MATCHES "^${pattern}$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
