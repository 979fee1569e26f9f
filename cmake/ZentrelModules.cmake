# Shared build rules of the suite: the private protobuf runtime, schema code
# generation per module, and the link rules that keep each module's runtime
# and schema code to itself.

# --- private protobuf runtime -------------------------------------------------
# tools/setup.sh builds a static, position-independent libprotobuf of the very
# version that Debian's protoc has and caches it outside the clone.
find_program(ZENTREL_PROTOC protoc REQUIRED)
if(NOT ZENTREL_PROTOBUF_PREFIX)
  execute_process(COMMAND dpkg-query -W -f=\${Version} protobuf-compiler
                  OUTPUT_VARIABLE _pb_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(DEFINED ENV{ZENTREL_CACHE})
    set(_cache_root "$ENV{ZENTREL_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_cache_root "$ENV{XDG_CACHE_HOME}/zentrel-suite")
  else()
    set(_cache_root "$ENV{HOME}/.cache/zentrel-suite")
  endif()
  set(ZENTREL_PROTOBUF_PREFIX "${_cache_root}/protobuf-${_pb_version}" CACHE PATH
      "Prefix of the private static PIC protobuf runtime (made by tools/setup.sh)")
endif()
if(NOT EXISTS "${ZENTREL_PROTOBUF_PREFIX}/lib/libprotobuf.a")
  message(FATAL_ERROR "No private protobuf runtime in ${ZENTREL_PROTOBUF_PREFIX}: run tools/setup.sh first")
endif()
add_library(zentrel_protobuf STATIC IMPORTED GLOBAL)
set_target_properties(zentrel_protobuf PROPERTIES
  IMPORTED_LOCATION "${ZENTREL_PROTOBUF_PREFIX}/lib/libprotobuf.a"
  INTERFACE_INCLUDE_DIRECTORIES "${ZENTREL_PROTOBUF_PREFIX}/include"
  INTERFACE_LINK_LIBRARIES Threads::Threads)

# zentrel_add_schema(<target> <proto file>)
# Generates the C++ code of one schema revision for <target> and compiles it
# into <target> itself. Each target gets its own output folder, so two
# revisions whose headers share a name never meet in one include path.
function(zentrel_add_schema target proto)
  get_filename_component(_proto_abs "${proto}" ABSOLUTE)
  get_filename_component(_proto_dir "${_proto_abs}" DIRECTORY)
  get_filename_component(_proto_name "${_proto_abs}" NAME_WE)
  # NAME_WE stops at the first dot; keep the full stem (yb.pb.zentrel2).
  get_filename_component(_proto_file "${_proto_abs}" NAME)
  string(REGEX REPLACE "\\.proto$" "" _stem "${_proto_file}")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${target}_schema")
  file(MAKE_DIRECTORY "${_out}")
  set(_cc "${_out}/${_stem}.pb.cc")
  set(_h "${_out}/${_stem}.pb.h")
  add_custom_command(
    OUTPUT "${_cc}" "${_h}"
    COMMAND ${ZENTREL_PROTOC} "--cpp_out=${_out}" "-I${_proto_dir}"
            "-I${ZENTREL_PROTOBUF_PREFIX}/include" "${_proto_abs}"
    DEPENDS "${_proto_abs}"
    COMMENT "Generating ${_stem} schema code for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${_cc}" "${_h}")
  target_include_directories(${target} PRIVATE "${_out}")
  target_link_libraries(${target} PRIVATE zentrel_protobuf)
endfunction()

# zentrel_private_module(<target> [VERSION_SCRIPT <file>])
# Hidden visibility for everything compiled into <target>, static libraries
# kept local, and (for shared libraries) exactly the names of the version
# script exported.
function(zentrel_private_module target)
  cmake_parse_arguments(ARG "" "VERSION_SCRIPT" "" ${ARGN})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL")
  if(ARG_VERSION_SCRIPT)
    get_filename_component(_vs "${ARG_VERSION_SCRIPT}" ABSOLUTE)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${_vs}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_vs}")
  endif()
endfunction()

# Static libraries that go into modules are compiled hidden and PIC as well.
function(zentrel_hidden_static target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
endfunction()
