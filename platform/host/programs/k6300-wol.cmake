# k6300-wol: the wake-on-LAN build of the board's main module on the simulated
# board. The host layer stands in for the peripheral library, the chip and
# board support; the program's own entry (k6300-wol-main.cpp) calls the
# firmware's main, which is compiled as board_main.
add_executable(k6300-wol ${CMAKE_CURRENT_LIST_DIR}/k6300-wol-main.cpp ${K6300_FW_MAIN_PATH})
target_compile_definitions(k6300-wol PRIVATE K6300_BUILD_WOL=1)
set_source_files_properties(${K6300_FW_MAIN_PATH} TARGET_DIRECTORY k6300-wol
  PROPERTIES COMPILE_DEFINITIONS main=board_main COMPILE_OPTIONS "${K6300_FIRMWARE_FLAGS}")
target_link_libraries(k6300-wol PRIVATE host_application host_chip host_board host_stm32 host_cli)
