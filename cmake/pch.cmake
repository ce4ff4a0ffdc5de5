# tessaro_pch(<target> <header>...): precompiles the heavy library headers
# that most of a target's files include (nlohmann's JSON alone takes some
# three seconds to parse in every file). Off by default: with precompiled
# headers the objects depend on the build directory, and the plain build
# must give the same bytes as a release build elsewhere; the sanitizer
# builds of the test command turn it on.
option(TESSARO_PCH "Precompile the common library headers of each target" OFF)
function(tessaro_pch target)
  if(TESSARO_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
