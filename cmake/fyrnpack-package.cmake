# What `cmake --install` adds beyond the programs (whose install rules sit
# beside them): the CMake package find_package(Fyrnpack) finds, the board's
# ROM lookup as sources for a user's firmware, and the Debian package
# (`cpack -G DEB` in the build folder).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FYRNPACK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Fyrnpack)
set(FYRNPACK_FIRMWARE_INCLUDE ${CMAKE_INSTALL_INCLUDEDIR}/fyrnpack)
set(FYRNPACK_FIRMWARE_SOURCES ${CMAKE_INSTALL_DATADIR}/fyrnpack/firmware)

# The package tells its users the flash region, as the firmware states it.
k6300_rom_region()
set(FYRNPACK_ROM_BASE ${K6300_ROM_BASE})
set(FYRNPACK_ROM_SIZE ${K6300_ROM_SIZE})

if(TARGET fyrnpack)
  install(EXPORT FyrnpackTargets NAMESPACE Fyrnpack:: DESTINATION ${FYRNPACK_CMAKE_DIR})
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/FyrnpackConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/FyrnpackConfig.cmake
    INSTALL_DESTINATION ${FYRNPACK_CMAKE_DIR}
    PATH_VARS FYRNPACK_FIRMWARE_INCLUDE FYRNPACK_FIRMWARE_SOURCES)
  # The program runs on the build machine, so a cross build for the board
  # (another word size) may use the package too.
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/FyrnpackConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/FyrnpackConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/FyrnpackConfigVersion.cmake
                ${CMAKE_CURRENT_LIST_DIR}/package/FyrnpackFunctions.cmake
          DESTINATION ${FYRNPACK_CMAKE_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/App/include/romnode.h ${PROJECT_SOURCE_DIR}/App/include/rom_region.h
                ${PROJECT_SOURCE_DIR}/App/include/Types.h
                ${CMAKE_CURRENT_LIST_DIR}/package/fyrnpack_romfs_types.h
          DESTINATION ${FYRNPACK_FIRMWARE_INCLUDE})
  install(FILES ${PROJECT_SOURCE_DIR}/App/source/APPs/romnode.cpp DESTINATION ${FYRNPACK_FIRMWARE_SOURCES})
endif()

set(CPACK_PACKAGE_NAME fyrnpack)
set(CPACK_PACKAGE_VENDOR "K6300-EVB project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Packs web files into ROM images for the K6300-EVB board; the simulated board")
set(CPACK_PACKAGE_CONTACT "K6300-EVB maintainers <k6300@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION embedded)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The shared libraries the programs link (libc, libstdc++, Qt 6) become the
# package's dependencies; cmake is only needed by users of the CMake package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cmake, gcc-arm-none-eabi, qemu-system-arm")
include(CPack)
