# The board's firmware itself on the emulated part: App/source/main.cpp in
# its SNMP and wake-on-LAN builds with the firmware modules, linked with the
# emulated board's platform (platform/cortex-m3/board: peripheral library,
# board support, console, the chip's transport over the serial link to the
# host bridge) and the stand-in core. Included by target/CMakeLists.txt.

set(board_dir ${K6300_PLATFORM}/board)
# The application routines, above the firmware modules and the platform.
set(app_dir ${K6300_ROOT}/application/cortex-m3)
k6300_firmware_paths(standin_core K6300_STANDIN_CORE_SOURCES)

add_library(board_platform STATIC
  ${board_dir}/usart.cpp
  ${board_dir}/stm32_periph.cpp
  ${board_dir}/board_support.cpp
  ${board_dir}/link_transport.cpp
  ${K6300_ROOT}/platform/link/serial_link.cpp
  ${standin_core})
target_include_directories(board_platform PUBLIC ${board_dir} ${K6300_PLATFORM} ${K6300_ROOT}/platform/link ${K6300_STANDIN}
                           ${K6300_FW_INCLUDES})
# The register trace is for tests; the board keeps next to none of it. Beside
# the 64 KB register file, 1 KB receive and send buffers for each of the eight
# TCP sockets fit the 128 KB of RAM.
target_compile_definitions(board_platform PUBLIC STANDIN_TRACE_MAX=4 STANDIN_TCP_BUF_SIZE=1024)

# Start-up is reached only through the vector table, and the C library's
# system calls only from the C library, which links after everything else:
# object files, not archive members.
add_library(board_start OBJECT ${K6300_PLATFORM}/startup.cpp ${K6300_PLATFORM}/semihosting.cpp
            ${K6300_PLATFORM}/newlib_stubs.cpp ${board_dir}/board_syscalls.cpp)
target_include_directories(board_start PRIVATE ${K6300_PLATFORM} ${board_dir} ${K6300_FW_INCLUDES})

# board_firmware(NAME BUILD_DEFINE APPLICATION_SOURCE|NONE [LIBS...]); NONE
# when the application routine is a firmware module's.
function(board_firmware name build app)
  set(app_source)
  if(NOT app STREQUAL NONE)
    set(app_source ${app_dir}/${app})
  endif()
  add_executable(${name} ${K6300_FW_MAIN_PATH} ${app_source} $<TARGET_OBJECTS:board_start>)
  set_target_properties(${name} PROPERTIES SUFFIX .elf)
  # main() becomes the entry the start-up code calls after setting up memory.
  target_compile_definitions(${name} PRIVATE ${build}=1 main=target_main)
  target_link_libraries(${name} PRIVATE ${ARGN} board_platform)
  target_link_options(${name} PRIVATE ${rom_defsyms} -T${K6300_PLATFORM}/k6300-board.ld -Wl,--gc-sections
                      -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${K6300_PLATFORM}/k6300-board.ld)
  add_custom_command(TARGET ${name} POST_BUILD COMMAND ${CMAKE_SIZE} $<TARGET_FILE:${name}>)
endfunction()

board_firmware(k6300-snmp K6300_BUILD_SNMP board_snmpdemo.cpp fw_agent)
board_firmware(k6300-wol K6300_BUILD_WOL board_menu.cpp)
# The web build: UserWebServer is the web server module's.
board_firmware(k6300-web K6300_BUILD_WEB NONE fw_webserver fw_agent fw_webname fw_romnode)
# It runs beside the site's image at ROM_BASE, which it does not fit below.
target_link_options(k6300-web PRIVATE -Wl,--defsym=K6300_CODE_ABOVE_ROM=1)

# The socket layer's sample TCP server, with its own small entry instead of
# the board's main module.
add_executable(k6300-tcpserver ${app_dir}/board_tcpserver.cpp $<TARGET_OBJECTS:board_start>)
set_target_properties(k6300-tcpserver PROPERTIES SUFFIX .elf)
target_compile_definitions(k6300-tcpserver PRIVATE main=target_main)
target_link_libraries(k6300-tcpserver PRIVATE fw_netsock board_platform)
target_link_options(k6300-tcpserver PRIVATE ${rom_defsyms} -T${K6300_PLATFORM}/k6300-board.ld -Wl,--gc-sections)
