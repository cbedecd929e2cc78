# k6300-wol: the wake-on-LAN build of the board's main module on the simulated
# board. The host layer stands in for the peripheral library, the chip and
# board support.
add_executable(k6300-wol ${PROJECT_SOURCE_DIR}/App/source/main.cpp)
target_compile_definitions(k6300-wol PRIVATE K6300_BUILD_WOL=1)
target_compile_options(k6300-wol PRIVATE ${K6300_FIRMWARE_FLAGS})
target_link_libraries(k6300-wol PRIVATE host_chip host_board host_stm32)
