# Links gRPC, protobuf, abseil, re2 and c-ares from their static archives
# instead of their shared libraries, where the archive is installed beside
# the shared library. The shared build makes the dynamic loader resolve
# symbols across some sixty libraries before main runs; with the archives the
# plug-in starts faster and maps less. OpenSSL and zlib stay shared: libcurl,
# loaded at run time, uses the same OpenSSL, and two copies in one process
# are not wanted.
#
# Include after find_package(gRPC) and find_package(Protobuf), or anywhere in
# the top-level list file: the switch runs at the end of that directory, once
# every target that links these libraries is declared.
include_guard(GLOBAL)

# The archive beside a shared library (libfoo.so[.N...] -> libfoo.a), or "".
function(_tessaro_archive_for shared out)
  set(${out} "" PARENT_SCOPE)
  get_filename_component(dir "${shared}" DIRECTORY)
  get_filename_component(name "${shared}" NAME)
  string(REGEX REPLACE "\\.so(\\.[0-9]+)*$" ".a" archive "${name}")
  if(NOT archive STREQUAL name AND EXISTS "${dir}/${archive}")
    set(${out} "${dir}/${archive}" PARENT_SCOPE)
  endif()
endfunction()

# Libraries that stay shared.
set(_TESSARO_KEEP_SHARED "ssl|crypto|z")

function(_tessaro_make_static target)
  get_property(done GLOBAL PROPERTY _TESSARO_STATIC_DONE)
  if(NOT TARGET ${target} OR target IN_LIST done OR target MATCHES "^(OpenSSL|ZLIB|Threads)::")
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _TESSARO_STATIC_DONE ${target})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    foreach(prop IMPORTED_LOCATION IMPORTED_LOCATION_NONE IMPORTED_LOCATION_RELEASE)
      get_target_property(location ${target} ${prop})
      if(location)
        _tessaro_archive_for("${location}" archive)
        if(archive)
          set_target_properties(${target} PROPERTIES ${prop} "${archive}")
        endif()
      endif()
    endforeach()
  endif()
  get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT deps)
    return()
  endif()
  set(new_deps "")
  foreach(dep IN LISTS deps)
    get_filename_component(dep_name "${dep}" NAME)
    if(TARGET ${dep})
      _tessaro_make_static(${dep})
    elseif(IS_ABSOLUTE "${dep}" AND NOT dep_name MATCHES "^lib(${_TESSARO_KEEP_SHARED})\\.")
      # A library by its path (/usr/lib/.../libre2.so): its archive when there is one.
      _tessaro_archive_for("${dep}" archive)
      if(archive)
        set(dep "${archive}")
      endif()
    elseif(dep MATCHES "^(-l)?([A-Za-z0-9_+]+)$")
      # A library by its name (re2, -lre2): its archive when there is one.
      set(name ${CMAKE_MATCH_2})
      if(NOT name MATCHES "^(${_TESSARO_KEEP_SHARED}|dl|m|rt|pthread)$")
        find_library(_TESSARO_ARCHIVE_${name} NAMES lib${name}.a)
        if(_TESSARO_ARCHIVE_${name})
          set(dep "${_TESSARO_ARCHIVE_${name}}")
        endif()
      endif()
    endif()
    list(APPEND new_deps "${dep}")
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${new_deps}")
endfunction()

function(_tessaro_static_grpc)
  foreach(target gRPC::grpc++ protobuf::libprotobuf)
    _tessaro_make_static(${target})
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tessaro_static_grpc)
