# The Firefox build of the bundled extension. Its sources in extension/ serve
# both browser families unchanged; only the manifest differs, and Firefox
# needs three things the Chromium manifest lacks or must not have:
# - "background.scripts" in place of "service_worker": Firefox runs the
#   background as an event page and refuses a worker (with both keys it
#   ignores the worker, and Mozilla's linter warns of it). The page loads the
#   scripts the worker imports (background.js's importScripts line) before
#   background.js itself.
# - "browser_specific_settings.gecko": a fixed add-on id, which the host's
#   Firefox manifest allows by default ("allowed_extensions"), and the data
#   the extension collects: none leaves the machine (it talks only to the
#   native host).
# - no "key": that fixes the Chromium id and is unknown to Firefox.
# The result is <build>/extension-firefox/ (load it as a temporary add-on)
# and <build>/nxnmhost-firefox.xpi (the same files zipped).
#
# Included from CMakeLists.txt it adds the target "firefox-extension" (built
# by default); run with `cmake -P` it does the work:
#   cmake -DSOURCE=extension -DOUTPUT=<dir> -DXPI=<file> -P cmake/FirefoxExtension.cmake

set(NX_FIREFOX_EXTENSION_ID "nxnmhost@nxnmhost.invalid")
# Firefox knows "data_collection_permissions" from 140 on desktop and 142 on
# Android; Mozilla's linter asks for the later one (the extension is tested
# with ESR 153).
set(NX_FIREFOX_MIN_VERSION "142.0")

if(NOT CMAKE_SCRIPT_MODE_FILE)
  file(GLOB nx_extension_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/extension/*)
  set(nx_firefox_xpi ${CMAKE_BINARY_DIR}/nxnmhost-firefox.xpi)
  add_custom_command(
    OUTPUT ${nx_firefox_xpi}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/extension
            -DOUTPUT=${CMAKE_BINARY_DIR}/extension-firefox -DXPI=${nx_firefox_xpi}
            -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${nx_extension_sources} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Firefox variant of the extension: ${nx_firefox_xpi}"
    VERBATIM)
  add_custom_target(firefox-extension ALL DEPENDS ${nx_firefox_xpi})
  return()
endif()

foreach(nx_argument SOURCE OUTPUT XPI)
  if(NOT ${nx_argument})
    message(FATAL_ERROR "FirefoxExtension.cmake needs -D${nx_argument}=...")
  endif()
  # Relative to the folder it runs in.
  get_filename_component(${nx_argument} ${${nx_argument}} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
endforeach()

file(READ ${SOURCE}/manifest.json nx_manifest)
file(READ ${SOURCE}/background.js nx_background)

# The scripts the worker imports, in its order, then the worker itself.
string(REGEX MATCH "importScripts\\(([^)]*)\\)" nx_import "${nx_background}")
if(NOT nx_import)
  message(FATAL_ERROR "${SOURCE}/background.js has no importScripts(...) line to take the "
                      "background page's scripts from")
endif()
string(REGEX MATCHALL "'[^']+'|\"[^\"]+\"" nx_imported "${CMAKE_MATCH_1}")
set(nx_scripts "")
foreach(nx_script IN LISTS nx_imported)
  string(REGEX REPLACE "^['\"]|['\"]$" "" nx_script "${nx_script}")
  if(NOT EXISTS ${SOURCE}/${nx_script})
    message(FATAL_ERROR "background.js imports ${nx_script}, which ${SOURCE} does not hold")
  endif()
  string(APPEND nx_scripts "\"${nx_script}\", ")
endforeach()
string(JSON nx_worker GET "${nx_manifest}" background service_worker)
string(APPEND nx_scripts "\"${nx_worker}\"")

string(JSON nx_manifest REMOVE "${nx_manifest}" key)
string(JSON nx_manifest SET "${nx_manifest}" background "{\"scripts\": [${nx_scripts}]}")
string(JSON nx_manifest SET "${nx_manifest}" browser_specific_settings
       "{\"gecko\": {\"id\": \"${NX_FIREFOX_EXTENSION_ID}\", \"strict_min_version\": \"${NX_FIREFOX_MIN_VERSION}\", \"data_collection_permissions\": {\"required\": [\"none\"]}}}")

file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
file(GLOB nx_files LIST_DIRECTORIES false RELATIVE ${SOURCE} ${SOURCE}/*)
list(REMOVE_ITEM nx_files manifest.json)
foreach(nx_file IN LISTS nx_files)
  file(COPY_FILE ${SOURCE}/${nx_file} ${OUTPUT}/${nx_file})
endforeach()
file(WRITE ${OUTPUT}/manifest.json "${nx_manifest}\n")

# The archive holds the files at its top, as Firefox expects; fixed times
# make the same sources give the same bytes.
list(APPEND nx_files manifest.json)
list(SORT nx_files)
file(REMOVE ${XPI})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${XPI} --format=zip "--mtime=2000-01-01 00:00:00 UTC" -- ${nx_files}
  WORKING_DIRECTORY ${OUTPUT}
  RESULT_VARIABLE nx_result)
if(NOT nx_result EQUAL 0)
  message(FATAL_ERROR "could not write ${XPI}")
endif()
