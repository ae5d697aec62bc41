# Run by CPack for each kind of package: only the archives unpack into one folder named after
# them; the Debian package installs into the system's folders.
if(CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
