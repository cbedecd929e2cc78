# The firmware: which sources make each module, the stand-in's sources, and
# the flags of the board's Cortex-M3. Read by every build that compiles the
# firmware: the host build (App/, fuzz/), the target project (target/) and,
# through `cmake -P cmake/firmware.cmake`, which prints these lists,
# scripts/footprint and scripts/cross-check.
#
# Paths are relative to the repository root. A source named here that is not
# there stops the configure step with its name.

# Module name, then its sources. main.cpp holds a program's entry point and is
# compiled into each program itself, once per build (K6300_FW_MAIN_BUILDS).
set(K6300_FW_MODULES agent romnode webname webserver netsock)
set(K6300_FW_agent_SOURCES
  App/source/APPs/qor_snmpmain.cpp
  App/source/APPs/qor_snmplib.cpp
  App/source/APPs/mibsample.cpp)
set(K6300_FW_romnode_SOURCES App/source/APPs/romnode.cpp)
# URL to entry name and Content-Type: the board's web server, the preview and
# the tool's link check share it.
set(K6300_FW_webname_SOURCES App/source/APPs/webname.cpp)
set(K6300_FW_webserver_SOURCES App/source/APPs/webserver.cpp)
set(K6300_FW_netsock_SOURCES App/source/K6300/netsock.cpp)
set(K6300_FW_MAIN App/source/main.cpp)
set(K6300_FW_MAIN_BUILDS K6300_BUILD_SNMP K6300_BUILD_WOL K6300_BUILD_WEB)
set(K6300_FW_INCLUDE_DIRS App/include platform/include)

# The stand-in for chip and board: its core, and the ports that plug into it
# (scripted datagram queue, counting board support).
set(K6300_STANDIN_DIR platform/standin)
set(K6300_STANDIN_CORE_SOURCES platform/standin/standin_chip.cpp platform/standin/standin_tcp.cpp
  platform/standin/standin_board.cpp)
set(K6300_STANDIN_QUEUE_SOURCES platform/standin/standin_queue.cpp)
set(K6300_STANDIN_BOARD_SOURCES platform/standin/standin_board_counted.cpp)

# The board's compiler flags: the processor, size before speed, and no
# exceptions or RTTI in firmware (the last two also apply on the host).
set(K6300_CM3_CPU_FLAGS -mcpu=cortex-m3 -mthumb)
set(K6300_CM3_OPT_FLAGS -Os)
set(K6300_FIRMWARE_FLAGS -fno-exceptions -fno-rtti)
set(K6300_FIRMWARE_STD c++17)

# The warnings every build asks for, host and Cortex-M3 alike. Whether they
# stop the build is the builder's choice: the presets and CI turn on
# CMAKE_COMPILE_WARNING_AS_ERROR; a user's or a distribution's build does not.
set(K6300_WARNING_FLAGS -Wall -Wextra -Wpedantic)

get_filename_component(K6300_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(K6300_FW_MAIN_PATH ${K6300_ROOT}/${K6300_FW_MAIN})
list(TRANSFORM K6300_FW_INCLUDE_DIRS PREPEND ${K6300_ROOT}/ OUTPUT_VARIABLE K6300_FW_INCLUDES)

# The board's contract (contract/k6300.json) as k6300_contract.h, which the
# firmware's headers include: written into the build folder, or in script mode
# into -DK6300_GENERATED_DIR=DIR when given.
include(${CMAKE_CURRENT_LIST_DIR}/contract.cmake)
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(K6300_GENERATED_DIR ${CMAKE_BINARY_DIR}/contract)
endif()
if(K6300_GENERATED_DIR)
  k6300_contract_header(${K6300_GENERATED_DIR})
  list(APPEND K6300_FW_INCLUDES ${K6300_CONTRACT_INCLUDE})
else()
  k6300_contract()
endif()

# k6300_firmware_paths(OUT LIST...): the absolute paths of the sources in the
# named lists; a missing source stops the configure step.
function(k6300_firmware_paths out)
  set(paths)
  foreach(list ${ARGN})
    foreach(src ${${list}})
      if(NOT EXISTS ${K6300_ROOT}/${src})
        message(FATAL_ERROR "firmware source ${src} (listed in cmake/firmware.cmake) is missing")
      endif()
      list(APPEND paths ${K6300_ROOT}/${src})
    endforeach()
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

# k6300_rom_region(): sets K6300_ROM_BASE and K6300_ROM_SIZE (hexadecimal, as
# written) from the contract, the one statement of the image's flash region.
macro(k6300_rom_region)
  k6300_contract()
endmacro()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # Script mode: one line per list on standard output, "NAME value value ...",
  # for the scripts; a module's line is "module NAME source...".
  k6300_firmware_paths(unused K6300_FW_MAIN K6300_STANDIN_CORE_SOURCES K6300_STANDIN_QUEUE_SOURCES
                       K6300_STANDIN_BOARD_SOURCES)
  foreach(m ${K6300_FW_MODULES})
    k6300_firmware_paths(unused K6300_FW_${m}_SOURCES)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo module ${m} ${K6300_FW_${m}_SOURCES})
  endforeach()
  foreach(name K6300_CONTRACT_INCLUDE K6300_FW_MAIN K6300_FW_MAIN_BUILDS K6300_FW_INCLUDE_DIRS K6300_CM3_CPU_FLAGS K6300_CM3_OPT_FLAGS
               K6300_FIRMWARE_FLAGS K6300_FIRMWARE_STD K6300_WARNING_FLAGS K6300_STANDIN_CORE_SOURCES K6300_STANDIN_QUEUE_SOURCES
               K6300_STANDIN_BOARD_SOURCES)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${name} ${${name}})
  endforeach()
endif()
