# zlib and libspng for the page, compiled with the page's compiler from Debian's source packages
# (web/debian-sources.sh unpacks them): the same code as the command line's libraries, so that the
# page writes the same PNG files byte for byte. VORLANE_WEB_SOURCES names a folder where they are
# unpacked already; by default the build tree's debian-sources, fetched at configure time.
set(VORLANE_WEB_SOURCES "${CMAKE_BINARY_DIR}/debian-sources" CACHE PATH
    "Folder with Debian's zlib and libspng source packages unpacked (web/debian-sources.sh)")
if(NOT EXISTS "${VORLANE_WEB_SOURCES}/zlib.unpacked"
   OR NOT EXISTS "${VORLANE_WEB_SOURCES}/libspng.unpacked")
  message(STATUS "Fetching Debian's zlib and libspng sources into ${VORLANE_WEB_SOURCES}")
  execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/debian-sources.sh" "${VORLANE_WEB_SOURCES}"
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "Debian's zlib and libspng sources could not be had: a deb-src entry, "
                        "apt-get update and dpkg-dev are needed (see docs/web.md)")
  endif()
endif()
file(STRINGS "${VORLANE_WEB_SOURCES}/zlib.unpacked" zlib_dir LIMIT_COUNT 1)
file(STRINGS "${VORLANE_WEB_SOURCES}/libspng.unpacked" spng_dir LIMIT_COUNT 1)
get_filename_component(zlib_dir "${zlib_dir}" ABSOLUTE BASE_DIR "${VORLANE_WEB_SOURCES}")
get_filename_component(spng_dir "${spng_dir}" ABSOLUTE BASE_DIR "${VORLANE_WEB_SOURCES}")

# zlib's library as its own build lists it (minus the gz* file functions, which the page has no use
# for).
add_library(vorlane_web_zlib STATIC
  ${zlib_dir}/adler32.c ${zlib_dir}/compress.c ${zlib_dir}/crc32.c ${zlib_dir}/deflate.c
  ${zlib_dir}/infback.c ${zlib_dir}/inffast.c ${zlib_dir}/inflate.c ${zlib_dir}/inftrees.c
  ${zlib_dir}/trees.c ${zlib_dir}/uncompr.c ${zlib_dir}/zutil.c)
target_include_directories(vorlane_web_zlib SYSTEM PUBLIC ${zlib_dir})
target_compile_options(vorlane_web_zlib PRIVATE -w)
add_library(ZLIB::ZLIB ALIAS vorlane_web_zlib)

add_library(vorlane_web_spng STATIC ${spng_dir}/spng/spng.c)
target_include_directories(vorlane_web_spng SYSTEM PUBLIC ${spng_dir}/spng)
# As Debian builds it: without the architecture-specific filters.
target_compile_definitions(vorlane_web_spng PUBLIC SPNG_STATIC PRIVATE SPNG_DISABLE_OPT=1)
target_compile_options(vorlane_web_spng PRIVATE -w)
target_link_libraries(vorlane_web_spng PUBLIC vorlane_web_zlib)
