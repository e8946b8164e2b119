# SPDX-License-Identifier: GPL-2.0-or-later
# Installation: the library with its header, pkg-config file and CMake
# package, the kel tool with its manual page, the demo, the deck panel with
# its manual page, the documentation.
include(CMakePackageConfigHelpers)

install(TARGETS kel_dll EXPORT kelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(KEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kel)
install(EXPORT kelTargets NAMESPACE kel:: DESTINATION ${KEL_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kelConfig.cmake INSTALL_DESTINATION ${KEL_CMAKE_DIR})
# The interface is fixed; within one major version it only grows.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelConfig.cmake ${PROJECT_BINARY_DIR}/kelConfigVersion.cmake
  DESTINATION ${KEL_CMAKE_DIR} COMPONENT development)

file(RELATIVE_PATH KEL_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${CMAKE_CURRENT_LIST_DIR}/kel.pc.in ${PROJECT_BINARY_DIR}/kel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kel.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The manual pages, in the build tree as man lays them out, so that they
# read there too: man -M build/man kel (or man build/man/man1/kel.1).
configure_file(${PROJECT_SOURCE_DIR}/docs/man/kel.1.in ${PROJECT_BINARY_DIR}/man/man1/kel.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/man/man1/kel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
if(TARGET kel_panel)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/kel_panel.1.in ${PROJECT_BINARY_DIR}/man/man1/kel_panel.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/man1/kel_panel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT panel)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT doc
  PATTERN man EXCLUDE)

# The Python package, where the interpreter looks for packages of the
# prefix given at install time (install_python.cmake).
install(CODE "
  set(KEL_PYTHON3 [[${KEL_PYTHON3}]])
  set(KEL_PYTHON_SITE [[${CMAKE_CURRENT_LIST_DIR}/python_site.py]])
  set(KEL_PYTHON_PACKAGE [[${PROJECT_SOURCE_DIR}/python/kel]])
  set(KEL_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
  set(KEL_LIBRARY_FILE [[libkel_dll.so.${PROJECT_VERSION_MAJOR}]])" COMPONENT python)
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_python.cmake COMPONENT python)
