# What `cmake --install` puts in place and what `cpack` packs from it.
include(GNUInstallDirs)

# Only the host-flavour program is shipped; the other flavours of the host
# build exist for the tests.
install(TARGETS torvanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/man/torvanel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
