# libsonvix for other programs: the library with only the C API of
# include/sonvix/sonvix.h, that header, a CMake package (find_package(sonvix)
# gives sonvix::sonvix) and a pkg-config file. The program and the tests keep
# linking sonvix_core, with the internals in reach; the installed library is
# made from the same sources and settings, whatever is added to sonvix_core.
# Before 1.0 every minor version may change the records, so the SONAME
# carries it: libsonvix.so.0.3.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(SONVIX_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
else()
  set(SONVIX_SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
if(BUILD_SHARED_LIBS)
  # Compiled apart, position-independent. Hidden visibility leaves out our
  # own symbols, the version script also the standard library's template
  # instances, so the C API alone is exported.
  add_library(sonvix_library SHARED $<TARGET_PROPERTY:sonvix_core,SOURCES>)
  target_include_directories(sonvix_library PRIVATE $<TARGET_PROPERTY:sonvix_core,INCLUDE_DIRECTORIES>)
  target_compile_definitions(sonvix_library PRIVATE $<TARGET_PROPERTY:sonvix_core,COMPILE_DEFINITIONS>)
  target_compile_options(sonvix_library PRIVATE $<TARGET_PROPERTY:sonvix_core,COMPILE_OPTIONS>)
  set_target_properties(sonvix_library PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${SONVIX_SOVERSION})
  set(SONVIX_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/libsonvix.map)
  target_link_options(sonvix_library PRIVATE -Wl,--version-script=${SONVIX_EXPORTS})
  set_property(TARGET sonvix_library APPEND PROPERTY LINK_DEPENDS ${SONVIX_EXPORTS})
  if(NOT SONVIX_SANITIZED)
    target_link_options(sonvix_library PRIVATE -Wl,-z,defs)
  endif()
  set(SONVIX_RUNTIME_LIBRARIES "")
  # Stores the ABI of this build as the baseline the ABI check compares with.
  add_custom_target(abi-baseline
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/abi-check.sh $<TARGET_FILE:sonvix_library> ${PROJECT_SOURCE_DIR} --write
    DEPENDS sonvix_library VERBATIM)
  # libgsm's archive is position-independent on Debian, so it links in.
  target_link_libraries(sonvix_library PRIVATE ${SONVIX_GSM_LIBRARY})
else()
  # The objects of sonvix_core, archived under the library's name, with
  # libgsm's objects beside them, so that a program links the archive alone.
  set(SONVIX_GSM_OBJECTS "")
  if(SONVIX_GSM_LIBRARY MATCHES "\\.a$")
    set(gsm_objects_dir ${PROJECT_BINARY_DIR}/libgsm-objects)
    file(REMOVE_RECURSE ${gsm_objects_dir})
    file(MAKE_DIRECTORY ${gsm_objects_dir})
    execute_process(COMMAND ${CMAKE_AR} x ${SONVIX_GSM_LIBRARY} WORKING_DIRECTORY ${gsm_objects_dir}
                    RESULT_VARIABLE gsm_extracted)
    if(gsm_extracted EQUAL 0)
      file(GLOB SONVIX_GSM_OBJECTS ${gsm_objects_dir}/*.o)
    endif()
  endif()
  add_library(sonvix_library STATIC $<TARGET_OBJECTS:sonvix_core> ${SONVIX_GSM_OBJECTS})
  if(NOT SONVIX_GSM_OBJECTS)
    target_link_libraries(sonvix_library INTERFACE ${SONVIX_GSM_LIBRARY})
  endif()
  # A program written in C links the C++ runtime the library needs.
  set(SONVIX_RUNTIME_LIBRARIES ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
  list(REMOVE_ITEM SONVIX_RUNTIME_LIBRARIES c gcc gcc_s gcc_eh)
  list(REMOVE_DUPLICATES SONVIX_RUNTIME_LIBRARIES)
  target_link_libraries(sonvix_library INTERFACE
    "$<INSTALL_INTERFACE:$<$<NOT:$<LINK_LANGUAGE:CXX>>:${SONVIX_RUNTIME_LIBRARIES}>>")
endif()
set_target_properties(sonvix_library PROPERTIES OUTPUT_NAME sonvix EXPORT_NAME sonvix)
target_include_directories(sonvix_library INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
add_library(sonvix::sonvix ALIAS sonvix_library)

install(TARGETS sonvix_library EXPORT sonvixTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/sonvix/sonvix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sonvix)

# The CMake package and the pkg-config file both find the tree from where
# they stand, so it works wherever it is installed (cmake --install --prefix).
include(CMakePackageConfigHelpers)
set(SONVIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sonvix)
install(EXPORT sonvixTargets NAMESPACE sonvix:: FILE sonvixTargets.cmake DESTINATION ${SONVIX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sonvixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sonvixConfig.cmake INSTALL_DESTINATION ${SONVIX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sonvixConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sonvixConfig.cmake ${PROJECT_BINARY_DIR}/sonvixConfigVersion.cmake
        DESTINATION ${SONVIX_CMAKE_DIR})

set(SONVIX_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${SONVIX_PC_DIR}")
  set(SONVIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH SONVIX_PC_UP /${SONVIX_PC_DIR} /)
  string(REGEX REPLACE "/$" "" SONVIX_PC_UP "${SONVIX_PC_UP}")
  set(SONVIX_PC_PREFIX "\${pcfiledir}/${SONVIX_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(SONVIX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(SONVIX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(SONVIX_PC_LIBS "")
foreach(lib ${SONVIX_RUNTIME_LIBRARIES})
  string(APPEND SONVIX_PC_LIBS " -l${lib}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/sonvix.pc.in ${PROJECT_BINARY_DIR}/sonvix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sonvix.pc DESTINATION ${SONVIX_PC_DIR})
