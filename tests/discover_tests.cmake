# Writes the CTest file that adds one test for each test of a GoogleTest program,
# named as GoogleTest names it: Suite.Test, Instance/Suite.Test/Parameter, what
# --gtest_filter takes. The type or value that GoogleTest prints beside a name is left
# out; gtest_discover_tests would put it into the name, hundreds of characters of it
# for a struct, and CTest pads every line to the widest name. Run after each link of
# the program (filters_discover_tests in tests/CMakeLists.txt):
#   cmake -DSETTINGS=build/tests/unit_tests_discovery.cmake -P tests/discover_tests.cmake
include(${SETTINGS})
execute_process(COMMAND ${EMULATOR} ${EXECUTABLE} --gtest_list_tests
                WORKING_DIRECTORY ${WORKING_DIRECTORY} TIMEOUT 120
                RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()
# What follows a # is the printed type or value, which may hold any character; the
# names left hold none that CMake's lists or brackets would take apart.
string(REGEX REPLACE " *#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(runner "")
foreach(word IN LISTS EMULATOR ITEMS ${EXECUTABLE})
  string(APPEND runner " [==[${word}]==]")
endforeach()
set(properties "WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
if(NOT TIMEOUT STREQUAL "")
  string(APPEND properties " TIMEOUT ${TIMEOUT}")
endif()
if(NOT ENVIRONMENT STREQUAL "")
  string(APPEND properties " ENVIRONMENT [==[${ENVIRONMENT}]==]")
endif()
set(script "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  +([^ ]+)$")
    set(name "${suite}${CMAKE_MATCH_1}")
    string(APPEND script "add_test([==[${name}]==]${runner} [==[--gtest_filter=${name}]==] --gtest_also_run_disabled_tests)\n"
                         "set_tests_properties([==[${name}]==] PROPERTIES ${properties})\n")
    if(name MATCHES "(^|[./])DISABLED_")
      string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
  elseif(line MATCHES "^([^ ]+\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${script}")
