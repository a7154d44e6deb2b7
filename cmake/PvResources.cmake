# pv_attach_resources(<target> <assetdir>...)
#
# After every link of <target>, appends the files of the asset folders to
# the executable as its resource archive (tools/respack). The asset folders
# are listed relative to the source tree or absolute; files in them are
# named in the archive by their path relative to their folder.
#
# The step runs on each relink only, so the executable is always fresh when
# pvrespack sees it; editing an asset alone does not relink, so the assets
# are also made a link dependency of the target.
function(pv_attach_resources target)
  set(_dirs)
  set(_deps)
  foreach(_dir ${ARGN})
    get_filename_component(_abs ${_dir} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    list(APPEND _dirs ${_abs})
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${_abs}/*)
    list(APPEND _deps ${_files})
  endforeach()
  add_dependencies(${target} pvrespack)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_deps})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:pvrespack> $<TARGET_FILE:${target}> ${_dirs}
    COMMENT "Appending resources to ${target}"
    VERBATIM)
endfunction()
