# Helpers shared by every subsystem's CMakeLists.txt.

# qd_add_library(NAME SOURCES ... [OBJECTS objlib ...] [LINK ...] [EXPORTS file ...] [NODELETE])
# Builds NAME_objs (object library), NAME (shared library exporting only the
# marked C interface) and NAME_static (for tests that reach internal code).
# OBJECTS names object libraries compiled into this one too (code that several
# deliverables carry, such as src/common).
function(qd_add_library name)
  cmake_parse_arguments(A "NODELETE" "" "SOURCES;OBJECTS;LINK;PUBLIC_LINK;EXPORTS" ${ARGN})
  add_library(${name}_objs OBJECT ${A_SOURCES})
  target_include_directories(${name}_objs PUBLIC ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name}_objs PUBLIC ${A_PUBLIC_LINK} PRIVATE ${A_LINK})
  set(objs $<TARGET_OBJECTS:${name}_objs>)
  foreach(o ${A_OBJECTS})
    list(APPEND objs $<TARGET_OBJECTS:${o}>)
    target_link_libraries(${name}_objs PUBLIC $<BUILD_INTERFACE:$<TARGET_PROPERTY:${o},INTERFACE_LINK_LIBRARIES>>)
    target_include_directories(${name}_objs PUBLIC $<TARGET_PROPERTY:${o},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  add_library(${name} SHARED ${objs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LINK} PRIVATE ${A_LINK})
  target_link_options(${name} PRIVATE ${QD_SHARED_LINK_OPTIONS})
  if(A_NODELETE)
    target_link_options(${name} PRIVATE -Wl,-z,nodelete)
  endif()
  add_library(${name}_static STATIC ${objs})
  # Tests link the static library and reach the internal headers through it.
  target_include_directories(${name}_static PUBLIC ${CMAKE_SOURCE_DIR}/include
    $<TARGET_PROPERTY:${name}_objs,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${name}_static PUBLIC ${A_PUBLIC_LINK} ${A_LINK})
  if(A_EXPORTS)
    # A version script built from the export lists: template code of the
    # standard library keeps default visibility and would leak otherwise.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${A_EXPORTS})
    set(symbols)
    foreach(f ${A_EXPORTS})
      file(STRINGS ${f} lines)
      foreach(l ${lines})
        string(REGEX REPLACE "#.*" "" l "${l}")
        string(STRIP "${l}" l)
        if(l)
          string(APPEND symbols "    ${l};\n")
        endif()
      endforeach()
    endforeach()
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    file(WRITE ${map}.in "{\n  global:\n${symbols}  local: *;\n};\n")
    configure_file(${map}.in ${map} COPYONLY)
    target_link_options(${name} PRIVATE -Wl,--version-script=${map})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
    # The exported symbols must equal the union of the listed files.
    add_test(NAME ${name}.exports
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:${name}> ${A_EXPORTS})
    set_tests_properties(${name}.exports PROPERTIES LABELS unit)
  endif()
endfunction()

# qd_add_gtest(NAME SOURCES ... [LINK ...] [LABELS ...])
# One test program; every TEST in it becomes a ctest test.
function(qd_add_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LINK} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # Several labels must reach the discovered tests as one list: the test
  # discovery of CMake 3.25 expands the properties three times on the way
  # to set_tests_properties, so each ";" carries seven backslashes.
  string(REPLACE ";" "\\\\\\\\\\\\\\;" labels "${A_LABELS}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT})
endfunction()

# qd_add_test_folder(PREFIX LINK libs...)
# One test program per test_*.cpp in the calling folder, labelled unit. A source
# holding lines "// ctest-label: NAME" gets those labels too (sim: needs the
# simulated servers; process: separate processes; tsan: also run in the
# ThreadSanitizer build).
function(qd_add_test_folder prefix)
  cmake_parse_arguments(A "" "" "LINK" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    file(STRINGS ${src} marks REGEX "^// ctest-label: [a-z]+$")
    set(labels unit)
    foreach(m ${marks})
      string(REGEX REPLACE "^// ctest-label: " "" m "${m}")
      list(APPEND labels ${m})
    endforeach()
    # C companions (test_x_*.c for test_x.cpp) are compiled into the program,
    # so the public headers are also built as C.
    file(GLOB c_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}_*.c)
    qd_add_gtest(${prefix}_${stem} SOURCES ${src} ${c_sources} LINK ${A_LINK} LABELS ${labels})
  endforeach()
endfunction()
