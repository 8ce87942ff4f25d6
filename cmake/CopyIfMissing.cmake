# cmake -DSRC=<file> -DDST=<file> -P CopyIfMissing.cmake
# Puts a shipped default file into the installation unless the installation already has one: the
# user's own edits of it are never overwritten by a rebuild.
if(NOT EXISTS "${DST}")
  get_filename_component(dst_dir "${DST}" DIRECTORY)
  file(MAKE_DIRECTORY "${dst_dir}")
  file(COPY_FILE "${SRC}" "${DST}")
endif()
