# Installation: each copy of the program beside its own libibfs32.so in a
# private folder, as the program loads the library from its own folder
# (through a symbolic link too: it finds that folder from /proc/self/exe),
# and links to the two in bin; the tools, the manual pages and the
# documentation. The Debian package is made from these rules by CPack.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Not lib/<multiarch>: the folders hold a program and its private library,
# not libraries for other programs to link.
set(SENSORTEST_PRIVATE_DIR lib/sensortest)
set(SENSORTEST_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/sensortest)

install(TARGETS sensortest RUNTIME DESTINATION ${SENSORTEST_PRIVATE_DIR}/serial)
install(TARGETS ibfs32_serial LIBRARY DESTINATION ${SENSORTEST_PRIVATE_DIR}/serial)
install(TARGETS sensortest RUNTIME DESTINATION ${SENSORTEST_PRIVATE_DIR}/sim)
install(TARGETS ibfs32 LIBRARY DESTINATION ${SENSORTEST_PRIVATE_DIR}/sim)
install(TARGETS onewire-emulator sensortest-log sensortest-lab RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# bin/sensortest and bin/sensortest-sim: relative links, so that the
# installed tree can be moved (and staged by CPack under DESTDIR).
foreach(link_and_target "sensortest;serial" "sensortest-sim;sim")
  list(GET link_and_target 0 link)
  list(GET link_and_target 1 folder)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${link}\")
    message(STATUS \"Installing: \${link} -> ../${SENSORTEST_PRIVATE_DIR}/${folder}/sensortest\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"../${SENSORTEST_PRIVATE_DIR}/${folder}/sensortest\" \"\${link}\" SYMBOLIC)
  ")
endforeach()

# Manual pages and the package's change log, compressed as Debian wants
# them: gzip -9, with no name or time stamp inside.
set(SENSORTEST_GZIPPED)
function(add_gzipped source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${output} -P ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake
    COMMENT "Compressing ${output}")
  set(SENSORTEST_GZIPPED ${SENSORTEST_GZIPPED} ${output} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
set(man_pages sensortest sensortest-sim onewire-emulator sensortest-log sensortest-lab)
foreach(page ${man_pages})
  add_gzipped(${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# A version with no Debian revision is a native package: its change log is
# changelog.gz. Its date is the build's, or SOURCE_DATE_EPOCH's.
string(TIMESTAMP SENSORTEST_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(SENSORTEST_MAINTAINER "sensortest maintainers <maintainers@users.noreply.c-seed-3cadeb15.example>"
    CACHE STRING "The Debian package's maintainer, as Name <address>")
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_gzipped(${CMAKE_BINARY_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(compressed_docs ALL DEPENDS ${SENSORTEST_GZIPPED})

# The README for installed users, in place of the developers' one, and the
# pages the manual pages send their readers to: every key of a network
# description and of the emulator's serial side.
install(FILES packaging/README.md docs/swinging-sensor.toml docs/limits-example.toml packaging/copyright
        docs/simulated-network.md docs/emulator.md docs/serial-link.md
        ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${SENSORTEST_DOC_DIR})

# The bench service: the template unit sensortest@.service, its runner in
# the private folder, its system user (made by systemd-sysusers, or by the
# package's postinst), and examples of a bench's configuration and of a
# udev rule that gives a USB adapter a stable name.
install(PROGRAMS packaging/systemd/sensortest-bench DESTINATION ${SENSORTEST_PRIVATE_DIR})
install(FILES packaging/systemd/sysusers.conf DESTINATION lib/sysusers.d RENAME sensortest.conf)
install(FILES packaging/systemd/bench.conf packaging/systemd/lab.conf packaging/udev/70-onewire.rules
        DESTINATION ${SENSORTEST_DOC_DIR}/examples)
# The unit names the runner and the README by the prefix they are installed
# under, known only at install time (CPack installs under a prefix of its
# own); it is made in a folder of that prefix's own, as two installs may run
# at once.
install(CODE "
  string(MD5 key \"\${CMAKE_INSTALL_PREFIX}\")
  set(unit \"${CMAKE_BINARY_DIR}/packaging/unit-\${key}/sensortest@.service\")
  file(READ \"${CMAKE_SOURCE_DIR}/packaging/systemd/sensortest@.service.in\" text)
  string(REPLACE \"@BENCH_SCRIPT@\" \"\${CMAKE_INSTALL_PREFIX}/${SENSORTEST_PRIVATE_DIR}/sensortest-bench\" text \"\${text}\")
  string(REPLACE \"@DOC_DIR@\" \"\${CMAKE_INSTALL_PREFIX}/${SENSORTEST_DOC_DIR}\" text \"\${text}\")
  file(WRITE \"\${unit}\" \"\${text}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE FILES \"\${unit}\")
  # The lab's collector, sensortest-lab.service, the same way.
  set(unit \"${CMAKE_BINARY_DIR}/packaging/unit-\${key}/sensortest-lab.service\")
  file(READ \"${CMAKE_SOURCE_DIR}/packaging/systemd/sensortest-lab.service.in\" text)
  string(REPLACE \"@LAB_PROGRAM@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/sensortest-lab\" text \"\${text}\")
  string(REPLACE \"@DOC_DIR@\" \"\${CMAKE_INSTALL_PREFIX}/${SENSORTEST_DOC_DIR}\" text \"\${text}\")
  file(WRITE \"\${unit}\" \"\${text}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE FILES \"\${unit}\")
")

# The Debian package: sensortest_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sensortest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SENSORTEST_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tests a pressure and temperature sensor on a 1-Wire network")
# The long description: the summary above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "sensortest looks for a serial 1-Wire adapter on COM1 to COM20, lists the
devices of its network, reports the first pressure and temperature sensor
with its calibration and then logs it once a minute.
.
The package holds sensortest with its serial adapter driver,
sensortest-sim with a simulated network to try it without hardware,
onewire-emulator, which plays the serial adapter on pseudo-terminals, and
sensortest-log, which turns a saved log into a table and a picture, and
sensortest-lab, which gathers every bench's messages from an MQTT broker
into a database.
.
The service sensortest@NAME runs a bench unattended, as configured in
/etc/sensortest/NAME.conf, its output in /var/lib/sensortest/NAME; the
service sensortest-lab runs the lab's collector.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SENSORTEST_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binaries link, libmosquitto1 for sensortest-log among
# them (the TOML parser is compiled in: it is a header-only library, and no
# binary links a shared library of it).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The service's user made on installation; its benches stopped on removal.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
include(CPack)
