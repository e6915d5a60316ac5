# Where an installed node keeps its files; uusetup writes its tree there by
# default and the example units and files name these paths.
include(GNUInstallDirs)
get_filename_component(VELK_CONF_DIR "${VELK_CONFIG_FILE}" DIRECTORY)
get_filename_component(VELK_CONFIG_NAME "${VELK_CONFIG_FILE}" NAME)
set(VELK_SPOOL_DIR "/var/spool/velkpost" CACHE PATH "Spool directory of an installed node")
set(VELK_PUB_DIR "/var/spool/uucppublic" CACHE PATH "Public directory of an installed node")
set(VELK_SPOOL_OWNER "uucp" CACHE STRING "Account that owns the spool and runs uucico")
# Absolute install directories for the texts that name the programs.
set(VELK_SBINDIR "${CMAKE_INSTALL_FULL_SBINDIR}")
set(VELK_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}")
set(VELK_EXAMPLEDIR "${CMAKE_INSTALL_FULL_DATADIR}/velkpost/examples")
