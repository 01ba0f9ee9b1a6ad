# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE): the files in
# the package are dated from the last commit of the sources, so that two
# builds of one commit give the same bytes. A SOURCE_DATE_EPOCH already set
# by the caller is kept. Sources outside git (an unpacked release) take the
# date of the changelog's newest entry, as Debian's own tools do.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
set(epoch)
execute_process(
  COMMAND git -C "${CPACK_VISTAMAT_SOURCE_DIR}" rev-parse --show-toplevel
  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
# A folder of sources inside someone else's repository is not ours to date.
if(NOT failed AND top STREQUAL CPACK_VISTAMAT_SOURCE_DIR)
  execute_process(
    COMMAND git -C "${CPACK_VISTAMAT_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  execute_process(
    COMMAND dpkg-parsechangelog -l "${CPACK_VISTAMAT_CHANGELOG}" -S Timestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
