# Helpers shared by every subsystem's CMakeLists.txt.

include(CMakePackageConfigHelpers)

# Installed layout: headers in include/, libraries in lib/, the system's
# programs in executable/ (they read ../config/ from there), test tools in
# bin/, sample configuration in config/, the Java classes in share/java/,
# README.md, the result codes and the examples in share/doc/qdSDK/.
# Installed binaries find the libraries beside them through a RUNPATH
# relative to themselves, so a prefix can move as a whole.
set(QD_INSTALL_INCLUDEDIR include)
set(QD_INSTALL_LIBDIR lib)
set(QD_INSTALL_BINDIR bin)
set(QD_INSTALL_EXECDIR executable)
set(QD_INSTALL_CONFIGDIR config)
set(QD_INSTALL_JAVADIR share/java)
# README.md and the documents it links, at their places relative to it.
set(QD_INSTALL_DOCDIR share/doc/qdSDK)
set(QD_INSTALL_CMAKEDIR ${QD_INSTALL_LIBDIR}/cmake/qdSDK)
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${QD_INSTALL_LIBDIR}")
# DT_RUNPATH rather than DT_RPATH, so LD_LIBRARY_PATH still wins.
add_link_options(LINKER:--enable-new-dtags)

# qd_export_only(TARGET FILE...): the shared library TARGET exports exactly
# the names listed in FILE... (one a line, '#' comments), through a version
# script; the test TARGET.exports checks the result.
function(qd_export_only name)
  set(files ${ARGN})
  # A version script built from the export lists: template code of the
  # standard library keeps default visibility and would leak otherwise.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  set(symbols)
  foreach(f ${files})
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
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:${name}> ${files})
  set_tests_properties(${name}.exports PROPERTIES LABELS unit)
endfunction()

# qd_add_library(NAME [DESCRIPTION text] SOURCES ... [OBJECTS objlib ...] [LINK ...]
#                [PUBLIC_LINK ...] [EXPORTS file ...] [NODELETE])
# Builds NAME_objs (object library), NAME (shared library exporting only the
# marked C interface) and NAME_static (for tests that reach internal code).
# OBJECTS names object libraries compiled into this one too (code that several
# deliverables carry, such as src/common).
# NAME and NAME_static are installed (lib/libNAME.so.N, lib/libNAME.a) with
# lib/pkgconfig/NAME.pc and the imported target qd::NAME of the CMake package
# qdSDK; DESCRIPTION is the pkg-config description (see qd_install_finish).
function(qd_add_library name)
  cmake_parse_arguments(A "NODELETE" "DESCRIPTION" "SOURCES;OBJECTS;LINK;PUBLIC_LINK;EXPORTS" ${ARGN})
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
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  add_library(${name}_static STATIC ${objs})
  # Installed as libNAME.a beside libNAME.so.
  set_target_properties(${name}_static PROPERTIES OUTPUT_NAME ${name})
  # Tests link the static library and reach the internal headers through it.
  target_include_directories(${name}_static PUBLIC ${CMAKE_SOURCE_DIR}/include
    $<TARGET_PROPERTY:${name}_objs,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${name}_static PUBLIC ${A_PUBLIC_LINK} ${A_LINK})
  if(A_EXPORTS)
    qd_export_only(${name} ${A_EXPORTS})
  endif()
  if(NOT A_DESCRIPTION)
    set(A_DESCRIPTION "${name} library of the qd client SDK")
  endif()
  set_target_properties(${name} PROPERTIES QD_DESCRIPTION "${A_DESCRIPTION}")
  set_property(GLOBAL APPEND PROPERTY QD_LIBRARIES ${name})
endfunction()

# qd_install_program([TOOL] TARGET ...): installs programs of the system under
# executable/, or test tools (TOOL) under bin/.
function(qd_install_program)
  cmake_parse_arguments(A "TOOL" "" "" ${ARGN})
  set(dir ${QD_INSTALL_EXECDIR})
  if(A_TOOL)
    set(dir ${QD_INSTALL_BINDIR})
  endif()
  install(TARGETS ${A_UNPARSED_ARGUMENTS} RUNTIME DESTINATION ${dir})
  qd_installable_add(${A_UNPARSED_ARGUMENTS})
