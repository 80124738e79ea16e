# Installs the library libmaxtrait with its public headers, a CMake package
# (find_package(maxtrait) gives maxtrait::maxtrait) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(maxtrait_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/maxtrait)
install(TARGETS maxtrait_api EXPORT maxtraitTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/maxtrait
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT maxtraitTargets NAMESPACE maxtrait:: DESTINATION ${maxtrait_package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/maxtraitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/maxtraitConfig.cmake INSTALL_DESTINATION ${maxtrait_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/maxtraitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/maxtraitConfig.cmake
              ${PROJECT_BINARY_DIR}/maxtraitConfigVersion.cmake
        DESTINATION ${maxtrait_package_dir})

# The prefix as seen from the pkg-config file, so that the package may be
# installed under any prefix (cmake --install --prefix).
file(RELATIVE_PATH maxtrait_pc_up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" maxtrait_pc_up "${maxtrait_pc_up}")
if(MAXTRAIT_SHARED)
  set(maxtrait_pc_libs "-L\${libdir} -lmaxtrait")
  set(maxtrait_pc_private "tbb")
  set(maxtrait_pc_requires "")
else()
  # A static library needs its dependencies at every link.
  set(maxtrait_pc_libs "-L\${libdir} -lmaxtrait -pthread")
  set(maxtrait_pc_private "")
  set(maxtrait_pc_requires "tbb")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/maxtrait.pc.in ${PROJECT_BINARY_DIR}/maxtrait.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/maxtrait.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
