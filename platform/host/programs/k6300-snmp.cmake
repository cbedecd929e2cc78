# k6300-snmp: the SNMP build of the board's main module on the simulated board:
# it brings the board up, configures the chip, prints the banner, blinks LED 3
# and hands over to UserSnmpDemo, which runs the SNMP agent. The host layer
# stands in for the peripheral library, the chip and board support; the
# program's own entry (k6300-snmp-main.cpp) calls the firmware's main, which is
# compiled as board_main. The firmware's time() is the host's monotonic clock
# (host_clock), so sysUpTime ignores changes to the wall clock.
add_executable(k6300-snmp ${CMAKE_CURRENT_LIST_DIR}/k6300-snmp-main.cpp ${K6300_FW_MAIN_PATH})
target_compile_definitions(k6300-snmp PRIVATE K6300_BUILD_SNMP=1)
set_source_files_properties(${K6300_FW_MAIN_PATH} TARGET_DIRECTORY k6300-snmp
  PROPERTIES COMPILE_DEFINITIONS main=board_main COMPILE_OPTIONS "${K6300_FIRMWARE_FLAGS}")
# host_application before fw_agent: its UserSnmpDemo runs the agent.
target_link_libraries(k6300-snmp PRIVATE host_application host_board fw_agent host_chip host_stm32 host_cli host_clock)

# k6300-snmp-v2c: the same board with the agent that answers SNMPv2c too
# (GetBulk, the v2 exceptions and error-status values) besides SNMPv1.
add_executable(k6300-snmp-v2c ${CMAKE_CURRENT_LIST_DIR}/k6300-snmp-main.cpp ${K6300_FW_MAIN_PATH})
target_compile_definitions(k6300-snmp-v2c PRIVATE K6300_BUILD_SNMP=1)
set_source_files_properties(${K6300_FW_MAIN_PATH} TARGET_DIRECTORY k6300-snmp-v2c
  PROPERTIES COMPILE_DEFINITIONS main=board_main COMPILE_OPTIONS "${K6300_FIRMWARE_FLAGS}")
target_link_libraries(k6300-snmp-v2c PRIVATE host_application host_board fw_agent_v2c host_chip host_stm32 host_cli host_clock)

# The same two boards linked statically, for the OCI images of scripts/image:
# a program that needs no other file runs in an image built from scratch.
# Not in the sanitizer or fuzz builds, whose runtimes do not link statically.
if(NOT K6300_SANITIZE AND NOT K6300_FUZZ)
  foreach(board k6300-snmp k6300-snmp-v2c)
    add_executable(${board}-static $<TARGET_PROPERTY:${board},SOURCES>)
    target_compile_definitions(${board}-static PRIVATE K6300_BUILD_SNMP=1)
    set_source_files_properties(${K6300_FW_MAIN_PATH} TARGET_DIRECTORY ${board}-static
      PROPERTIES COMPILE_DEFINITIONS main=board_main COMPILE_OPTIONS "${K6300_FIRMWARE_FLAGS}")
    target_link_libraries(${board}-static PRIVATE $<TARGET_PROPERTY:${board},LINK_LIBRARIES>)
    target_link_options(${board}-static PRIVATE -static)
  endforeach()
endif()
