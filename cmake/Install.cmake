# Install and export rules, in one place: the three libraries with versioned SONAMEs, the public
# headers by layer under include/cmicdma/, a CMake package (find_package(cmicdma CONFIG) gives
# cmicdma::zel, cmicdma::platform and cmicdma::cmicdma), a version file and a pkg-config file.
# libcmicdma.so exports only what its headers mark CMICDMA_EXPORT (chipham/CmicDmaExport.h).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(cmicdma_install_includedir ${CMAKE_INSTALL_INCLUDEDIR}/cmicdma)
set(cmicdma_install_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/cmicdma)

foreach(target zel cmicdma_platform cmicdma)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
endforeach()
# Hidden by default: the generic views, the catalogue tables, the chip-side SIGBUS guard and every
# template instantiated inside the library stay out of its dynamic symbol table.
set_target_properties(cmicdma PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
set_target_properties(cmicdma_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(zel PROPERTIES EXPORT_NAME zel)
target_include_directories(zel PUBLIC $<INSTALL_INTERFACE:${cmicdma_install_includedir}>)

install(TARGETS zel cmicdma_platform cmicdma
  EXPORT cmicdmaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(layer runtime platform chipham engine introspection)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${layer}/
    DESTINATION ${cmicdma_install_includedir}/${layer}
    FILES_MATCHING PATTERN "*.h")
endforeach()

install(EXPORT cmicdmaTargets
  NAMESPACE cmicdma::
  DESTINATION ${cmicdma_install_cmakedir})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/cmicdmaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmicdmaConfig.cmake
  INSTALL_DESTINATION ${cmicdma_install_cmakedir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmicdmaConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmicdmaConfig.cmake ${PROJECT_BINARY_DIR}/cmicdmaConfigVersion.cmake
  DESTINATION ${cmicdma_install_cmakedir})

configure_file(${PROJECT_SOURCE_DIR}/cmake/cmicdma.pc.in ${PROJECT_BINARY_DIR}/cmicdma.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmicdma.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
