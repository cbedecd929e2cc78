# What `cmake --install` adds beyond the programs (whose install rules sit
# beside them): the CMake package find_package(Fyrnpack) finds, the board's
# ROM lookup as sources for a user's firmware, and the Debian package
# (`cpack -G DEB` in the build folder).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tool)  # in the fyrnpack package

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
                ${PROJECT_SOURCE_DIR}/App/include/Types.h ${K6300_CONTRACT_INCLUDE}/k6300_contract.h
                ${CMAKE_CURRENT_LIST_DIR}/package/fyrnpack_romfs_types.h
          DESTINATION ${FYRNPACK_FIRMWARE_INCLUDE})
  install(FILES ${PROJECT_SOURCE_DIR}/App/source/APPs/romnode.cpp DESTINATION ${FYRNPACK_FIRMWARE_SOURCES})
endif()

# The Debian packages, one per install component: fyrnpack (the command line,
# the preview server, the CMake package), fyrnpack-dialog (the Qt dialog) and
# k6300-board (the simulated board's programs, the fleet and the MIB), so the
# board installs without Qt and the tool without Python. `cpack -G DEB` in the
# build folder writes all three.
set(CPACK_PACKAGE_NAME fyrnpack)
set(CPACK_PACKAGE_VENDOR "K6300-EVB project")
set(CPACK_PACKAGE_CONTACT "K6300-EVB maintainers <k6300@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dialog board)
# Binaries without their debug information, which a package does not carry.
set(CPACK_STRIP_FILES ON)
# The shared libraries the programs link (libc, libstdc++, Qt 6) become each
# package's dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME fyrnpack)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "pack web files into ROM images for the K6300-EVB board
fyrnpack packs a folder of web files into the binary ROM image the K6300-EVB
board's firmware looks files up in, or into a C-source pair, and checks the
names and links first. fyrnpack serve shows the site as the board will serve
it. A CMake package (find_package(Fyrnpack)) builds images and sources from a
firmware project.")
# cmake is only needed by users of the CMake package.
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS "cmake, gcc-arm-none-eabi, qemu-system-arm, fyrnpack-dialog")

set(CPACK_DEBIAN_DIALOG_PACKAGE_NAME fyrnpack-dialog)
set(CPACK_COMPONENT_DIALOG_DESCRIPTION "dialog that packs web files into K6300-EVB ROM images
fyrnpack-dialog is a small Qt window that packs the web files chosen into the
binary ROM image of the K6300-EVB board, or into a C-source pair, as the
fyrnpack command line does.")

set(CPACK_DEBIAN_BOARD_PACKAGE_NAME k6300-board)
set(CPACK_COMPONENT_BOARD_DESCRIPTION "simulated K6300-EVB board: SNMP agent, fleet and MIB
The K6300-EVB board's firmware built as host programs: k6300-snmp answers
SNMPv1 on loopback as the board does, k6300-wol and k6300-tcpserver are its
other builds, and k6300-fleet starts many boards at once, each named over
SNMP. The board's MIB module, K6300-MIB, goes where net-snmp finds it.")
# k6300-fleet is a Python program that speaks SNMP with pysnmp.
set(CPACK_DEBIAN_BOARD_PACKAGE_DEPENDS "python3, python3-pysnmp4")
set(CPACK_DEBIAN_BOARD_PACKAGE_RECOMMENDS "snmp")
set(CPACK_DEBIAN_BOARD_PACKAGE_SUGGESTS "snmpd")

# Each package's copyright file and changelog (compressed, as Debian has it).
string(TIMESTAMP K6300_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)  # SOURCE_DATE_EPOCH when set
foreach(pair tool:fyrnpack dialog:fyrnpack-dialog board:k6300-board)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(doc ${CMAKE_BINARY_DIR}/deb-doc/${package})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/changelog.in ${doc}/changelog @ONLY)
  execute_process(COMMAND gzip -9nf ${doc}/changelog)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/copyright ${doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
include(CPack)
