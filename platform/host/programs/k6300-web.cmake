# k6300-web: the web build of the board's main module on the simulated board:
# it brings the board up as the SNMP build does and hands over to
# UserWebServer, the board's web server, over the chip's TCP sockets. The
# program's own entry (k6300-web-main.cpp) places the site in the host flash
# first, packing a folder with Fyrnpack's engine; the firmware's main is
# compiled as board_main, and its time() is the host's monotonic clock.
add_executable(k6300-web ${CMAKE_CURRENT_LIST_DIR}/k6300-web-main.cpp ${K6300_FW_MAIN_PATH})
target_compile_definitions(k6300-web PRIVATE K6300_BUILD_WEB=1)
set_source_files_properties(${K6300_FW_MAIN_PATH} TARGET_DIRECTORY k6300-web
  PROPERTIES COMPILE_DEFINITIONS main=board_main COMPILE_OPTIONS "${K6300_FIRMWARE_FLAGS}")
target_link_libraries(k6300-web PRIVATE fw_webserver fw_agent fw_webname fw_romnode fw_netsock host_board host_chip
                      host_stm32 host_cli host_clock host_flash fyrnpack_engine)
