# Build helpers shared by every module.

# Folders to leave out of this build tree (for work in progress elsewhere in the tree).
set(VASTREL_EXCLUDE "" CACHE STRING "Semicolon-separated folders to leave out of the build")

macro(vastrel_add_subdirectory_if_present dir)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt" AND NOT "${dir}" IN_LIST VASTREL_EXCLUDE)
        add_subdirectory(${dir})
    endif()
endmacro()

set(VASTREL_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
get_filename_component(VASTREL_ROOT "${VASTREL_ROOT}" ABSOLUTE)

# Warnings for everything we write.
function(vastrel_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# System code: no exceptions, no RTTI, on both boards.
function(vastrel_system_module target)
    vastrel_warnings(${target})
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()

# A unit test beside the code it tests; every case runs in its own process so
# a crash or a kernel left running in one cannot disturb another.
function(vastrel_add_test name)
    if(NOT VASTREL_HOST)
        return()
    endif()
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    vastrel_warnings(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()


# A libFuzzer target beside the parser it feeds (fuzz preset only); CORPUS is the folder of
# its seed inputs, kept small in the repository. scripts/fuzz.sh runs every target.
function(vastrel_add_fuzz name)
    if(NOT VASTREL_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    vastrel_warnings(${name})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    vastrel_register_fuzz(${name} ${F_CORPUS})
endfunction()

# Lists a libFuzzer target built otherwise among the fuzz preset's targets.
function(vastrel_register_fuzz name corpus)
    if(NOT VASTREL_FUZZ)
        return()
    endif()
    set_property(GLOBAL APPEND PROPERTY VASTREL_FUZZERS ${name})
    set_property(GLOBAL APPEND PROPERTY VASTREL_FUZZ_ROWS
                 "${name} $<TARGET_FILE:${name}> ${CMAKE_CURRENT_SOURCE_DIR}/${corpus}")
endfunction()

# Services and start-up hooks register themselves; the launcher's table is generated from
# what this build contains, in the order the system starts them.
function(vastrel_service)
    cmake_parse_arguments(S "" "ORDER;ENTRY;NAME;APPID;STACK;TARGET" "" ${ARGN})
    set_property(GLOBAL APPEND PROPERTY VASTREL_SERVICE_ROWS "${S_ORDER}|${S_ENTRY}|${S_NAME}|${S_APPID}|${S_STACK}")
    set_property(GLOBAL APPEND PROPERTY VASTREL_SERVICE_TARGETS ${S_TARGET})
endfunction()

function(vastrel_startup_hook)
    cmake_parse_arguments(H "" "ENTRY;STACK;TARGET" "" ${ARGN})
    set_property(GLOBAL APPEND PROPERTY VASTREL_HOOK_ROWS "${H_ENTRY}|${H_STACK}")
    set_property(GLOBAL APPEND PROPERTY VASTREL_SERVICE_TARGETS ${H_TARGET})
endfunction()
