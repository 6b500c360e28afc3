# What `cmake --install` puts under the prefix (default /usr/local): the
# application, its Markdown converter (a private helper, so under libexec),
# its entry in the desktop's menu and its icon in the hicolor theme.
include(GNUInstallDirs)

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quorvane-markdown RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quorvane)
install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME quorvane.png)

# The entry names the installed executable by its full path, with the prefix
# in force when installing (`cmake --install --prefix` may differ from the one
# configured); DESTDIR only moves where the file is written.
install(CODE "
  set(QUORVANE_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvane\")
  configure_file(\"${PROJECT_SOURCE_DIR}/assets/desktop/quorvane.desktop.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/quorvane.desktop\"
                 @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/quorvane.desktop\")
")
