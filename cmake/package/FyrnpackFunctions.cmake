# Build-time packing steps for a firmware project.
#
#   fyrnpack_add_image(TARGET name OUTPUT file [FORMAT bin|ihex|srec]
#                      [FOLDERS dir...] [FILES file...] [EXCLUDE glob...] [STRICT] [SHORTEN])
#     A target `name` (built by default) that writes the ROM image to `file`
#     (relative: in the current binary folder). The target's property
#     FYRNPACK_OUTPUT holds the image's full path.
#
#   fyrnpack_add_sources(TARGET name OUTPUT_DIR dir [TYPES_PATH path] [BUDGET bytes]
#                        [FOLDERS dir...] [FILES file...] [EXCLUDE glob...] [STRICT] [SHORTEN])
#     A static library `name` compiled from romfs.c, written with romfs.h into
#     `dir`; a firmware links it and includes romfs.h. Without TYPES_PATH the
#     header includes fyrnpack_romfs_types.h, shipped with this package.
#     With BUDGET the step warns when the pair adds more than that many bytes
#     to the firmware (with STRICT too the step still succeeds: it is a
#     warning, as fyrnpack source --budget gives it).
#
# SHORTEN packs names over 19 bytes, and a name another file also has, under
# short stable names, with the references to them rewritten in the packed
# copies (fyrnpack --shorten); the image and the pair then hold the same
# names, so give it to both steps of one site.
#
# Each step's output for the build tool is a stamp file fyrnpack updates
# after every good run; the image, romfs.h and romfs.c are byproducts that
# keep their times when their bytes do not change, so touching a page reruns
# the step and recompiles nothing, and an edit recompiles only romfs.c.
#
# The image holds the FOLDERS' files first, in the order given, then the
# FILES. Relative inputs are taken from the current source folder. The step runs at
# build time, and again exactly when an input changes or a file is added to
# or removed from a folder:
#  - with Ninja, fyrnpack walks the folders when the step runs and writes a
#    depfile naming every file read and every folder walked;
#  - with other generators the folders and what they hold are also globbed
#    (CONFIGURE_DEPENDS, checked at the start of every build) into the step's
#    dependencies: the Makefile generator keeps every path a depfile ever
#    named, so once a file was removed it would rerun the step on every build.

if(CMAKE_VERSION VERSION_LESS 3.20)
  message(FATAL_ERROR "Fyrnpack's CMake functions need CMake 3.20 or later (custom commands with a DEPFILE)")
endif()
# The functions keep the policies in effect where they are defined, whatever
# the project that calls them sets: depfile paths as Ninja expects them.
cmake_policy(PUSH)
cmake_policy(SET CMP0116 NEW)

