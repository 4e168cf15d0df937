# The libraries compiled into the program from their headers alone ship inside it, so their
# licences ship too: `cmake --install` (and so the Debian package) puts the copyright file of
# the Debian package holding each one's headers into share/doc/orvane-cli/licenses/<stem>.txt.
# The shared libraries the program links are not copied: the Debian package depends on their
# packages, which carry their licences.
include(GNUInstallDirs)

function(orvane_install_header_licence stem target header)
  get_target_property(_dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  find_file(_header NAMES ${header} PATHS ${_dirs} NO_DEFAULT_PATH NO_CACHE)
  execute_process(COMMAND dpkg-query -S ${_header} OUTPUT_VARIABLE _owner RESULT_VARIABLE _rc ERROR_QUIET)
  string(REGEX REPLACE "[:,].*" "" _package "${_owner}")
  set(_copyright /usr/share/doc/${_package}/copyright)
  if(NOT _header OR NOT _rc EQUAL 0 OR NOT EXISTS ${_copyright})
    message(WARNING "No Debian copyright file for ${header}: licenses/${stem}.txt will be missing from the install")
    return()
  endif()
  install(FILES ${_copyright} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane-cli/licenses RENAME ${stem}.txt)
endfunction()

orvane_install_header_licence(boost Boost::headers boost/version.hpp)
orvane_install_header_licence(tomlplusplus tomlplusplus::tomlplusplus toml++/toml.h)
orvane_install_header_licence(cli11 CLI11::CLI11 CLI/CLI.hpp)
orvane_install_header_licence(nlohmann-json nlohmann_json::nlohmann_json nlohmann/json.hpp)
