# The board's contract: contract/k6300.json, the one statement of the facts
# that the firmware, the tool, the host programs, the scripts, the tests and
# the help texts share (the ROM region and record layout, the agent's port and
# community with its limits, the host settings' defaults, the MIB's OIDs).
# Read here with CMake's JSON parser; tests/common/contract.py reads it with
# Python's.
#
#   k6300_contract()          sets K6300_<SECTION>_<KEY> for every fact (lists
#                             for arrays), e.g. K6300_ROM_BASE, K6300_AGENT_COMMUNITY
#   k6300_contract_header(DIR) also writes DIR/k6300_contract.h, the same facts
#                             as C macros (an OID also as K6300_..._BER, its
#                             encoded sub-identifiers, and K6300_..._BER_LEN,
#                             their count), and sets K6300_CONTRACT_INCLUDE
#   cmake -P cmake/contract.cmake   prints "K6300_<SECTION>_<KEY> value" per fact, for scripts
get_filename_component(K6300_CONTRACT_FILE ${CMAKE_CURRENT_LIST_DIR}/../contract/k6300.json ABSOLUTE)

macro(k6300_contract)
  file(READ ${K6300_CONTRACT_FILE} _k6300_json)
  set(K6300_CONTRACT_NAMES)
  string(JSON _k6300_sections LENGTH "${_k6300_json}")
  math(EXPR _k6300_last "${_k6300_sections} - 1")
  foreach(_k6300_i RANGE ${_k6300_last})
    string(JSON _k6300_section MEMBER "${_k6300_json}" ${_k6300_i})
    string(JSON _k6300_type TYPE "${_k6300_json}" ${_k6300_section})
    if(NOT _k6300_type STREQUAL "OBJECT")
      continue()
    endif()
    string(JSON _k6300_keys LENGTH "${_k6300_json}" ${_k6300_section})
    math(EXPR _k6300_klast "${_k6300_keys} - 1")
    foreach(_k6300_j RANGE ${_k6300_klast})
      string(JSON _k6300_key MEMBER "${_k6300_json}" ${_k6300_section} ${_k6300_j})
      if(_k6300_key STREQUAL "about")
        continue()
      endif()
      string(TOUPPER "K6300_${_k6300_section}_${_k6300_key}" _k6300_name)
      string(JSON _k6300_type TYPE "${_k6300_json}" ${_k6300_section} ${_k6300_key})
      if(_k6300_type STREQUAL "ARRAY")
        set(${_k6300_name})
        string(JSON _k6300_n LENGTH "${_k6300_json}" ${_k6300_section} ${_k6300_key})
        math(EXPR _k6300_nlast "${_k6300_n} - 1")
        foreach(_k6300_e RANGE ${_k6300_nlast})
          string(JSON _k6300_item GET "${_k6300_json}" ${_k6300_section} ${_k6300_key} ${_k6300_e})
          list(APPEND ${_k6300_name} "${_k6300_item}")
        endforeach()
      else()
        string(JSON ${_k6300_name} GET "${_k6300_json}" ${_k6300_section} ${_k6300_key})
      endif()
      list(APPEND K6300_CONTRACT_NAMES ${_k6300_name})
    endforeach()
  endforeach()
  # The derived facts, stated for the help texts, must agree with what they follow from.
  math(EXPR _k6300_n "${K6300_ROM_NAME_FIELD} - 1")
  if(NOT K6300_ROM_NAME_MAX EQUAL _k6300_n)
    message(FATAL_ERROR "${K6300_CONTRACT_FILE}: rom.name_max must be rom.name_field - 1")
  endif()
  math(EXPR _k6300_n "${K6300_AGENT_PORT} + ${K6300_HOST_PORT_OFFSET}")
  if(NOT K6300_HOST_DEFAULT_PORT EQUAL _k6300_n)
    message(FATAL_ERROR "${K6300_CONTRACT_FILE}: host.default_port must be agent.port + host.port_offset")
  endif()
  string(LENGTH "${K6300_AGENT_COMMUNITY}" _k6300_n)
  if(_k6300_n LESS 1 OR _k6300_n GREATER K6300_AGENT_COMMUNITY_MAX)
    message(FATAL_ERROR "${K6300_CONTRACT_FILE}: agent.community must be 1 to agent.community_max octets")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${K6300_CONTRACT_FILE})
