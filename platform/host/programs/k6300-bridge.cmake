# k6300-bridge: relays between the emulated board's serial link (QEMU's
# second serial line of the board, on a Unix socket) and a UDP socket on the
# host board's address; the board's answers go only to managers that asked.
add_executable(k6300-bridge
  ${CMAKE_CURRENT_LIST_DIR}/k6300-bridge.cpp
  ${PROJECT_SOURCE_DIR}/platform/link/serial_link.cpp)
target_include_directories(k6300-bridge PRIVATE ${PROJECT_SOURCE_DIR}/platform/link)
target_link_libraries(k6300-bridge PRIVATE host_cli host_bridge)
