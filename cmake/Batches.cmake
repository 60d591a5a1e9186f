# Batched units that two checkouts of one commit compile identically.
#
# CMake's own batched ("unity") sources include each file by its absolute
# path, so a fresh clone in another folder writes different batch files, the
# compiler cache misses in its direct mode and has to run the preprocessor on
# every batch to find the cached object. These batches include their files by
# paths relative to the batch file; with the build tree inside the checkout
# (the presets' build/<name>), every clone writes the same bytes.
#
# kestrin_relocatable_batches() runs once, after every folder has declared its
# targets: it replaces the C++ sources of each target that would be batched
# with batches of the target's UNITY_BUILD_BATCH_SIZE files, in source order, and
# turns CMake's own batching off for it. Generated sources and sources with
# properties of their own are compiled alone, as before. A target may name in
# its KESTRIN_BATCH_STARTS property the sources that each begin a new batch
# (kestrin_batch_groups in Kestrin.cmake), so that sources sharing their
# headers go together.

function(kestrin_batch_targets_in dir out)
  get_property(found DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kestrin_batch_targets_in("${sub}" more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Writes the batch gathered so far (`content`, `in_batch` files) as the next
# of `batch_files`; a macro, so it works on kestrin_batch_target's variables.
macro(kestrin_write_batch)
  file(CONFIGURE OUTPUT "${batch_dir}/batch_${index}.cpp" CONTENT "${content}" @ONLY)
  list(APPEND batch_files "${batch_dir}/batch_${index}.cpp")
  math(EXPR index "${index} + 1")
  set(in_batch 0)
  set(content "")
endmacro()

function(kestrin_batch_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(unity ${target} UNITY_BUILD)
  if(NOT unity)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  # A target whose sources are heavy sets a smaller UNITY_BUILD_BATCH_SIZE
  # of its own (it starts as CMAKE_UNITY_BUILD_BATCH_SIZE).
  get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
  if(NOT size OR size LESS 1)
    set(size 8)
  endif()

  set(kept)
  set(batched)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      list(APPEND kept "${source}")
      continue()
    endif()
    if(IS_ABSOLUTE "${source}")
      set(path "${source}")
    else()
      set(path "${source_dir}/${source}")
    endif()
    cmake_path(NORMAL_PATH path)
    set(own_properties FALSE)
    foreach(property OBJECT_DEPENDS COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(value "${path}" TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(own_properties TRUE)
      endif()
    endforeach()
    string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
    if(path MATCHES "\\.(cpp|cc|cxx)$" AND in_build EQUAL -1 AND NOT own_properties)
      list(APPEND batched "${path}")
    else()
      list(APPEND kept "${source}")
    endif()
  endforeach()

  get_target_property(starts ${target} KESTRIN_BATCH_STARTS)
  if(NOT starts)
    set(starts "")
  endif()

  list(LENGTH batched count)
  if(count LESS 2)
    # One file needs no batch; CMake's batching would only wrap it.
    set_property(TARGET ${target} PROPERTY UNITY_BUILD OFF)
    return()
  endif()
  set(batch_dir "${binary_dir}/${target}.batches")
  set(batch_files)
  set(index 0)
  set(in_batch 0)
  set(content "")
  foreach(path IN LISTS batched)
    # A batch ends when it is full or when the next source starts a group.
    if(in_batch EQUAL size OR (in_batch GREATER 0 AND path IN_LIST starts))
      kestrin_write_batch()
    endif()
    file(RELATIVE_PATH relative "${batch_dir}" "${path}")
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
  endforeach()
  if(in_batch GREATER 0)
    kestrin_write_batch()
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batch_files})
  set_property(TARGET ${target} PROPERTY UNITY_BUILD OFF)
endfunction()

# Targets whose batches of sixteen took a compiler past 1.1 GB (peak resident
# memory of one unit, checking build): smaller batches, so that two or three
# compilers side by side fit a small machine. A batch's memory grows with all
# the code it holds, not with its heaviest source: the sources of the render
# tests take 230-720 MB each alone and 1.1-1.3 GB twelve or sixteen together.
# Each further batch parses the target's headers once more (5-20 CPU-seconds
# here), so only these are split.
# The host's batches are small also because changing one of its sources
# recompiles its whole batch before the window and its tests relink; its
# groups (apps/kestrin) decide which sources go together.
set(KESTRIN_BATCH_SIZES
  vornet-app=6 vornet-app-tests=6
  vornet-desktop=12 vornet-desktop-tests=6
  vornet-control-exec-tests=4
  vornet-desk-model=8 vornet-desk-model-tests=7
  vornet-render-tests=6
  vornet-content-export-tests=4 vornet-sheets-tests=4
  kestrin-host=5 kestrin-host-tests=4 kestrin-cli-tests=4)

function(kestrin_relocatable_batches)
  foreach(entry IN LISTS KESTRIN_BATCH_SIZES)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 target)
    list(GET entry 1 size)
    if(TARGET ${target})
      set_property(TARGET ${target} PROPERTY UNITY_BUILD_BATCH_SIZE ${size})
    endif()
  endforeach()
  kestrin_batch_targets_in("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    kestrin_batch_target(${target})
  endforeach()
endfunction()
