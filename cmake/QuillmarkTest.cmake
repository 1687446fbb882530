# quillmark_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                    [ENV <VAR=value...>] [FIXTURES <fixtures...>] [TIMEOUT <seconds>])
#
# Every test runs with its own HOME and XDG folders under the build tree, so it never
# touches the real user's settings, and with the offscreen Qt platform.
function(quillmark_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;FIXTURES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    QM_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QM_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}"
    QM_TEST_BUNDLE_DIR="${QM_BUNDLE_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  # Tests read the bundle's Info.plist and Localizable.strings: building one test alone must
  # lay them out too, or the texts come back as raw keys.
  add_dependencies(${T_NAME} QuillmarkBundleResources)
  set(home "${CMAKE_BINARY_DIR}/test-homes/${T_NAME}")
  file(MAKE_DIRECTORY "${home}")
  set(env
    "HOME=${home}"
    "XDG_CONFIG_HOME=${home}/.config"
    "XDG_DATA_HOME=${home}/.local/share"
    "XDG_CACHE_HOME=${home}/.cache"
    "XDG_RUNTIME_DIR=${home}/run"
    "TMPDIR=${home}/tmp"
    "QT_QPA_PLATFORM=offscreen"
    "QM_BUNDLE_PATH=${QM_BUNDLE_DIR}"
    ${T_ENV})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_FIXTURES)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  # Test homes need their private folders before the test starts.
  file(MAKE_DIRECTORY "${home}/run" "${home}/tmp")
  # The runtime folder must be private, or Qt falls back to one shared by all tests.
  file(CHMOD "${home}/run" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
