# Compiler launcher, linker and warnings shared by every target.
find_program(ORRERY_CCACHE ccache)
if(ORRERY_CCACHE)
  # ccache reads its settings from the environment at build time, so the launcher carries them:
  # paths relative to the source tree (a fresh clone elsewhere reuses the cache) and the
  # sloppiness that lets compilations with precompiled headers be cached.
  set(ORRERY_LAUNCHER env
    "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
    "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
    "${ORRERY_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER ${ORRERY_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ORRERY_LAUNCHER})
  add_compile_options(-fpch-preprocess)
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
