# Debian's hardening flags, as dpkg-buildflags gives them to every package
# of the architecture built for: fortified string and memory functions, the
# stack protector, a read-only relocation table bound at start (RELRO and
# BIND_NOW); GCC makes position-independent executables by itself. Applied
# to every target of the optimised builds; a Debug build (the sanitizer
# suites) stays without them, as _FORTIFY_SOURCE needs optimisation.
#
# The optimisation and debug levels stay the build type's. The file paths the
# compiler writes into the program are made relative to the source and build
# folders, so that two folders holding the same commit give the same binary.
find_program(VISTAMAT_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
if(CMAKE_CROSSCOMPILING AND VISTAMAT_DEB_ARCHITECTURE)
  set(host_arch DEB_HOST_ARCH=${VISTAMAT_DEB_ARCHITECTURE})
else()
  set(host_arch)
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${host_arch}
            ${VISTAMAT_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O.*|ffile-prefix-map=.*)$")
  set(VISTAMAT_DEB_${kind} ${flags})
endforeach()

set(optimised $<NOT:$<CONFIG:Debug>>)
add_compile_options(
  "$<${optimised}:${VISTAMAT_DEB_CPPFLAGS};${VISTAMAT_DEB_CXXFLAGS}>"
  # The last map that matches wins: the build folder's, when it lies inside
  # the sources.
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
add_link_options("$<${optimised}:${VISTAMAT_DEB_LDFLAGS}>")
