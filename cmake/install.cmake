# cmake --install: the programs, the manual pages and the examples (example
# configuration, systemd units, an inetd line, a logrotate file).
install(TARGETS uucico uusetup uucheck uucleanup uuxqt rmail uupoll DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS uuqueue uucp uux uustat uuname uulog modemsim linesim DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}
        FILES_MATCHING PATTERN "*.[158]")
install(DIRECTORY ${CMAKE_BINARY_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velkpost/examples)
