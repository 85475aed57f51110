# Installed layout and Debian packages.
#
#   qiv-station        /usr/bin/qiv-station, /usr/bin/qiv-chromium (found beside the program),
#                      /usr/lib/qiv-station/qiv-station-windows.so (the windows, loaded when shown),
#                      /usr/lib/qiv-station/qiv-station-workdir (prepares a working directory),
#                      /usr/share/qiv-station/{public/resourse, Config.ini.example, schema.sql, seed.sql},
#                      the systemd unit qiv-station@.service and a desktop entry
#   qiv-station-tools  /usr/bin/qiv-conference-server, /usr/bin/qiv-door-sim and the demo meeting
#                      under /usr/share/qiv-station-tools/demo
#
# (paths under /usr for the packages; `cmake --install <build>` installs both
# under CMAKE_INSTALL_PREFIX, /usr/local unless set). `cpack -G DEB`
# (scripts/package) makes one .deb each.
include(GNUInstallDirs)

set(QIV_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/qiv-station)
set(QIV_TOOLS_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/qiv-station-tools)
set(QIV_PUBLIC_DIR ${PROJECT_SOURCE_DIR}/public)

# --- the station
install(TARGETS qiv-station RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT station)
install(TARGETS qiv-station-windows LIBRARY DESTINATION lib/qiv-station COMPONENT station)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/qiv-chromium DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT station)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/qiv-station-workdir DESTINATION lib/qiv-station COMPONENT station)
install(FILES ${PROJECT_SOURCE_DIR}/Config.ini.example
              ${PROJECT_SOURCE_DIR}/tools/conference-server/schema.sql
              ${PROJECT_SOURCE_DIR}/tools/conference-server/seed.sql
        DESTINATION ${QIV_SHARE_DIR} COMPONENT station)
# The page's libraries and fonts come from scripts/setup-public; a package without them draws no big screen.
install(CODE "
  if(NOT EXISTS \"${QIV_PUBLIC_DIR}/resourse/fabric_3_6_2.js\")
    message(FATAL_ERROR \"${QIV_PUBLIC_DIR}/resourse is not filled: run scripts/setup-public first\")
  endif()" COMPONENT station)
install(DIRECTORY ${QIV_PUBLIC_DIR}/resourse DESTINATION ${QIV_SHARE_DIR}/public COMPONENT station)
# The unit and the desktop entry name the installed programs, so they are
# written at install time, for the prefix of that install (/usr in a package).
function(qiv_install_configured template destination)
  get_filename_component(name ${template} NAME_WLE)
  set(out ${PROJECT_BINARY_DIR}/packaging/${name})
  install(CODE "
    set(QIV_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/${template}\" \"${out}\" @ONLY)
    file(INSTALL \"${out}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\")" COMPONENT station)
endfunction()
qiv_install_configured(qiv-station@.service.in lib/systemd/system)
qiv_install_configured(qiv-station.desktop.in ${CMAKE_INSTALL_DATADIR}/applications)

# --- the tools
install(TARGETS qiv-conference-server qiv-door-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/demo/conference DESTINATION ${QIV_TOOLS_SHARE_DIR}/demo COMPONENT tools)

# --- Debian packages
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qiv-station)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QIV station maintainers <station@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)  # the install code above then sees /usr as its prefix
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL station tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Library dependencies are read off the binaries (dpkg-shlibdeps); the programs started by name are listed here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_STATION_PACKAGE_NAME qiv-station)
set(CPACK_DEBIAN_STATION_PACKAGE_DEPENDS "chromium | chromium-browser, passwd")
set(CPACK_DEBIAN_STATION_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_STATION_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_STATION_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_STATION_DESCRIPTION
    "QIV conference check-in station\n The station of a check-in gate: card door on a serial line, gate link, operator windows and the big-screen web page.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qiv-station-tools)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "QIV check-in station tools\n The reference conference server with a demo meeting, and a virtual card door on a pseudo-terminal.")
include(CPack)
