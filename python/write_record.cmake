# Run by the install: writes the installed distribution's RECORD (every file it installed), so
# that `pip uninstall vqd4k18` removes it. Expects site (the folder the package went to) and
# dist_info (its metadata folder's name).
file(GLOB_RECURSE files RELATIVE "${site}" "${site}/vqd4k18/*" "${site}/${dist_info}/*")
list(FILTER files EXCLUDE REGEX "(__pycache__|/RECORD$)")
file(WRITE "${site}/${dist_info}/INSTALLER" "cmake\n")
list(APPEND files "${dist_info}/INSTALLER")
list(REMOVE_DUPLICATES files)
list(SORT files)
set(record "")
foreach(name IN LISTS files)
  file(SIZE "${site}/${name}" size)
  # pip reads the paths; the hash is optional in a RECORD that an installer wrote itself.
  string(APPEND record "${name},,${size}\n")
endforeach()
string(APPEND record "${dist_info}/RECORD,,\n")
file(WRITE "${site}/${dist_info}/RECORD" "${record}")
