# Installing into one folder (default /opt/lumaxo: the programs find every file
# beside themselves) and the Debian packages built from the same rules:
#   cmake --install build                 # programs, default settings
#   (cd build && cpack -G DEB)            # lumaxo_<version>_<arch>.deb (the service)
#                                         # lumaxo-setup_<version>_<arch>.deb (lumaxocfg)
#   scripts/package.sh                    # configure, build and cpack in one go
# The service's package needs neither Qt nor X11, so that a headless server
# installs only it; the setup program comes in a package of its own.
# The package always carries the systemd unit in /lib/systemd/system; a plain
# install leaves the unit to "lumaxod --install" unless LUMAXO_SYSTEMD_UNIT_DIR
# names a folder for it.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/opt/lumaxo" CACHE PATH "Folder of the programs and their files" FORCE)
endif()
set(LUMAXO_SYSTEMD_UNIT_DIR "" CACHE PATH
  "Where cmake --install also puts the systemd unit (empty: nowhere; lumaxod --install writes one)")
set(LUMAXO_PACKAGE_UNIT_DIR /lib/systemd/system)

install(TARGETS lumaxod RUNTIME DESTINATION . COMPONENT service)
if(TARGET lumaxocfg)
  install(TARGETS lumaxocfg RUNTIME DESTINATION . COMPONENT setup)
  install(FILES dist/debian/copyright DESTINATION /usr/share/doc/lumaxo-setup
    COMPONENT setup_system EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_BINARY_DIR}/debian/lumaxocfg.1.gz DESTINATION /usr/share/man/man1
    COMPONENT setup_system EXCLUDE_FROM_ALL)
endif()
install(FILES dist/lumaxo.ini dist/printers.txt DESTINATION . COMPONENT service)

# The unit lumaxod --install would write for the installed program, made with
# every build so that any build folder can be packaged.
set(unit ${CMAKE_BINARY_DIR}/Velkora_PrintServer.service)
add_custom_command(OUTPUT ${unit}
  COMMAND sh -c "'$<TARGET_FILE:lumaxod>' --print-unit '${CMAKE_INSTALL_PREFIX}' > '${unit}'"
  DEPENDS lumaxod VERBATIM)
add_custom_target(lumaxo_unit ALL DEPENDS ${unit})
if(LUMAXO_SYSTEMD_UNIT_DIR)
  install(FILES ${unit} DESTINATION ${LUMAXO_SYSTEMD_UNIT_DIR} COMPONENT service)
endif()

# What only the package installs, outside the program folder: the unit, the
# log rotation and the documentation Debian expects of every package.
set(package_files ${CMAKE_BINARY_DIR}/debian)
configure_file(dist/debian/logrotate.in ${package_files}/logrotate @ONLY)
set(readme_gz ${package_files}/README.md.gz)
add_custom_command(OUTPUT ${readme_gz}
  COMMAND sh -c "gzip -9n -c '${PROJECT_SOURCE_DIR}/README.md' > '${readme_gz}'"
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md VERBATIM)
# The administrator's guide and the settings reference go beside the README.
set(guides_gz)
foreach(guide administrator-guide.md settings-reference.md)
  add_custom_command(OUTPUT ${package_files}/${guide}.gz
    COMMAND sh -c "gzip -9n -c '${PROJECT_SOURCE_DIR}/docs/${guide}' > '${package_files}/${guide}.gz'"
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${guide} VERBATIM)
  list(APPEND guides_gz ${package_files}/${guide}.gz)
endforeach()
# The manual pages, kept beside the README, compressed as Debian's man expects.
set(man_pages)
foreach(page lumaxod.8 lumaxocfg.1)
  add_custom_command(OUTPUT ${package_files}/${page}.gz
    COMMAND sh -c "gzip -9n -c '${PROJECT_SOURCE_DIR}/docs/${page}' > '${package_files}/${page}.gz'"
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page} VERBATIM)
  list(APPEND man_pages ${package_files}/${page}.gz)
endforeach()
add_custom_target(lumaxo_package_files ALL DEPENDS ${readme_gz} ${guides_gz} ${man_pages})
install(FILES ${package_files}/lumaxod.8.gz DESTINATION /usr/share/man/man8
  COMPONENT package_system EXCLUDE_FROM_ALL)
install(FILES ${unit} DESTINATION ${LUMAXO_PACKAGE_UNIT_DIR}
  COMPONENT package_system EXCLUDE_FROM_ALL)
install(FILES ${package_files}/logrotate DESTINATION /etc/logrotate.d RENAME lumaxo
  COMPONENT package_system EXCLUDE_FROM_ALL)
install(FILES ${readme_gz} ${guides_gz} dist/debian/copyright DESTINATION /usr/share/doc/lumaxo
  COMPONENT package_system EXCLUDE_FROM_ALL)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumaxo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Lumaxo maintainers <maintainers@lumaxo.invalid>")
# One package per group: "service" (lumaxo) and "setup" (lumaxo-setup). The
# components only the packages install are named here, so CPack installs them.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL service package_system)
set(CPACK_COMPONENT_SERVICE_GROUP service)
set(CPACK_COMPONENT_PACKAGE_SYSTEM_GROUP service)
if(TARGET lumaxocfg)
  list(APPEND CPACK_COMPONENTS_ALL setup setup_system)
  set(CPACK_COMPONENT_SETUP_GROUP setup)
  set(CPACK_COMPONENT_SETUP_SYSTEM_GROUP setup)
endif()
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME lumaxo)
set(CPACK_DEBIAN_SETUP_PACKAGE_NAME lumaxo-setup)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION
  "DICOM print server: films to CUPS printers, PDF or JPEG files, or a PACS
lumaxod takes DICOM Basic Print Management requests from modalities and viewers and prints each film on a CUPS printer, saves it as a PDF or JPEG file, sends it to a PACS or records it as DICOM Stored Print files, as the printing rule of the called AE title says. lumaxocfg (package lumaxo-setup) edits its settings.")
set(CPACK_DEBIAN_SETUP_DESCRIPTION
  "setup program of the lumaxo DICOM print server
lumaxocfg is a Qt window that edits the printing rules and settings of the print service in package lumaxo and has it read them again, and prints a test image on a CUPS printer.")
# Staged under DESTDIR: the unit's absolute folder must never reach this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_SERVICE_PACKAGE_RECOMMENDS "cups, logrotate")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "lumaxo-setup")
# The setup program writes the settings of this very version's service.
set(CPACK_DEBIAN_SETUP_PACKAGE_DEPENDS "lumaxo (= ${PROJECT_VERSION})")
set(CPACK_STRIP_FILES ON)
set(package_scripts ${CMAKE_BINARY_DIR}/debian)
foreach(script postinst prerm postrm)
  configure_file(dist/debian/${script}.in ${package_scripts}/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
# The operator edits the settings: dpkg keeps the edited ones on upgrade.
file(WRITE ${package_scripts}/conffiles
  "${CMAKE_INSTALL_PREFIX}/lumaxo.ini\n${CMAKE_INSTALL_PREFIX}/printers.txt\n/etc/logrotate.d/lumaxo\n")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
  ${package_scripts}/postinst ${package_scripts}/prerm ${package_scripts}/postrm
  ${package_scripts}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
