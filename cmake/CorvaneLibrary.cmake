# corvane_expose_headers(<target> <folder>)
#
# Makes the headers of <folder> (a path below the source root, such as
# internal/db) visible to <target> and to whoever links it, and nothing else:
# the include root handed out is a folder of the build tree holding one link,
# <folder> -> the source folder. A library that includes a header of another
# library must therefore link it, so the folders' layering is checked by the
# build. Headers keep their full paths ("internal/db/db.hpp").
function(corvane_expose_headers target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  _corvane_include_root(${target} ${root})
endfunction()

# corvane_expose_header_files(<target> <folder> <file>...)
#
# As corvane_expose_headers, for a target that hands out only some headers of
# a folder (several libraries in one folder, or one library inside another's
# folder): one link per file.
function(corvane_expose_header_files target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(name IN LISTS ARGN)
    if(NOT EXISTS ${root}/${folder}/${name})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${name} ${root}/${folder}/${name} SYMBOLIC)
    endif()
  endforeach()
  _corvane_include_root(${target} ${root})
endfunction()

function(_corvane_include_root target root)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
