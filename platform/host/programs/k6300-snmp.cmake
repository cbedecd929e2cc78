# k6300-snmp: the SNMP agent on the simulated board (interim entry point that
# calls snmpdaemon directly). Built once the agent module exists.
if(TARGET fw_agent)
  add_executable(k6300-snmp ${CMAKE_CURRENT_LIST_DIR}/snmp_interim_main.cpp)
  target_link_libraries(k6300-snmp PRIVATE fw_agent host_chip host_board)
endif()
