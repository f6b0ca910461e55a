# Run last by every install (`cmake --install` and CPack's): the folders this install made are
# 0755 whatever the installer's umask, as its files have the modes of their install rules. A
# folder counts as made by this install when it holds nothing but what the install put there;
# folders that were there before and hold other things are left as they are, and bits are only
# ever added, so that a folder such as a setgid /usr/local/bin keeps its own.
# Included by the install script, which sets no policies; this file has a policy scope of its own.
cmake_policy(VERSION 3.25)
set(_karsode_destdir "$ENV{DESTDIR}")
set(_karsode_installed "")
set(_karsode_folders "")
foreach(_karsode_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  # A prefix test, not a regular expression: DESTDIR may hold '+', '.' and the like.
  string(FIND "${_karsode_file}" "${_karsode_destdir}" _karsode_at)
  if(_karsode_destdir AND NOT _karsode_at EQUAL 0)
    set(_karsode_file "${_karsode_destdir}${_karsode_file}")
  endif()
  list(APPEND _karsode_installed "${_karsode_file}")
  get_filename_component(_karsode_folder "${_karsode_file}" DIRECTORY)
  list(APPEND _karsode_folders "${_karsode_folder}")
endforeach()

# From the folders of the installed files upwards, as long as each holds only what was installed
# or folders that do; the deepest first, so that a folder's own folders are judged before it.
set(_karsode_made "")
while(_karsode_folders)
  list(REMOVE_DUPLICATES _karsode_folders)
  list(SORT _karsode_folders)
  list(REVERSE _karsode_folders)
  list(POP_FRONT _karsode_folders _karsode_folder)
  if(_karsode_folder STREQUAL "" OR _karsode_folder STREQUAL "/")
    continue()
  endif()
  file(GLOB _karsode_entries LIST_DIRECTORIES true "${_karsode_folder}/*" "${_karsode_folder}/.*")
  set(_karsode_ours TRUE)
  foreach(_karsode_entry IN LISTS _karsode_entries)
    get_filename_component(_karsode_name "${_karsode_entry}" NAME)
    if(_karsode_name STREQUAL "." OR _karsode_name STREQUAL "..")
      continue()
    endif()
    if(NOT _karsode_entry IN_LIST _karsode_installed AND NOT _karsode_entry IN_LIST _karsode_made)
      set(_karsode_ours FALSE)
      break()
    endif()
  endforeach()
  if(_karsode_ours)
    list(APPEND _karsode_made "${_karsode_folder}")
    get_filename_component(_karsode_parent "${_karsode_folder}" DIRECTORY)
    list(APPEND _karsode_folders "${_karsode_parent}")
  endif()
endwhile()

if(_karsode_made)
  execute_process(COMMAND chmod u+rwx,go+rx ${_karsode_made} RESULT_VARIABLE _karsode_status)
  if(NOT _karsode_status EQUAL 0)
    message(FATAL_ERROR "chmod could not open the installed folders to all")
  endif()
endif()