endfunction()

# qd_installable_add(TARGET ...): targets that an install rule of their own
# copies (beside those of qd_add_library and qd_install_program), so that
# qd_installable builds them.
function(qd_installable_add)
  set_property(GLOBAL APPEND PROPERTY QD_PROGRAMS ${ARGN})
endfunction()

# qd_install_sample(FILE): installs FILE into config/ only where no file of
# its name is yet, so a reinstall keeps what a user edited there.
function(qd_install_sample file)
  get_filename_component(name ${file} NAME)
  # file(INSTALL) puts DESTDIR in front of its destination itself; the test
  # for an existing file must name the staged path.
  set(dir "\${CMAKE_INSTALL_PREFIX}/${QD_INSTALL_CONFIGDIR}")
  set(staged "\$ENV{DESTDIR}${dir}/${name}")
  install(CODE "
    if(EXISTS \"${staged}\")
      message(STATUS \"Kept: ${staged}\")
    else()
      file(INSTALL \"${file}\" DESTINATION \"${dir}\")
    endif()")
endfunction()

# pkg-config names of the outside libraries the qd libraries link (static
# linking needs them).
set(QD_PKG_protobuf::libprotobuf protobuf)
set(QD_PKG_spdlog::spdlog spdlog)

# qd_pkg_static_libs(PKG OUT): the flags that link the outside package PKG
# from its archives, as `pkg-config --static --libs PKG` gives them here
# (-lPKG when it cannot say). They go into Libs.private ahead of the C++
# runtime: a package named in Requires.private would come after it, and a
# C program linked from archives would find the package's C++ symbols
# undefined.
function(qd_pkg_static_libs pkg out)
  find_program(QD_PKG_CONFIG NAMES pkg-config pkgconf)
  set(flags -l${pkg})
  if(QD_PKG_CONFIG)
    execute_process(COMMAND ${QD_PKG_CONFIG} --static --libs ${pkg}
      OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND text)
      separate_arguments(flags UNIX_COMMAND "${text}")
    endif()
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# qd_install_archive(TARGET): a static library of the build (not one of
# qd_add_library) that the installed archives need, such as the schema's
# generated classes: installed as lib/libTARGET.a and exported as
# qd::TARGET, and named in the pkg-config lines of the libraries linking it.
function(qd_install_archive name)
  set_property(GLOBAL APPEND PROPERTY QD_ARCHIVES ${name})
endfunction()

# qd_strip_archive_on_install(TARGET): cmake --install --strip strips the
# shared libraries and programs itself but leaves archives as they are; this
# drops the debug information of TARGET's installed archive too. A plain
# install keeps it.
function(qd_strip_archive_on_install target)
  if(NOT CMAKE_STRIP)
    return()
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QD_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>\")
    endif()")
endfunction()

# Runs once every folder has been read (deferred from below), so libraries and
# links added anywhere after qd_add_library are seen. For each library of
# qd_add_library: install rules, NAME.pc, and its place in the export set of
# the CMake package.
function(qd_install_finish)
  get_property(libs GLOBAL PROPERTY QD_LIBRARIES)
  if(NOT libs)
    return()
  endif()
  get_property(archives GLOBAL PROPERTY QD_ARCHIVES)
  # The extra archives: their build-tree include folders stay in the build,
  # their links to outside libraries are kept for static users.
  foreach(a ${archives})
    get_target_property(dirs ${a} INTERFACE_INCLUDE_DIRECTORIES)
    set(kept)
    foreach(d ${dirs})
      if(d)
        list(APPEND kept "$<BUILD_INTERFACE:${d}>")
      endif()
    endforeach()
    set_target_properties(${a} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${kept}")
    install(TARGETS ${a} EXPORT qdSDKTargets ARCHIVE DESTINATION ${QD_INSTALL_LIBDIR})
    qd_strip_archive_on_install(${a})
  endforeach()
  foreach(name ${libs})
    # The static target: in the build it links what it always did (tests
    # rely on it); installed, it links the other qd archives (qd::NAME_static,
    # the extra archives) and the outside libraries by name, so a program
    # linking qd::NAME_static needs no qd shared library.
    get_target_property(items ${name}_static INTERFACE_LINK_LIBRARIES)
    set(kept)
    foreach(i ${items})
      if(i IN_LIST libs)
        list(APPEND kept "$<BUILD_INTERFACE:${i}>" "$<INSTALL_INTERFACE:qd::${i}_static>")
      elseif(i IN_LIST archives)
        list(APPEND kept "$<BUILD_INTERFACE:${i}>" "$<INSTALL_INTERFACE:qd::${i}>")
      elseif(i MATCHES "^/.*/lib([^/]+)\\.(so|a)$")
        list(APPEND kept "$<BUILD_INTERFACE:${i}>" "$<INSTALL_INTERFACE:${CMAKE_MATCH_1}>")
      elseif(i)
        list(APPEND kept ${i})
      endif()
    endforeach()
    # The C++ runtime, which a C project's linker does not add (as in the
    # pkg-config lines).
    list(APPEND kept "$<INSTALL_INTERFACE:stdc++>" "$<INSTALL_INTERFACE:m>")
    set_target_properties(${name}_static PROPERTIES INTERFACE_LINK_LIBRARIES "${kept}")
    get_target_property(dirs ${name}_static INTERFACE_INCLUDE_DIRECTORIES)
    set(kept "$<INSTALL_INTERFACE:${QD_INSTALL_INCLUDEDIR}>")
    foreach(d ${dirs})
      if(d)
        list(APPEND kept "$<BUILD_INTERFACE:${d}>")
      endif()
    endforeach()
    set_target_properties(${name}_static PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${kept}")
  endforeach()
  foreach(name ${libs})
    # Build-tree include folders and links to outside libraries stay in the
    # build: installed users see include/ and the qd libraries only (the
    # shared libraries carry their other dependencies themselves).
    foreach(prop INTERFACE_INCLUDE_DIRECTORIES INTERFACE_LINK_LIBRARIES)
      get_target_property(items ${name} ${prop})
      set(kept)
      if(prop STREQUAL "INTERFACE_INCLUDE_DIRECTORIES")
        set(kept "$<INSTALL_INTERFACE:${QD_INSTALL_INCLUDEDIR}>")
      endif()
      foreach(i ${items})
        if(i IN_LIST libs)
          list(APPEND kept ${i})
        elseif(i)
          list(APPEND kept "$<BUILD_INTERFACE:${i}>")
        endif()
      endforeach()
      set_target_properties(${name} PROPERTIES ${prop} "${kept}")
    endforeach()

    # pkg-config: the qd libraries it links are required (their -l and
    # flags come along); outside libraries only for static linking.
    # Static users also need the extra archives it links (and what they
    # link), then the outside packages' archives (after every archive that
    # uses them), and last the C++ runtime, which a C compiler does not add
    # and which all of them use.
    get_target_property(links ${name} LINK_LIBRARIES)
    foreach(l ${links})
      if(l IN_LIST archives)
        get_target_property(more ${l} LINK_LIBRARIES)
        list(APPEND links ${more})
      endif()
    endforeach()
    set(requires)
    set(libs_private)
    set(packages)
    foreach(l ${links})
      if(l IN_LIST libs)
        list(APPEND requires ${l})
      elseif(l IN_LIST archives)
        list(APPEND libs_private -l${l})
      elseif(DEFINED QD_PKG_${l})
        qd_pkg_static_libs(${QD_PKG_${l}} flags)
        list(APPEND packages ${flags})
      elseif(l STREQUAL "Threads::Threads")
        list(APPEND libs_private -pthread)
      elseif(l MATCHES "^/.*/lib([^/]+)\\.(so|a)$")
        list(APPEND libs_private -l${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(APPEND libs_private ${packages} -lstdc++ -lm)
    foreach(v requires libs_private)
      list(REMOVE_DUPLICATES ${v})
      list(JOIN ${v} " " ${v})
    endforeach()
    get_target_property(desc ${name} QD_DESCRIPTION)
    set(pc ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc)
    file(WRITE ${pc}
      "prefix=\${pcfiledir}/../..\n"
      "includedir=\${prefix}/${QD_INSTALL_INCLUDEDIR}\n"
      "libdir=\${prefix}/${QD_INSTALL_LIBDIR}\n\n"
      "Name: ${name}\n"
      "Description: ${desc}\n"
      "Version: ${PROJECT_VERSION}\n"
      "Requires: ${requires}\n"
      "Cflags: -I\${includedir}\n"
      "Libs: -L\${libdir} -Wl,-rpath,\${libdir} -l${name}\n"
      "Libs.private: ${libs_private}\n")
    install(FILES ${pc} DESTINATION ${QD_INSTALL_LIBDIR}/pkgconfig)
    install(TARGETS ${name} EXPORT qdSDKTargets
      LIBRARY DESTINATION ${QD_INSTALL_LIBDIR}
      ARCHIVE DESTINATION ${QD_INSTALL_LIBDIR}
      RUNTIME DESTINATION ${QD_INSTALL_BINDIR})
    install(TARGETS ${name}_static EXPORT qdSDKTargets ARCHIVE DESTINATION ${QD_INSTALL_LIBDIR})
    qd_strip_archive_on_install(${name}_static)
  endforeach()

  # Public headers: the whole include/ folder, so a new header needs nothing here.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ DESTINATION ${QD_INSTALL_INCLUDEDIR})
  # The reference a user of the installed SDK needs.
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${QD_INSTALL_DOCDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/docs/result-codes.md DESTINATION ${QD_INSTALL_DOCDIR}/docs)
  # The examples it links, with their scripts; buffer_demo.sh runs the
  # programs of a build tree and stays out.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${QD_INSTALL_DOCDIR}/examples USE_SOURCE_PERMISSIONS
    PATTERN CMakeLists.txt EXCLUDE PATTERN buffer_demo.sh EXCLUDE)

  install(EXPORT qdSDKTargets NAMESPACE qd:: DESTINATION ${QD_INSTALL_CMAKEDIR})
  # The static targets link these outside packages by their imported
  # targets; the shared ones carry their dependencies themselves.
  file(WRITE ${CMAKE_BINARY_DIR}/qdSDKConfig.cmake
    "# find_package(qdSDK CONFIG): imported targets qd::<library> (shared) and\n"
    "# qd::<library>_static (the archives, linking the other qd archives).\n"
    "include(CMakeFindDependencyMacro)\n"
    "find_dependency(Threads)\n"
    "find_dependency(Protobuf)\n"
    "# Only the buffer service's logging archive (qd::Scribel_static) needs it.\n"
    "find_package(spdlog QUIET)\n"
    "include(\${CMAKE_CURRENT_LIST_DIR}/qdSDKTargets.cmake)\n")
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/qdSDKConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/qdSDKConfig.cmake ${CMAKE_BINARY_DIR}/qdSDKConfigVersion.cmake
    DESTINATION ${QD_INSTALL_CMAKEDIR})

  # qd_installable: everything cmake --install copies, and nothing more; a
  # build of only some targets (./run demo) builds this too, so that an
  # install right after it finds every file.
  get_property(programs GLOBAL PROPERTY QD_PROGRAMS)
  add_custom_target(qd_installable)
  foreach(name ${libs})
    add_dependencies(qd_installable ${name} ${name}_static)
  endforeach()
  if(archives)
    add_dependencies(qd_installable ${archives})
  endif()
  if(programs)
    add_dependencies(qd_installable ${programs})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qd_install_finish)

# qd_test_pch(TARGET): TARGET's C++ sources start from one precompiled header
# of gtest and the standard headers most tests include; parsing gtest alone
# took a second of every test file's compile. One header per build tree:
# created in the first test folder that asks (every test folder compiles with
# the same options, which a precompiled header needs).
function(qd_test_pch target)
  if(NOT TARGET qd_test_pch)
    set(src ${CMAKE_BINARY_DIR}/qd_test_pch.cpp)
    if(NOT EXISTS ${src})
      file(WRITE ${src} "// The precompiled header of the test programs is built with this file.\n")
    endif()
    add_library(qd_test_pch OBJECT ${src})
    target_link_libraries(qd_test_pch PRIVATE GTest::gtest Threads::Threads)
    target_precompile_headers(qd_test_pch PRIVATE
      <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring>
      <functional> <map> <memory> <mutex> <set> <string> <thread> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM qd_test_pch)
endfunction()

# qd_add_gtest(NAME SOURCES ... [LINK ...] [LABELS ...] [TIMEOUT s] [FAIL_REGEX re])
# One test program; every TEST in it becomes a ctest test. A test whose output
# matches FAIL_REGEX fails whatever its exit status.
function(qd_add_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT;FAIL_REGEX" "SOURCES;LINK;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LINK} GTest::gtest GTest::gtest_main Threads::Threads)
  if(A_SOURCES)
    # Compiled as position-independent code, as the precompiled header is
    # (one built for -fPIE would be a second header).
    target_compile_options(${name} PRIVATE -fPIC)
    qd_test_pch(${name})
  endif()
  # Linked at a fixed address: ctest starts the program once per test, and a
  # position-independent one spent 40 % of each start under the address
  # sanitizer relocating itself (about a million relocations).
  target_link_options(${name} PRIVATE -no-pie)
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
  set(extra)
  if(A_FAIL_REGEX)
    set(extra FAIL_REGULAR_EXPRESSION "${A_FAIL_REGEX}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT} ${extra})
  # qd_tests_LABEL builds just the programs holding tests of that label (the
  # ThreadSanitizer run of ./run test builds qd_tests_tsan only). A program
  # that such a test starts joins with add_dependencies on the test program.
  foreach(l ${A_LABELS})
    if(NOT TARGET qd_tests_${l})
      add_custom_target(qd_tests_${l})
    endif()
    add_dependencies(qd_tests_${l} ${name})
  endforeach()
endfunction()

# qd_add_test_folder(PREFIX LINK libs...)
# The test_*.cpp of the calling folder, labelled unit. A source holding lines
# "// ctest-label: NAME" gets those labels too (sim: needs the simulated
# servers; process: separate processes; tsan: also run in the ThreadSanitizer
# build).
# Each source is compiled as the object library PREFIX_<stem>, so folder code
# can still add sources, definitions, links and dependencies to one file's
# tests by that name. The sources with the same labels are linked into one
# program, PREFIX_tests (unit only) or PREFIX_tests_<labels> (say
# PREFIX_tests_sim_tsan): a program per source spent more time linking than
# compiling. ctest still runs every TEST in a process of its own. A source
# holding the line "// ctest-program: own" is linked alone, as
# PREFIX_<stem>_program: one that replaces the global operator new and
# delete, say, which would otherwise be in force for every test beside it.
function(qd_add_test_folder prefix)
  cmake_parse_arguments(A "" "" "LINK" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  set(groups)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    file(STRINGS ${src} marks REGEX "^// ctest-label: [a-z]+$")
    set(extra)
    foreach(m ${marks})
      string(REGEX REPLACE "^// ctest-label: " "" m "${m}")
      list(APPEND extra ${m})
    endforeach()
    list(REMOVE_ITEM extra unit)
    list(REMOVE_DUPLICATES extra)
    list(SORT extra)
    # C companions (test_x_*.c for test_x.cpp) are compiled in too, so the
    # public headers are also built as C.
    file(GLOB c_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}_*.c)
    set(t ${prefix}_${stem})
    add_library(${t} OBJECT ${src} ${c_sources})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${t} PRIVATE ${A_LINK} GTest::gtest Threads::Threads)
    # C companions stay out of the C++ header.
    if(c_sources)
      set_source_files_properties(${c_sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    qd_test_pch(${t})
    set(group ${prefix}_tests)
    file(STRINGS ${src} own REGEX "^// ctest-program: own$")
    if(own)
      set(group ${t}_program)
    elseif(extra)
      list(JOIN extra _ key)
      set(group ${prefix}_tests_${key})
    endif()
    list(APPEND groups ${group})
    list(APPEND members_${group} ${t})
    set(labels_${group} unit ${extra})
  endforeach()
  list(REMOVE_DUPLICATES groups)
  foreach(g ${groups})
    qd_add_gtest(${g} LINK ${members_${g}} ${A_LINK} LABELS ${labels_${g}})
  endforeach()
endfunction()
