# Build-time settings: the one source of truth for the exchange's hosts and the update key.
# Everything else (APP_URL, the manifest address, the probe target, the retry address, the
# asset pages' connect-src) is derived from these in app/settings.h and never spelled again.
# The defaults name reserved example hosts, so a default build honestly shows the offline page.

set(CORVANE_APP_HOST "terminal.corvane.example" CACHE STRING
    "Host of the hosted web application (lower case, no port)")
set(CORVANE_API_HOST "api.corvane.example" CACHE STRING
    "Host of the exchange API (API_BASE is https:// plus this)")
set(CORVANE_SITE_DOMAIN "corvane.example" CACHE STRING
    "The site's bare domain; the site hosts are it and www. plus it")
set(CORVANE_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDYwN0ZGOUM1MkM1OEQ1MQpSV1JSamNWU25QOEhSamVvYktwQWdZWU40UHJ4cFRhNDh2RlovdGdWNU5EN2ZoakkreGJ4TCtpeQo="
    CACHE STRING "Base64 of the minisign public-key file that verifies update packages")
# The stand-in build trusts one test certificate for the exchange's hosts; nothing else does.
set(CORVANE_TEST_CERT "" CACHE FILEPATH
    "Stand-in exchange builds only: PEM certificate the web views trust for the exchange hosts")
# Stand-in builds only: instead of refusing, the installer launcher appends each installer
# command it is handed to this file and reports a successful launch, so the end-to-end tests
# see the whole Install path without running the downloaded file (tests/standin/).
set(CORVANE_TEST_INSTALLER_LOG "" CACHE FILEPATH
    "Stand-in builds only: file the installer launcher records commands in instead of launching")

# The name of the program's Debian package.
set(CORVANE_PACKAGE_NAME corvane-desktop)
# The program's version, a semantic version: what it reports (--version, the desktop API, the
# update check's current version) and, in its Debian form, its package's version. A test
# build sets a higher one to make the package that an update installs.
set(CORVANE_VERSION "${PROJECT_VERSION}" CACHE STRING "The program's version (a semantic version)")
set(semver_id "[0-9A-Za-z-]+")
if(NOT CORVANE_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-${semver_id}(\\.${semver_id})*)?(\\+${semver_id}(\\.${semver_id})*)?$")
  message(FATAL_ERROR "CORVANE_VERSION must be a semantic version such as 0.2.0 or 0.2.0-beta.1: '${CORVANE_VERSION}'")
endif()
# Its Debian form, as the updater maps it (update/debian.h): the pre-release after a "~", the
# build metadata after a "+"; an identifier with a hyphen has none.
string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" corvane_debian_version "${CORVANE_VERSION}")
string(REGEX MATCH "-([^+]*)" corvane_pre "${CORVANE_VERSION}")
string(REGEX MATCH "\\+(.*)$" corvane_build "${CORVANE_VERSION}")
string(REGEX REPLACE "^-" "" corvane_pre "${corvane_pre}")
string(REGEX REPLACE "^\\+" "" corvane_build "${corvane_build}")
if(corvane_pre MATCHES "-" OR corvane_build MATCHES "-")
  message(FATAL_ERROR "CORVANE_VERSION ${CORVANE_VERSION} has no Debian form: an identifier holds a hyphen")
endif()
if(corvane_pre)
  string(APPEND corvane_debian_version "~${corvane_pre}")
endif()
if(corvane_build)
  string(APPEND corvane_debian_version "+${corvane_build}")
endif()

foreach(host IN ITEMS "${CORVANE_APP_HOST}" "${CORVANE_API_HOST}" "${CORVANE_SITE_DOMAIN}")
  if(NOT host MATCHES "^[a-z0-9.-]+$")
    message(FATAL_ERROR "host settings must be lower-case host names without a port: '${host}'")
  endif()
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/corvane/build_settings.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.cpp.in
               ${CMAKE_BINARY_DIR}/generated/corvane/build_settings.cpp @ONLY)
