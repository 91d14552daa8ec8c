# SPDX-License-Identifier: MIT
# Run by cpack on the staged tree of every package, last: each folder and
# program gets 0755 and every other file 0644. cpack packs the modes it
# finds, and the folders it makes itself and the files of the pre-build
# scripts would otherwise carry the umask's mode, so that a build under
# umask 002 gave another .deb and zip than one under 022.
set(folder_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
list(APPEND staged "${CPACK_TEMPORARY_DIRECTORY}")
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}")
    message(FATAL_ERROR "cpack staged a symbolic link, whose mode cannot be set: ${path}")
  endif()
  get_filename_component(parent "${path}" DIRECTORY)
  if(IS_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS ${folder_mode})
  elseif(parent MATCHES "/${CPACK_TORVANEL_BINDIR}$")
    file(CHMOD "${path}" PERMISSIONS ${folder_mode})
  else()
    file(CHMOD "${path}" PERMISSIONS ${file_mode})
  endif()
endforeach()
