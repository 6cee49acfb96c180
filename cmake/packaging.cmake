# What an installation holds besides the programs (their install() lines are
# beside the targets), the manual pages, the HTML pages (html_docs.cmake), and
# the Debian package (CPack's DEB generator). On Windows the same rules fill the archive that
# scripts/package.sh zips.
set(vq5320_packaging ${PROJECT_SOURCE_DIR}/packaging)

if(WIN32)
  # The programs at the archive's top: the user puts the vendor's D2XX DLL
  # beside them.
  set(CMAKE_INSTALL_BINDIR .)
endif()
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/html_docs.cmake)

if(NOT WIN32)
  option(VQ5320_MAN_PAGES "Make the programs' manual pages from their --help with help2man" ON)
endif()
if(VQ5320_MAN_PAGES)
  find_program(VQ5320_HELP2MAN help2man)
  if(NOT VQ5320_HELP2MAN)
    message(FATAL_ERROR "The manual pages need help2man (scripts/install-deps.sh installs it); "
                        "-DVQ5320_MAN_PAGES=OFF builds without them.")
  endif()
endif()

# vq5320_man_page(TARGET NAME "what it is" [SUBCOMMANDS name...]): section 1
# manual page of a program from its own --help and --version, one section
# more per subcommand from "PROGRAM SUBCOMMAND --help"; installed with it.
function(vq5320_man_page target)
  cmake_parse_arguments(PARSE_ARGV 1 page "" "NAME" "SUBCOMMANDS")
  if(NOT VQ5320_MAN_PAGES)
    return()
  endif()
  set(output ${PROJECT_BINARY_DIR}/man/${target}.1.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D "NAME=${page_NAME}"
      -D "SUBCOMMANDS=${page_SUBCOMMANDS}" -D HELP2MAN=${VQ5320_HELP2MAN}
      -D OUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    COMMENT "Manual page of ${target} from its --help"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

if(WIN32)
  # The licence texts of what the programs carry, as the Debian packages that
  # bring it state them: the MinGW-w64 run-time and winpthreads; GCC's
  # libstdc++ and libgcc (GPL-3 with the runtime library exception, and the
  # GPL-3 text it refers to); CLI11 (both programs) and Asio (the SCPI server).
  set(licences
    mingw-w64-common/copyright mingw-w64.txt
    gcc-mingw-w64-base/copyright gcc-runtime.txt
    ../common-licenses/GPL-3 GPL-3.txt
    libcli11-dev/copyright cli11.txt
    libasio-dev/copyright asio.txt)
  while(licences)
    list(POP_FRONT licences file name)
    install(FILES /usr/share/doc/${file} DESTINATION licenses RENAME ${name})
  endwhile()
  if(NOT VQ5320_HTML_DOCS)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  endif()
  return()
endif()

# The package's own changelog gives its version (which must be the project's)
# and its maintainer.
set(changelog ${vq5320_packaging}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} entry LIMIT_COUNT 1)
file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT entry MATCHES "^vq5320 \\(${PROJECT_VERSION}\\) " OR NOT trailer MATCHES "^ -- (.+>)  ")
  message(FATAL_ERROR "${changelog}: its first entry must be version ${PROJECT_VERSION}, with its maintainer")
endif()
set(CPACK_PACKAGE_CONTACT ${CMAKE_MATCH_1})
# Compressed as Debian wants: best compression, no name or time stamp.
execute_process(COMMAND gzip -9n -c ${changelog} OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND_ERROR_IS_FATAL ANY)

install(FILES ${vq5320_packaging}/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Beside the system's rules whatever the prefix: udev reads /usr/lib and
# /usr/local/lib.
install(FILES ${vq5320_packaging}/70-vq5320.rules DESTINATION lib/udev/rules.d)
# The SCPI server from boot (installed disabled), its system user, and the
# maintainer scripts that make the user and tell systemd.
install(FILES ${vq5320_packaging}/vq5320-scpi.service DESTINATION lib/systemd/system)
install(FILES ${vq5320_packaging}/vq5320.sysusers DESTINATION lib/sysusers.d RENAME vq5320.conf)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${vq5320_packaging}/debian/postinst ${vq5320_packaging}/debian/prerm ${vq5320_packaging}/debian/postrm)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vq5320)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control program for the VQ5320 RF synthesizer board")
set(CPACK_PACKAGE_DESCRIPTION
  "The Quellmar VQ5320 is a two-channel RF clock synthesizer board (25 MHz to
6.0 GHz) attached over USB. This package sets its channels' frequencies,
reference and output power from a window (vq5320_gui, in the desktop's menu),
from the command line with sweeps, lists and frequency plans (vq5320_cli), or
as an SCPI instrument over TCP for lab automation (vq5320_scpi).

A udev rule lets the user logged in at the machine open VQ5320 boards, and
only them; it also gives them to the group of the system user vq5320, as
which the SCPI server's systemd unit (installed disabled) serves a board
from boot. FTDI's own D2XX library is not needed: the programs use libftdi.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
