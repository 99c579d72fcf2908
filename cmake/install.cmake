# What `cmake --install` puts in place: the header, the library with its SONAME, the two
# programs, a pkg-config file and a CMake package giving the imported target vqd4k18::vqd4k18.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VQD4K18_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vqd4k18)

install(TARGETS vqd4k18 EXPORT vqd4k18Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/vqd4k18.h include/vqd4k18_ext.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vqd4k18-cli vqd4k18-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT vqd4k18Targets NAMESPACE vqd4k18:: DESTINATION ${VQD4K18_CMAKE_DIR})
configure_package_config_file(cmake/vqd4k18Config.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/vqd4k18Config.cmake
  INSTALL_DESTINATION ${VQD4K18_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vqd4k18ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vqd4k18Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/vqd4k18ConfigVersion.cmake
  DESTINATION ${VQD4K18_CMAKE_DIR})

# The pkg-config file finds the prefix from where it lies, so an install under any prefix
# (cmake --install --prefix) describes itself.
file(RELATIVE_PATH VQD4K18_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VQD4K18_PC_TO_PREFIX "${VQD4K18_PC_TO_PREFIX}")
configure_file(cmake/vqd4k18.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vqd4k18.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vqd4k18.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
