# Makes the directories FIRST and SECOND alike for a write through a symbolic link: shared/PTZ.ini
# with a few keys (in the form that every writer keeps as it is), and ini/PTZ.ini a relative
# symbolic link to it.
#   cmake -DFIRST=<dir> -DSECOND=<dir> -P make_linked.cmake
foreach(dir ${FIRST} ${SECOND})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/ini ${dir}/shared)
  file(WRITE ${dir}/shared/PTZ.ini "[Other]\r\nx=1\r\n[PelcoD_Brastok]\r\n5=300\r\n")
  file(CREATE_LINK ../shared/PTZ.ini ${dir}/ini/PTZ.ini SYMBOLIC)
endforeach()
