# Fails when a file in a folder of SOURCE_DIR includes a file of a folder
# of a higher layer, or of another folder of its own layer. LAYERS lists
# the layers from the bottom, separated by ";", the folders of one layer
# by ",".
#
#   cmake -DSOURCE_DIR=src "-DLAYERS=platform,host;config;handle;engine;routers;frame" -P check_layers.cmake
set(rank 0)
foreach(layer IN LISTS LAYERS)
  string(REPLACE "," ";" folders "${layer}")
  foreach(folder IN LISTS folders)
    set(rank_of_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(problems)
file(GLOB files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*/*)
foreach(file IN LISTS files)
  get_filename_component(folder ${file} DIRECTORY)
  if(NOT DEFINED rank_of_${folder})
    list(APPEND problems "${file}: folder ${folder} is in no layer")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^#include \"[^/\"]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^/\"]+)/.*" "\\1" target "${line}")
    if(target STREQUAL folder)
      continue()
    endif()
    if(NOT DEFINED rank_of_${target} OR NOT rank_of_${target} LESS rank_of_${folder})
      list(APPEND problems "${file} includes ${target}/, which is not below ${folder}/")
    endif()
  endforeach()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "includes against the layers:\n  ${text}")
endif()
message(STATUS "every include of ${SOURCE_DIR} goes to its own folder or a lower layer")
