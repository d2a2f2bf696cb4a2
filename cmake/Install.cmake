# Install rules (cmake --install): the library, its public header, the
# command-line host, a CMake package (find_package(pyrtessel CONFIG) gives
# the imported target pyrtessel::pyrtessel) and pyrtessel.pc for pkg-config.
# The installed tree can be moved anywhere: the package, the .pc file and the
# host find the rest relative to where they lie.
#
# Components: "library" (library, header, package files, README) and "tool"
# (pyrtessel-host).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PYRTESSEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/pyrtessel CACHE STRING
  "Folder of the installed CMake package, relative to the prefix")
set(PYRTESSEL_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig CACHE STRING
  "Folder of the installed pyrtessel.pc, relative to the prefix")
foreach(folder CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR
               PYRTESSEL_INSTALL_CMAKEDIR PYRTESSEL_INSTALL_PKGCONFIGDIR)
  if(IS_ABSOLUTE "${${folder}}")
    message(FATAL_ERROR "${folder} is '${${folder}}': the install folders are relative to the "
                        "prefix, so that the installed tree can be moved")
  endif()
endforeach()

# pyrtessel.dll and pyrtessel-host.exe go to bin/ side by side, the import
# library pyrtessel.lib to lib/; libpyrtessel.so goes to lib/.
install(TARGETS pyrtessel EXPORT pyrtesselTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/pyrtessel/pyrtessel.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pyrtessel COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT library)

# The host loads libpyrtessel.so by name; the run path makes the dynamic
# loader look in the installed lib/ folder, wherever the tree now lies.
if(NOT WIN32)
  file(RELATIVE_PATH _host_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(pyrtessel-host PROPERTIES INSTALL_RPATH "$ORIGIN/${_host_to_lib}")
endif()
install(TARGETS pyrtessel-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)

install(EXPORT pyrtesselTargets NAMESPACE pyrtessel:: FILE pyrtesselTargets.cmake
  DESTINATION ${PYRTESSEL_INSTALL_CMAKEDIR} COMPONENT library)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pyrtesselConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/pyrtesselConfig.cmake
  INSTALL_DESTINATION ${PYRTESSEL_INSTALL_CMAKEDIR} NO_SET_AND_CHECK_MACRO
  NO_CHECK_REQUIRED_COMPONENTS_MACRO)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/pyrtesselConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/pyrtesselConfig.cmake
              ${PROJECT_BINARY_DIR}/package/pyrtesselConfigVersion.cmake
  DESTINATION ${PYRTESSEL_INSTALL_CMAKEDIR} COMPONENT library)

# pyrtessel.pc names its prefix relative to its own folder (${pcfiledir}).
file(RELATIVE_PATH PYRTESSEL_PC_TO_PREFIX /prefix/${PYRTESSEL_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" PYRTESSEL_PC_TO_PREFIX "${PYRTESSEL_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/pyrtessel.pc.in ${PROJECT_BINARY_DIR}/package/pyrtessel.pc
  @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/pyrtessel.pc
  DESTINATION ${PYRTESSEL_INSTALL_PKGCONFIGDIR} COMPONENT library)