# Stops the configure step when one of the keywords after `prefix` was not
# given, or an argument was not understood.
macro(_fyrnpack_require function prefix)
  foreach(keyword ${ARGN})
    if(NOT ${prefix}_${keyword})
      message(FATAL_ERROR "${function}: ${keyword} is required")
    endif()
  endforeach()
  if(${prefix}_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${function}: unknown arguments ${${prefix}_UNPARSED_ARGUMENTS}")
  endif()
endmacro()

function(_fyrnpack_inputs prefix out_args out_files)
  set(args)
  foreach(glob IN LISTS ${prefix}_EXCLUDE)
    list(APPEND args "--exclude=${glob}")
  endforeach()
  if(${prefix}_STRICT)
    list(APPEND args --strict)
  endif()
  if(${prefix}_SHORTEN)
    list(APPEND args --shorten)
  endif()
  list(APPEND args --)
  set(files)
  foreach(d IN LISTS ${prefix}_FOLDERS)
    get_filename_component(d "${d}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT IS_DIRECTORY "${d}")
      message(FATAL_ERROR "fyrnpack: ${d} is not a folder")
    endif()
    list(APPEND args "${d}")
    if(NOT CMAKE_GENERATOR MATCHES "Ninja")
      # Every file and folder below, hidden and excluded ones too: one of
      # those changing reruns the step needlessly, but no change is missed.
      # A folder's time changes when a name in it is added or removed.
      file(GLOB_RECURSE below CONFIGURE_DEPENDS LIST_DIRECTORIES true "${d}/*")
      list(APPEND files "${d}" ${below})
    endif()
  endforeach()
  foreach(f IN LISTS ${prefix}_FILES)
    get_filename_component(f "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND args "${f}")
    list(APPEND files "${f}")
  endforeach()
  if(NOT ${prefix}_FILES AND NOT ${prefix}_FOLDERS)
    message(FATAL_ERROR "fyrnpack: give FOLDERS or FILES to pack")
  endif()
  set(${out_args} "${args}" PARENT_SCOPE)
  set(${out_files} "${files}" PARENT_SCOPE)
endfunction()

# With Ninja: fyrnpack's --depfile option and add_custom_command's DEPFILE
# keyword for `path`; with other generators, neither.
function(_fyrnpack_depfile path out_option out_keyword)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(${out_option} "--depfile=${path}" PARENT_SCOPE)
    set(${out_keyword} DEPFILE "${path}" PARENT_SCOPE)
  else()
    set(${out_option} "" PARENT_SCOPE)
    set(${out_keyword} "" PARENT_SCOPE)
  endif()
endfunction()

function(fyrnpack_add_image)
  cmake_parse_arguments(PARSE_ARGV 0 A "STRICT;SHORTEN" "TARGET;OUTPUT;FORMAT" "FOLDERS;FILES;EXCLUDE")
  _fyrnpack_require(fyrnpack_add_image A TARGET OUTPUT)
  if(NOT A_FORMAT)
    set(A_FORMAT bin)
  elseif(NOT A_FORMAT MATCHES "^(bin|ihex|srec)$")
    message(FATAL_ERROR "fyrnpack_add_image: FORMAT is bin, ihex or srec, not ${A_FORMAT}")
  endif()
  _fyrnpack_inputs(A inputs files)
  get_filename_component(out "${A_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(out_dir "${out}" DIRECTORY)
  file(MAKE_DIRECTORY "${out_dir}")
  _fyrnpack_depfile("${out}.d" dep_option dep_keyword)
  # fyrnpack leaves an output whose bytes do not change as it was; the stamp
  # tells the build the step has run, and the image, a byproduct, keeps its
  # time, so nothing made from it is made again (Ninja's restat).
  add_custom_command(OUTPUT "${out}.stamp"
    BYPRODUCTS "${out}"
    COMMAND Fyrnpack::fyrnpack image --format ${A_FORMAT} -o "${out}" "--stamp=${out}.stamp" ${dep_option} ${inputs}
    ${dep_keyword}
    DEPENDS ${files}
    COMMENT "Packing the ROM image ${A_OUTPUT}"
    VERBATIM)
  add_custom_target(${A_TARGET} ALL DEPENDS "${out}.stamp")
  set_target_properties(${A_TARGET} PROPERTIES FYRNPACK_OUTPUT "${out}")
endfunction()

function(fyrnpack_add_sources)
  cmake_parse_arguments(PARSE_ARGV 0 A "STRICT;SHORTEN" "TARGET;OUTPUT_DIR;TYPES_PATH;BUDGET" "FOLDERS;FILES;EXCLUDE")
  _fyrnpack_require(fyrnpack_add_sources A TARGET OUTPUT_DIR)
  set(budget)
  if(DEFINED A_BUDGET)
    if(NOT A_BUDGET MATCHES "^[0-9]+$")
      message(FATAL_ERROR "fyrnpack_add_sources: BUDGET is a number of bytes, not ${A_BUDGET}")
    endif()
    set(budget "--budget=${A_BUDGET}")
  endif()
  set(types "${A_TYPES_PATH}")
  if(NOT types)
    set(types fyrnpack_romfs_types.h)
  endif()
  _fyrnpack_inputs(A inputs files)
  get_filename_component(dir "${A_OUTPUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  file(MAKE_DIRECTORY "${dir}")
  _fyrnpack_depfile("${dir}/romfs.d" dep_option dep_keyword)
  # As for the image: romfs.h and romfs.c keep their times when their bytes
  # do not change, so a touched page recompiles nothing and an edited one
  # only romfs.c.
  add_custom_command(OUTPUT "${dir}/romfs.stamp"
    BYPRODUCTS "${dir}/romfs.h" "${dir}/romfs.c"
    COMMAND Fyrnpack::fyrnpack source -t "${types}" "--output-dir=${dir}" "--stamp=${dir}/romfs.stamp"
            ${budget} ${dep_option} ${inputs}
    ${dep_keyword}
    DEPENDS ${files}
    COMMENT "Writing romfs.h and romfs.c in ${A_OUTPUT_DIR}"
    VERBATIM)
  add_custom_target(${A_TARGET}_pack DEPENDS "${dir}/romfs.stamp")
  add_library(${A_TARGET} STATIC "${dir}/romfs.c" "${dir}/romfs.h")
  add_dependencies(${A_TARGET} ${A_TARGET}_pack)
  set_source_files_properties("${dir}/romfs.c" PROPERTIES LANGUAGE C)
  target_include_directories(${A_TARGET} PUBLIC "${dir}" "${FYRNPACK_FIRMWARE_INCLUDE_DIR}")
endfunction()

cmake_policy(POP)
