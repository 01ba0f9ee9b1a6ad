# The throw-away certificate authority and server certificates the FTPS tests
# present, made once per build folder by make_test_ca.sh rather than by every
# test process: RSA keys take seconds to generate. TestCa reads them from
# VISTAMAT_TEST_CA_DIR.
#
# The script writes made.stamp last and renames its work folder into place,
# so the stamp exists only beside a complete CA; editing the script makes a
# new one.
set(VISTAMAT_TEST_CA_DIR ${CMAKE_BINARY_DIR}/test-ca)
set(VISTAMAT_MAKE_TEST_CA ${CMAKE_CURRENT_LIST_DIR}/make_test_ca.sh)
add_custom_command(
  OUTPUT ${VISTAMAT_TEST_CA_DIR}/made.stamp
  COMMAND ${VISTAMAT_MAKE_TEST_CA} ${VISTAMAT_TEST_CA_DIR}
  DEPENDS ${VISTAMAT_MAKE_TEST_CA}
  COMMENT "Making the test certificate authority"
  VERBATIM)
add_custom_target(vistamat_test_ca DEPENDS ${VISTAMAT_TEST_CA_DIR}/made.stamp)

# Gives `target`, the library holding TestCa, the CA's folder, and makes the
# CA before it is built, so that every test linking it finds the CA there.
function(vistamat_use_test_ca target)
  add_dependencies(${target} vistamat_test_ca)
  target_compile_definitions(${target} PRIVATE VISTAMAT_TEST_CA_DIR="${VISTAMAT_TEST_CA_DIR}")
endfunction()
