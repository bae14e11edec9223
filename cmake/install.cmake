# What `cmake --install` puts where (GNUInstallDirs): emlhost with its
# manual page and bash and zsh completions, the plug-in, the public header,
# a pkg-config file and a CMake package config for hosts that build against
# the header and load the plug-in.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(EMLREADER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/emlreader)

# The header alone, for hosts that load the plug-in at run time.
add_library(emlreader_headers INTERFACE)
target_include_directories(emlreader_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(emlreader_headers PROPERTIES EXPORT_NAME headers)
target_include_directories(emlreader PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS emlreader emlreader_headers EXPORT emlreaderTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/emlreader.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET emlhost)
  install(TARGETS emlhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/emlhost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/emlhost/completions/emlhost.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME emlhost)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/emlhost/completions/_emlhost
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()

install(EXPORT emlreaderTargets NAMESPACE emlreader:: DESTINATION ${EMLREADER_CMAKE_DIR})

# Where the installed plug-in lies, relative to the prefix, for the config
# file and the pkg-config variable.
if(WIN32)
  set(EMLREADER_PLUGIN_RELATIVE "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:emlreader>")
else()
  set(EMLREADER_PLUGIN_RELATIVE "${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:emlreader>")
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/emlreaderConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/emlreaderConfig.cmake.pre
  INSTALL_DESTINATION ${EMLREADER_CMAKE_DIR})
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/emlreaderConfig.cmake
  INPUT ${PROJECT_BINARY_DIR}/packaging/emlreaderConfig.cmake.pre)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/emlreaderConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/emlreaderConfig.cmake
  ${PROJECT_BINARY_DIR}/packaging/emlreaderConfigVersion.cmake
  DESTINATION ${EMLREADER_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so a relocated install
# (cmake --install --prefix) stays right.
file(RELATIVE_PATH EMLREADER_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/cmake/emlreader.pc.in ${PROJECT_BINARY_DIR}/packaging/emlreader.pc.pre @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/emlreader.pc
  INPUT ${PROJECT_BINARY_DIR}/packaging/emlreader.pc.pre)
install(FILES ${PROJECT_BINARY_DIR}/packaging/emlreader.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
