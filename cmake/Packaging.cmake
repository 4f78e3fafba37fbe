# What the packages hold, and how they are made (scripts/package.sh drives it):
# install rules for the host, the simulated password manager and the bundled
# extension; the browsers' manifests; CPack's Debian packages on Linux. The
# Windows installers are made by wixl from packaging/windows/*.wxs with the
# manifest generated here.

# "install" builds only what it installs, not every benchmark and test tool.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(NX_HOST_NAME com.orvane_password_manager)
# The bundled extension's id, fixed by the key in extension/manifest.json
# (tests/packages checks the two agree).
set(NX_BUNDLED_EXTENSION_ID anhamjijjbpbgknefhphdoeghepkjkbn)
set(NX_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(NX_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

# Writes a manifest naming the executable at `executable`, byte for byte as
# "nxNMHost -install" writes it: three-space indentation, CRLF line ends, no
# final line end; `member` ("allowed_origins" or "allowed_extensions") lists
# the remaining arguments.
function(nx_write_manifest output executable member)
  string(REPLACE "\\" "\\\\" escaped "${executable}")
  string(REPLACE "\"" "\\\"" escaped "${escaped}")
  # Appended line by line: a CMake list would not split inside the brackets.
  set(n "\r\n")
  set(text "{${n}")
  string(APPEND text "   \"name\": \"${NX_HOST_NAME}\",${n}")
  string(APPEND text "   \"description\": \"Orvane Password Manager Autofill Engine NMH\",${n}")
  string(APPEND text "   \"path\": \"${escaped}\",${n}")
  string(APPEND text "   \"type\": \"stdio\",${n}")
  string(APPEND text "   \"${member}\": [")
  set(separator "")
  foreach(entry IN LISTS ARGN)
    string(APPEND text "${separator}${n}      \"${entry}\"")
    set(separator ",")
  endforeach()
  string(APPEND text "${n}   ]${n}")
  string(APPEND text "}")
  file(WRITE ${output} "${text}")
endfunction()

# The Chromium family's manifest: the product's extension and the bundled one.
function(nx_write_host_manifest output executable)
  nx_write_manifest(${output} ${executable} allowed_origins
                    "chrome-extension://hgkdpmoeabfcjlnihgkdpmoeabfcjlni/"
                    "chrome-extension://${NX_BUNDLED_EXTENSION_ID}/")
endfunction()

# Firefox's manifest: the extension's Firefox build, by its add-on id
# (NX_FIREFOX_EXTENSION_ID, cmake/FirefoxExtension.cmake); Firefox refuses a
# manifest that names Chromium's origins.
function(nx_write_firefox_manifest output executable)
  nx_write_manifest(${output} ${executable} allowed_extensions "${NX_FIREFOX_EXTENSION_ID}")
endfunction()

if(WIN32)
  # Beside the executable, naming it by its file name as -install does: the
  # browser resolves it against the manifest's folder, wherever the
  # installer put both (a per-user folder is known only at installation).
  nx_write_host_manifest(${NX_PACKAGING_OUT}/nxNMHost.json nxNMHost.exe)
  nx_write_firefox_manifest(${NX_PACKAGING_OUT}/nxNMHost.firefox.json nxNMHost.exe)
  return()
endif()

# The rules describe the Debian packages, whose files go below /usr: the
# manifests name the host there, and the links in /etc point there. A plain
# "cmake --install" puts them there too, unless told otherwise.
set(NX_PACKAGE_PREFIX /usr)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${NX_PACKAGE_PREFIX} CACHE PATH "Where to install" FORCE)
endif()
include(GNUInstallDirs)
set(NX_SHARE_DIR ${CMAKE_INSTALL_DATAROOTDIR}/nxnmhost)
set(NX_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc)

# A program, installed stripped as Debian strips them (without the compiler's
# notes either).
find_program(NX_STRIP NAMES strip REQUIRED)
function(nx_install_program target component)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  install(CODE "execute_process(COMMAND ${NX_STRIP} --remove-section=.comment --remove-section=.note
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${target}\"
                  COMMAND_ERROR_IS_FATAL ANY)"
          COMPONENT ${component})
endfunction()

# --- nxnmhost: the host, its manual, the extension, the system manifests ----------
nx_install_program(nxNMHost host)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/extension/ DESTINATION ${NX_SHARE_DIR}/extension
        COMPONENT host)
