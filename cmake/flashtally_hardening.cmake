# Hardening of every program, as Debian builds its own: position-independent executables, full RELRO (bind now),
# the stack protector and _FORTIFY_SOURCE=2. The last needs an optimising build and stays out of the sanitizer
# builds, which check the same calls their own way.
option(FLASHTALLY_HARDENING "Build hardened programs (PIE, full RELRO, stack protector, _FORTIFY_SOURCE=2)" ON)
if(FLASHTALLY_HARDENING)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  target_compile_options(flashtally_settings INTERFACE -fstack-protector-strong)
  target_link_options(flashtally_settings INTERFACE LINKER:-z,relro LINKER:-z,now)
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_compile_options(flashtally_settings INTERFACE
        $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  endif()
endif()
