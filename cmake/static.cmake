# Links every library the project uses from its static archive instead of
# its shared library: gRPC, protobuf, abseil, re2, c-ares, OpenSSL and zlib
# (Debian installs each archive beside the shared library). The plug-in
# targets then link with -static as well (TESSARO_PLUGIN_LINK_OPTIONS in the
# top-level list file), so that the executable needs nothing of the machine
# it runs on: no loader, no C library, no OpenSSL of a given version.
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

# Libraries that are part of the C library (always the archive with -static).
set(_TESSARO_LIBC_PARTS "dl|m|rt|pthread")

function(_tessaro_make_static target)
  get_property(done GLOBAL PROPERTY _TESSARO_STATIC_DONE)
  if(NOT TARGET ${target} OR target IN_LIST done OR target MATCHES "^Threads::")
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
    if(TARGET ${dep})
      _tessaro_make_static(${dep})
    elseif(IS_ABSOLUTE "${dep}")
      # A library by its path (/usr/lib/.../libre2.so): its archive when there is one.
      _tessaro_archive_for("${dep}" archive)
      if(archive)
        set(dep "${archive}")
      endif()
    elseif(dep MATCHES "^(-l)?([A-Za-z0-9_+]+)$")
      # A library by its name (re2, -lre2): its archive when there is one.
      set(name ${CMAKE_MATCH_2})
      if(NOT name MATCHES "^(${_TESSARO_LIBC_PARTS})$")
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

function(_tessaro_static_all)
  foreach(target gRPC::grpc++ protobuf::libprotobuf OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB)
    _tessaro_make_static(${target})
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tessaro_static_all)
