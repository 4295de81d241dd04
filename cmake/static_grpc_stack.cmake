# vq_link_grpc_stack_statically(): points the imported targets of the gRPC stack
# (grpc++, grpc, gpr, upb, address_sorting, re2, c-ares, abseil, protobuf,
# yaml-cpp) at Debian's static archives from their -dev packages, so that every
# program of the build links them in. glibc, libstdc++, OpenSSL and zlib stay
# shared: their security updates reach the daemon without a rebuild.
#
# Linked in, the dynamic loader has 9 shared objects to map and relocate instead
# of 58 (a third of the start-up), only the code the daemon calls is mapped, and
# the package depends on no library soname that a Debian release renames
# (libabsl20220623, libyaml-cpp0.7), so the same package installs on Debian 12
# and 13.
#
# Writes ${CMAKE_BINARY_DIR}/static-archives.txt, one archive a line: the
# package build names their source packages in Static-Built-Using
# (debian/static-built-using).
function(vq_link_grpc_stack_statically)
  get_directory_property(imported IMPORTED_TARGETS)
  set(archives "")
  foreach(target IN LISTS imported)
    if(NOT target MATCHES "^(gRPC::|absl::|re2::|c-ares::|protobuf::libprotobuf$|yaml-cpp$)")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      continue()
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
      # A target found through pkg-config names its library as -lNAME.
      get_target_property(items ${target} INTERFACE_LINK_LIBRARIES)
      if(NOT items)
        continue()
      endif()
      set(static_items "")
      foreach(item IN LISTS items)
        # Only the stack's own: -latomic and the like stay as they are.
        if(item MATCHES "^-l(re2|cares)$")
          find_library(vq_static_${CMAKE_MATCH_1} NAMES lib${CMAKE_MATCH_1}.a REQUIRED)
          set(item "${vq_static_${CMAKE_MATCH_1}}")
          list(APPEND archives "${item}")
        endif()
        list(APPEND static_items "${item}")
      endforeach()
      set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${static_items}")
      continue()
    endif()
    get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
    set(properties IMPORTED_LOCATION)
    if(configs)
      foreach(config IN LISTS configs)
        string(TOUPPER "${config}" config)
        list(APPEND properties IMPORTED_LOCATION_${config})
      endforeach()
    endif()
    foreach(property IN LISTS properties)
      get_target_property(location ${target} ${property})
      if(NOT location OR NOT location MATCHES "\\.so(\\.[0-9.]+)?$")
        continue()
      endif()
      string(REGEX REPLACE "\\.so(\\.[0-9.]+)?$" ".a" archive "${location}")
      if(NOT EXISTS "${archive}")
        message(FATAL_ERROR "${target}: no static archive ${archive} beside ${location}")
      endif()
      set_target_properties(${target} PROPERTIES ${property} "${archive}")
      list(APPEND archives "${archive}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES archives)
  list(SORT archives)
  list(JOIN archives "\n" lines)
  file(WRITE ${CMAKE_BINARY_DIR}/static-archives.txt "${lines}\n")
endfunction()
