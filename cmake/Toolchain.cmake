# Compiler launcher, linker and warnings shared by every target.
find_program(ORRERY_CCACHE ccache)
if(ORRERY_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${ORRERY_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${ORRERY_CCACHE}")
endif()

include(CheckLinkerFlag)
find_program(ORRERY_MOLD mold)
if(ORRERY_MOLD)
  check_linker_flag(CXX "-fuse-ld=mold" ORRERY_HAS_MOLD)
  if(ORRERY_HAS_MOLD)
    add_link_options("-fuse-ld=mold")
  endif()
endif()

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# Precompiled headers and ccache get along only when ccache ignores the pch's time stamps.
if(ORRERY_CCACHE)
  set(ENV{CCACHE_SLOPPINESS} "pch_defines,time_macros,include_file_mtime,include_file_ctime")
  add_compile_options(-fpch-preprocess)
endif()
