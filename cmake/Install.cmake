# Install and export rules, in one place: the three libraries with versioned SONAMEs and their
# public headers (each library's HEADERS file set, by layer under include/cmicdma/, with its
# generated export header: cmicdma/ZelExport.h, PlatformExport.h or Export.h), the tools that
# were built (cmicdma-ravelog always; cmicdma-catalog, cmicdma-agent and cmicdma-timeline-svg
# with CMICDMA_BUILD_TOOLS), a CMake package (find_package(cmicdma CONFIG) gives cmicdma::zel,
# cmicdma::platform and cmicdma::cmicdma), a version file and a pkg-config file. A header in no
# HEADERS file set is never installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(cmicdma_install_includedir ${CMAKE_INSTALL_INCLUDEDIR}/cmicdma)
set(cmicdma_install_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/cmicdma)

foreach(target zel cmicdma_platform cmicdma)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
endforeach()
set_target_properties(cmicdma_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(zel PROPERTIES EXPORT_NAME zel)
target_include_directories(zel PUBLIC $<INSTALL_INTERFACE:${cmicdma_install_includedir}>)

# An installed tree may be moved (or installed with --prefix elsewhere): each library finds its
# siblings beside itself, each program the libraries in the lib directory next to its own.
file(RELATIVE_PATH cmicdma_bin_to_lib "/root/${CMAKE_INSTALL_BINDIR}" "/root/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(cmicdma_platform cmicdma PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS zel cmicdma_platform cmicdma
  EXPORT cmicdmaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${cmicdma_install_includedir}
  FILE_SET generated_headers DESTINATION ${cmicdma_install_includedir})

# The engine's header under the layout's name as well, the same file a second time: a client
# may include "engine/SandCmicDmaSm.h" or "engine/CmicDmaSm.h".
install(FILES ${PROJECT_SOURCE_DIR}/engine/CmicDmaSm.h
  DESTINATION ${cmicdma_install_includedir}/engine
  RENAME SandCmicDmaSm.h)

# The tools: the Ravelog reader, and with the tools the catalogue tool, the host agent over the
# chip models (its own code and the models linked in statically, so that the installed package
# can be tried at once) and the timeline picture.
foreach(tool cmicdma-ravelog cmicdma-catalog cmicdma-agent cmicdma-timeline-svg cmicdma-chipsim)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${cmicdma_bin_to_lib}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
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
