# Third-party libraries of the device build, compiled for the Cortex-M33 from Debian's
# source packages of the versions the host uses (scripts/device-sources.sh fetches and
# checks them). -DVASTREL_DEVICE_SOURCES=DIR points at a folder that already holds them
# (cjson/, zlib/, qr-code-generator/), for a build without the package archive.

set(VASTREL_DEVICE_SOURCES "" CACHE PATH "Folder with the device build's third-party sources")
set(_src "${VASTREL_DEVICE_SOURCES}")
if(_src STREQUAL "")
    # The emulated board uses the very sources of the device build: fetched once, into the
    # device build's folder.
    if(VASTREL_BOARD STREQUAL "qemu")
        set(_src "${VASTREL_ROOT}/build/m47/deb-src")
    else()
        set(_src "${CMAKE_BINARY_DIR}/deb-src")
    endif()
    execute_process(COMMAND ${VASTREL_ROOT}/scripts/device-sources.sh ${_src} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "The device build's third-party sources could not be fetched; "
                            "give a local copy with -DVASTREL_DEVICE_SOURCES=DIR")
    endif()
endif()
foreach(_f cjson/cJSON.c zlib/inflate.c qr-code-generator/c/qrcodegen.c)
    if(NOT EXISTS "${_src}/${_f}")
        message(FATAL_ERROR "${_src}/${_f} is missing")
    endif()
endforeach()

# The headers under the names the system includes them by; nothing of the host's include
# folders reaches the device build.
set(_inc "${CMAKE_BINARY_DIR}/third_party/include")
configure_file(${_src}/cjson/cJSON.h ${_inc}/cjson/cJSON.h COPYONLY)
configure_file(${_src}/zlib/zlib.h ${_inc}/zlib.h COPYONLY)
configure_file(${_src}/zlib/zconf.h ${_inc}/zconf.h COPYONLY)
configure_file(${_src}/qr-code-generator/c/qrcodegen.h ${_inc}/qrcodegen/qrcodegen.h COPYONLY)
find_file(VASTREL_STB_DS stb_ds.h PATHS /usr/include/stb NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VASTREL_STB_DS)
    message(FATAL_ERROR "stb_ds.h not found (libstb-dev)")
endif()
configure_file(${VASTREL_STB_DS} ${_inc}/stb/stb_ds.h COPYONLY)

add_library(cjson STATIC ${_src}/cjson/cJSON.c)
target_include_directories(cjson SYSTEM PUBLIC ${_inc})

set(_zlib_sources adler32.c compress.c crc32.c deflate.c infback.c inffast.c inflate.c inftrees.c
    trees.c uncompr.c zutil.c)
list(TRANSFORM _zlib_sources PREPEND ${_src}/zlib/)
add_library(z STATIC ${_zlib_sources})
target_include_directories(z SYSTEM PUBLIC ${_inc})
# No file I/O on the device: the gz* file functions are not built.
target_compile_definitions(z PRIVATE NO_GZIP_FILE_IO HAVE_UNISTD_H=0)

add_library(qrcodegen STATIC ${_src}/qr-code-generator/c/qrcodegen.c)
target_include_directories(qrcodegen SYSTEM PUBLIC ${_inc})

add_library(stb_ds INTERFACE)
target_include_directories(stb_ds SYSTEM INTERFACE ${_inc})

foreach(_t cjson z qrcodegen)
    target_compile_options(${_t} PRIVATE -w)
endforeach()
