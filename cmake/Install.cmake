# cmake --install: the plug-in and the host side by side in the bin folder
# (the host loads libravozeve.so from its own folder, and the plug-in finds
# the codec profiles under the host's folder, in
# bin/Contents/Resources/QTProfiles, installed with the profile tool), the
# host interface's headers under include/ravozeve, a pkg-config file and a
# CMake package config with the imported target ravozeve::ravozeve.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RAVOZEVE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ravozeve)
set(RAVOZEVE_INSTALL_PLUGIN ${CMAKE_INSTALL_BINDIR}/libravozeve.so)
set(RAVOZEVE_INSTALL_PROFILES ${CMAKE_INSTALL_BINDIR}/Contents/Resources/QTProfiles)
set(RAVOZEVE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ravozeve)
set(RAVOZEVE_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS ravozeve LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ravozeve-convert)
  install(TARGETS ravozeve-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

file(GLOB RAVOZEVE_INTERFACE_HEADERS ${CMAKE_SOURCE_DIR}/CodecHeaders/InterfaceBase/*.h)
install(FILES
  ${RAVOZEVE_INTERFACE_HEADERS}
  ${CMAKE_SOURCE_DIR}/QTVInterface/QTMediaFile.h
  ${CMAKE_SOURCE_DIR}/ravozeve/ImageConvert/ImageConvert.h
  DESTINATION ${RAVOZEVE_INSTALL_INCLUDEDIR})

# The pkg-config file finds the prefix from its own place, so an installed
# tree can be moved.
file(RELATIVE_PATH RAVOZEVE_PC_TO_PREFIX /prefix/${RAVOZEVE_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" RAVOZEVE_PC_TO_PREFIX "${RAVOZEVE_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/ravozeve.pc.in ${CMAKE_BINARY_DIR}/ravozeve.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ravozeve.pc DESTINATION ${RAVOZEVE_INSTALL_PKGCONFIGDIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ravozeveConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ravozeveConfig.cmake
  INSTALL_DESTINATION ${RAVOZEVE_INSTALL_CMAKEDIR}
  PATH_VARS RAVOZEVE_INSTALL_INCLUDEDIR RAVOZEVE_INSTALL_PLUGIN RAVOZEVE_INSTALL_PROFILES)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ravozeveConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ravozeveConfig.cmake ${CMAKE_BINARY_DIR}/ravozeveConfigVersion.cmake
  DESTINATION ${RAVOZEVE_INSTALL_CMAKEDIR})
