# Install and export rules, in one place: the three libraries with versioned SONAMEs, the tools
# (cmicdma-catalog, cmicdma-ravelog, cmicdma-agent, cmicdma-timeline-svg), the public headers by layer under
# include/cmicdma/, a CMake package (find_package(cmicdma CONFIG) gives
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

# An installed tree may be moved (or installed with --prefix elsewhere): each library finds its
# siblings beside itself, each program the libraries in the lib directory next to its own.
file(RELATIVE_PATH cmicdma_bin_to_lib "/root/${CMAKE_INSTALL_BINDIR}" "/root/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(cmicdma_platform cmicdma PROPERTIES INSTALL_RPATH "$ORIGIN")
set(CMAKE_INSTALL_RPATH "$ORIGIN/${cmicdma_bin_to_lib}")

install(TARGETS zel cmicdma_platform cmicdma
  EXPORT cmicdmaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The catalogue tool; the Ravelog reader installs itself (tools/ravelog) and picks up
# CMAKE_INSTALL_RPATH above.
set_target_properties(cmicdma-catalog PROPERTIES INSTALL_RPATH "$ORIGIN/${cmicdma_bin_to_lib}")
install(TARGETS cmicdma-catalog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The host agent over the chip models (its own code and the models are linked in statically; it
# finds the three libraries beside the others'), so that the installed package can be tried.
set_target_properties(cmicdma-agent cmicdma-timeline-svg PROPERTIES
  INSTALL_RPATH "$ORIGIN/${cmicdma_bin_to_lib}")
install(TARGETS cmicdma-agent cmicdma-timeline-svg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every header of the library's layers, less the chip-side SIGBUS guard, which is internal to
# libcmicdma.so (not exported), and the catalogue tool's folder.
foreach(layer runtime platform chipham engine introspection)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${layer}/
    DESTINATION ${cmicdma_install_includedir}/${layer}
    FILES_MATCHING PATTERN "*.h"
    PATTERN "ChipSigbusGuard.h" EXCLUDE
    PATTERN "tool" EXCLUDE)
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

# The pkg-config file finds the prefix from its own place (${pcfiledir}), so that a tree installed
# with `cmake --install --prefix` elsewhere than the configured prefix still describes itself.
# Its flags are those the imported targets carry: C++20 and the reference-count choice, which
# changes the layout of every counted object.
set(cmicdma_pc_libdir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${cmicdma_pc_libdir}")
  set(cmicdma_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH cmicdma_pc_up "/root/${cmicdma_pc_libdir}" "/root")
  string(REGEX REPLACE "/$" "" cmicdma_pc_up "${cmicdma_pc_up}")
  set(cmicdma_pc_prefix "\${pcfiledir}/${cmicdma_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(cmicdma_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(cmicdma_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(cmicdma_pc_defines "")
if(CMICDMA_THREAD_SAFE_PTR)
  set(cmicdma_pc_defines " -DZEL_THREAD_SAFE_PTR")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/cmicdma.pc.in ${PROJECT_BINARY_DIR}/cmicdma.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmicdma.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
