# Toolchain for the board's Cortex-M3 (STM32F10x class): the Debian
# arm-none-eabi cross compiler with newlib. Use with
#   cmake -S target -B <dir> -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(K6300_ARM_PREFIX arm-none-eabi- CACHE STRING "Prefix of the cross tools")
find_program(K6300_ARM_GCC ${K6300_ARM_PREFIX}gcc REQUIRED)
find_program(K6300_ARM_GXX ${K6300_ARM_PREFIX}g++ REQUIRED)
set(CMAKE_C_COMPILER ${K6300_ARM_GCC})
set(CMAKE_CXX_COMPILER ${K6300_ARM_GXX})
set(CMAKE_ASM_COMPILER ${K6300_ARM_GCC})
find_program(CMAKE_OBJCOPY ${K6300_ARM_PREFIX}objcopy)
find_program(CMAKE_SIZE ${K6300_ARM_PREFIX}size)

# No operating system: compiler checks build a library, not a program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

include(${CMAKE_CURRENT_LIST_DIR}/firmware.cmake)
list(JOIN K6300_CM3_CPU_FLAGS " " K6300_CPU_FLAGS)
list(JOIN K6300_FIRMWARE_FLAGS " " fw_flags)
set(CMAKE_C_FLAGS_INIT "${K6300_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${K6300_CPU_FLAGS} ${fw_flags}")
set(CMAKE_ASM_FLAGS_INIT "${K6300_CPU_FLAGS}")
# newlib-nano; our own start-up code replaces crt0.
set(CMAKE_EXE_LINKER_FLAGS_INIT "${K6300_CPU_FLAGS} --specs=nano.specs -nostartfiles")

# Firmware size matters more than speed on the board.
list(JOIN K6300_CM3_OPT_FLAGS " " opt_flags)
set(CMAKE_C_FLAGS_RELEASE_INIT "${opt_flags}")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "${opt_flags}")
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "${opt_flags}")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "${opt_flags}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