# The extension's Firefox build, zipped (the target firefox-extension makes
# it): Firefox loads it as a temporary add-on, or installs it where unsigned
# add-ons are allowed.
install(FILES ${CMAKE_BINARY_DIR}/nxnmhost-firefox.xpi DESTINATION ${NX_SHARE_DIR}
        COMPONENT host)
# The manifests live under /usr/share, and each browser's system folder holds
# a link to its family's: a link is no conffile, so removing the package
# (without purging it) takes every manifest in /etc with the program it names.
set(NX_SHARED_MANIFEST ${NX_PACKAGE_PREFIX}/${NX_SHARE_DIR}/native-messaging-hosts/${NX_HOST_NAME}.json)
nx_write_host_manifest(${NX_PACKAGING_OUT}/${NX_HOST_NAME}.json
                       ${NX_PACKAGE_PREFIX}/${CMAKE_INSTALL_BINDIR}/nxNMHost)
install(FILES ${NX_PACKAGING_OUT}/${NX_HOST_NAME}.json
        DESTINATION ${NX_SHARE_DIR}/native-messaging-hosts COMPONENT host)
set(NX_SHARED_FIREFOX_MANIFEST
    ${NX_PACKAGE_PREFIX}/${NX_SHARE_DIR}/native-messaging-hosts/firefox/${NX_HOST_NAME}.json)
file(MAKE_DIRECTORY ${NX_PACKAGING_OUT}/firefox)
nx_write_firefox_manifest(${NX_PACKAGING_OUT}/firefox/${NX_HOST_NAME}.json
                          ${NX_PACKAGE_PREFIX}/${CMAKE_INSTALL_BINDIR}/nxNMHost)
install(FILES ${NX_PACKAGING_OUT}/firefox/${NX_HOST_NAME}.json
        DESTINATION ${NX_SHARE_DIR}/native-messaging-hosts/firefox COMPONENT host)
# The system folders "nxNMHost -install" writes to as root
# (src/platform/posix/NativeMessagingDirectories.cpp), each with the folder
# above which the maintainer scripts need not look and the manifest its link
# names; tests/packages compares. A link within /usr is relative, as Debian
# wants it.
set(NX_SYSTEM_MANIFEST_DIRS
    "/etc/opt/chrome/native-messaging-hosts|/etc|${NX_SHARED_MANIFEST}"
    "/etc/chromium/native-messaging-hosts|/etc|${NX_SHARED_MANIFEST}"
    "/etc/opt/brave/native-messaging-hosts|/etc|${NX_SHARED_MANIFEST}"
    "/etc/opt/vivaldi/native-messaging-hosts|/etc|${NX_SHARED_MANIFEST}"
    "/etc/opt/edge/native-messaging-hosts|/etc|${NX_SHARED_MANIFEST}"
    "/usr/lib/mozilla/native-messaging-hosts|/usr/lib|../../../${NX_SHARE_DIR}/native-messaging-hosts/firefox/${NX_HOST_NAME}.json"
)
set(NX_MANIFEST_FOLDERS "")
foreach(entry IN LISTS NX_SYSTEM_MANIFEST_DIRS)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 directory)
  list(GET entry 1 base)
  list(GET entry 2 target)
  string(REPLACE "/" "_" link_name "${directory}")
  set(link ${NX_PACKAGING_OUT}/links/${link_name}/${NX_HOST_NAME}.json)
  file(MAKE_DIRECTORY ${NX_PACKAGING_OUT}/links/${link_name})
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${directory} COMPONENT host)
  # Every folder the links need below their base, for the maintainer scripts.
  set(folder ${directory})
  while(NOT folder STREQUAL base)
    list(APPEND NX_MANIFEST_FOLDERS ${folder})
    get_filename_component(folder ${folder} DIRECTORY)
  endwhile()
