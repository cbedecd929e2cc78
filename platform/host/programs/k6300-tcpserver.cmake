# k6300-tcpserver: the socket layer's sample TCP server on the simulated board.
# The server loops for ever; the host side ends the process after a bounded
# number of accept passes (K6300_TCPSERVER_PASSES, default 3).
add_executable(k6300-tcpserver
  ${PROJECT_SOURCE_DIR}/application/host/k6300-tcpserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/k6300-tcpserver-stop.cpp)
target_link_libraries(k6300-tcpserver PRIVATE fw_netsock host_chip host_board host_cli)
