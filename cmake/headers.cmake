# What each library shows of the source tree. A target's sources and its consumers write includes from
# the top of the tree ("addp/addp.h"), but no target sees the top of the tree: each library shows only
# its own folder, through an include root in the build tree that holds a link to that folder (or to
# its public headers one by one), and a target sees the roots of what it links. An include of a folder
# that a target does not link then fails to compile, and the arrows of layers.txt hold in the build,
# not only in scripts/check_layers.py, which checks them header by header.
#
#   <build>/include/folders/<folder>/<folder>   -> the source folder, whole
#   <build>/include/targets/<target>/<folder>/  -> links to the target's public headers only

# Sets <out> to an include root that holds the source folder <folder> (relative to the top), whole.
function(kt4_folder_root folder out)
  string(REPLACE "/" "_" id "${folder}")
  set(root ${PROJECT_BINARY_DIR}/include/folders/${id})
  if(NOT IS_SYMLINK ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# kt4_headers(<target> [FOLDER <folder>] [INTERNAL <header>...] [ONLY <header>...])
#
# Shows <target>'s folder (default: the folder of the calling CMakeLists.txt) to the target and to
# everything that links it:
#   (nothing)  the whole folder
#   INTERNAL   every header of the folder but these: the folder's own implementation headers, which its
#              consumers have no business with. The target itself sees them, and so does a target that
#              links <target>_internal (a test of those internals).
#   ONLY       these headers only: a second target of a folder, or one header that another folder may
#              use without the rest (res/ uses platform/ui's template types, not the dialog layer).
# A new header of the folder is picked up at the next build (the folder is read again then).
function(kt4_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FOLDER" "INTERNAL;ONLY")
  if(NOT ARG_FOLDER)
    file(RELATIVE_PATH ARG_FOLDER ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  kt4_folder_root(${ARG_FOLDER} whole)
  if(NOT ARG_INTERNAL AND NOT ARG_ONLY)
    target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${whole}>)
    return()
  endif()

  set(source_dir ${PROJECT_SOURCE_DIR}/${ARG_FOLDER})
  if(ARG_ONLY)
    set(headers ${ARG_ONLY})
  else()
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${source_dir} ${source_dir}/*.h)
    list(REMOVE_ITEM headers ${ARG_INTERNAL})
  endif()
  foreach(header ${ARG_INTERNAL} ${ARG_ONLY})
    if(NOT EXISTS ${source_dir}/${header})
      message(FATAL_ERROR "kt4_headers(${target}): ${ARG_FOLDER}/${header} does not exist")
    endif()
  endforeach()
  # Made again at each configuration, so that a header removed or made internal leaves no link behind.
  set(root ${PROJECT_BINARY_DIR}/include/targets/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${ARG_FOLDER})
  foreach(header ${headers})
    file(CREATE_LINK ${source_dir}/${header} ${root}/${ARG_FOLDER}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
  if(NOT scope STREQUAL "INTERFACE")
    target_include_directories(${target} PRIVATE ${whole})
  endif()
  if(ARG_INTERNAL)
    add_library(${target}_internal INTERFACE)
    target_include_directories(${target}_internal INTERFACE $<BUILD_INTERFACE:${whole}>)
    target_link_libraries(${target}_internal INTERFACE ${target})
  endif()
endfunction()
