# dm_add_effect(<Name> SOURCES <file>... LIBRARIES <target>...)
#
# One effect in its own folder, named <Name>: the static library
# <name>_core (the sources, <Name>Entry.cpp and the folder's headers, linked
# with the libraries; for the hosts linked with the effect: the LV2 adapter,
# the command line, the tests) and the loadable shared library <Name>, which
# exports only <Name>Factory and <Name>Entry.
function(dm_add_effect name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "dm_add_effect(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  string(TOLOWER "${name}" lower)
  set(here "${CMAKE_CURRENT_SOURCE_DIR}")
  set(entry "${here}/${name}Entry.cpp")

  add_library(${lower}_core STATIC ${arg_SOURCES} "${entry}")
  target_include_directories(${lower}_core PUBLIC "${here}")
  target_link_libraries(${lower}_core PUBLIC ${arg_LIBRARIES})
  set_target_properties(${lower}_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

  add_library(${name} SHARED "${entry}")
  target_link_libraries(${name} PRIVATE ${lower}_core)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Symbols of the static libraries taken in stay private to the plug-in.
  target_link_options(${name} PRIVATE "LINKER:--exclude-libs,ALL")
endfunction()