endmacro()

# _k6300_ber(OUT DOTTED): the BER sub-identifiers of an OID, as "0x2B, 0x06, ...".
function(_k6300_ber out dotted)
  string(REPLACE "." ";" arcs "${dotted}")
  list(POP_FRONT arcs first second)
  math(EXPR head "${first} * 40 + ${second}" OUTPUT_FORMAT HEXADECIMAL)
  set(bytes ${head})
  foreach(arc ${arcs})
    set(groups)
    math(EXPR low "${arc} & 127" OUTPUT_FORMAT HEXADECIMAL)
    list(PREPEND groups ${low})
    math(EXPR arc "${arc} >> 7")
    while(arc GREATER 0)
      math(EXPR part "(${arc} & 127) | 128" OUTPUT_FORMAT HEXADECIMAL)
      list(PREPEND groups ${part})
      math(EXPR arc "${arc} >> 7")
    endwhile()
    list(APPEND bytes ${groups})
  endforeach()
  list(JOIN bytes ", " text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(k6300_contract_header dir)
  k6300_contract()
  set(lines "// Written by cmake/contract.cmake from contract/k6300.json: edit that, not this file.
#ifndef K6300_CONTRACT_H
#define K6300_CONTRACT_H

// A fact as text, for help and messages: K6300_TEXT(K6300_ROM_NAME_MAX) is \"19\".
#define K6300_TEXT_(x) #x
#define K6300_TEXT(x) K6300_TEXT_(x)

")
  foreach(name ${K6300_CONTRACT_NAMES})
    set(value "${${name}}")
    list(LENGTH value count)
    if(count GREATER 1)
      string(APPEND lines "#define ${name}_COUNT ${count}\n")
    elseif(value MATCHES "^0x[0-9A-Fa-f]+$")
      string(APPEND lines "#define ${name} ${value}u\n")
    elseif(value MATCHES "^-?[0-9]+$")
      string(APPEND lines "#define ${name} ${value}\n")
    elseif(name MATCHES "^K6300_MIB_" AND value MATCHES "^[0-9]+(\\.[0-9]+)+$")
      _k6300_ber(ber "${value}")
      string(REGEX MATCHALL "0x" octets "${ber}")
      list(LENGTH octets octets)
      string(APPEND lines "#define ${name} \"${value}\"\n#define ${name}_BER ${ber}\n#define ${name}_BER_LEN ${octets}\n")
    elseif(value MATCHES "^[ -~]*$" AND NOT value MATCHES "[\"\\]")  # printable ASCII but " and \\
      string(APPEND lines "#define ${name} \"${value}\"\n")
    else()
      message(FATAL_ERROR "${K6300_CONTRACT_FILE}: ${name} is no number, OID or plain text: ${value}")
    endif()
  endforeach()
  string(APPEND lines "\n#endif\n")
  file(CONFIGURE OUTPUT ${dir}/k6300_contract.h CONTENT "${lines}" @ONLY)
  set(K6300_CONTRACT_INCLUDE ${dir} PARENT_SCOPE)
  foreach(name ${K6300_CONTRACT_NAMES})
    set(${name} "${${name}}" PARENT_SCOPE)
  endforeach()
  set(K6300_CONTRACT_NAMES "${K6300_CONTRACT_NAMES}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  k6300_contract()
  foreach(name ${K6300_CONTRACT_NAMES})
    list(JOIN ${name} " " value)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${name} ${value}")
  endforeach()
endif()
