# Where an install puts each kind of file (GNUInstallDirs), and what the
# programs are told of it: the folder of their shared files as seen from the
# folder of the programs, so that an install into any prefix finds its own
# files. A build folder holds the same files in share/ziqtalk beside the
# programs. Included before the libraries, which read the generated headers.
set(CMAKE_INSTALL_DOCDIR share/doc/ziqtalk CACHE PATH "QX_ZIQ.DOC, the sample door files")
include(GNUInstallDirs)
set(ZIQ_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/ziqtalk)
file(RELATIVE_PATH ZIQ_DATA_FROM_PROGRAMS ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/ziqtalk)
set(ZIQ_STAGE_DIR ${CMAKE_BINARY_DIR}/share/ziqtalk)
set(ZIQ_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/install_layout.h.in ${ZIQ_GENERATED_DIR}/install_layout.h
               @ONLY)

# The version the programs report: the project's, and in a git checkout what
# `git describe` says of it, found again at every build.
add_custom_target(ziq_version
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DVERSION=${PROJECT_VERSION} -DOUTPUT=${ZIQ_GENERATED_DIR}/build_version.h
          -P ${CMAKE_CURRENT_LIST_DIR}/version.cmake
  BYPRODUCTS ${ZIQ_GENERATED_DIR}/build_version.h
  COMMENT "Version of this build")