endforeach()
# Parents before their children.
list(REMOVE_DUPLICATES NX_MANIFEST_FOLDERS)
list(SORT NX_MANIFEST_FOLDERS)
list(JOIN NX_MANIFEST_FOLDERS " " NX_MANIFEST_FOLDERS)
configure_file(${NX_PACKAGING_DIR}/debian/nxnmhost.preinst.in ${NX_PACKAGING_OUT}/control/preinst
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY ${NX_PACKAGING_DIR}/debian/nxnmhost.postrm DESTINATION ${NX_PACKAGING_OUT}/control)
file(RENAME ${NX_PACKAGING_OUT}/control/nxnmhost.postrm ${NX_PACKAGING_OUT}/control/postrm)
file(CHMOD ${NX_PACKAGING_OUT}/control/postrm PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${NX_PACKAGING_DIR}/debian/nxnmhost.postrm)

# Manual pages, copyright, changelogs (gzip -9n, as Debian wants them) and the
# lintian overrides, for each package.
find_program(NX_GZIP gzip REQUIRED)
function(nx_package_documents component package)
  set(doc ${NX_PACKAGING_OUT}/${package})
  file(MAKE_DIRECTORY ${doc})
  foreach(page IN LISTS ARGN)
    get_filename_component(name ${page} NAME)
    execute_process(COMMAND ${NX_GZIP} -9n -c ${NX_PACKAGING_DIR}/debian/${page}
                    OUTPUT_FILE ${doc}/${name}.gz COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${doc}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${component})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${NX_PACKAGING_DIR}/debian/${page})
  endforeach()
  execute_process(COMMAND ${NX_GZIP} -9n -c ${NX_PACKAGING_DIR}/debian/${package}.changelog
                  OUTPUT_FILE ${doc}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${NX_PACKAGING_DIR}/debian/${package}.changelog)
  install(FILES ${doc}/changelog.gz ${NX_PACKAGING_DIR}/debian/copyright
          DESTINATION ${NX_DOC_DIR}/${package} COMPONENT ${component})
  if(EXISTS ${NX_PACKAGING_DIR}/debian/${package}.lintian-overrides)
    install(FILES ${NX_PACKAGING_DIR}/debian/${package}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
            COMPONENT ${component})
  endif()
endfunction()
nx_package_documents(host nxnmhost nxNMHost.1)

# --- nxpass-sim: the stand-in password manager for trying the host ----------------
nx_install_program(nxpass-sim sim)
nx_package_documents(sim nxpass-sim nxpass-sim.1)

# --- CPack: one Debian package per component ----------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nxnmhost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "nxNMHost maintainers <maintainers@nxnmhost.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${NX_PACKAGE_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL host sim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_HOST_PACKAGE_NAME nxnmhost)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION web)
# The synopsis, then the extended text (CPack adds a summary of its own only
# when CPACK_PACKAGE_DESCRIPTION_SUMMARY is set).
set(CPACK_DEBIAN_HOST_DESCRIPTION
    "native-messaging host of the Orvane password manager for web browsers\n\
nxNMHost is started by a Chromium-based browser (Chromium, Google Chrome,\n\
Brave, Vivaldi, Microsoft Edge) or by Firefox for the password manager's\n\
extension. It carries page loads and form events to the running password\n\
manager and fills the logins it answers with into the page.\n\
.\n\
This package registers the host with those browsers for every user and\n\
brings the extension, to be loaded unpacked from\n\
/usr/share/nxnmhost/extension, and its Firefox build,\n\
/usr/share/nxnmhost/nxnmhost-firefox.xpi (unsigned: a temporary add-on, or\n\
installed where unsigned add-ons are allowed). It needs the password\n\
manager; the package nxpass-sim holds a simulated one for trying it.")
set(CPACK_DEBIAN_HOST_PACKAGE_SUGGESTS "chromium | google-chrome-stable | firefox-esr | firefox")
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_EXTRA ${NX_PACKAGING_OUT}/control/preinst
                                            ${NX_PACKAGING_OUT}/control/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SIM_PACKAGE_NAME nxpass-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_SIM_DESCRIPTION
    "simulated password manager for trying nxNMHost (not a password manager)\n\
nxpass-sim plays the Orvane password manager's application for nxNMHost:\n\
it answers the host on the local transport with the logins of a plain JSON\n\
file, so that the host and its extension can be tried and tested without\n\
the real application.\n\
.\n\
It is not a password manager: it keeps the file's passwords unencrypted\n\
and serves them to any page whose address matches. Use it only with test\n\
logins.")
set(CPACK_DEBIAN_SIM_PACKAGE_SUGGESTS nxnmhost)

include(CPack)
