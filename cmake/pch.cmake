# tessaro_pch(<target> <header>...): precompiles the heavy library headers
# that most of a target's files include (nlohmann's JSON alone takes some
# three seconds to parse in every file). TESSARO_PCH=OFF turns it off, to
# check that every file still includes what it uses.
option(TESSARO_PCH "Precompile the common library headers of each target" ON)
function(tessaro_pch target)
  if(TESSARO_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
