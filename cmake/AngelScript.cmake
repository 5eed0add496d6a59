# AngelScript and the add-ons the engine uses, compiled from the sources that
# tools/setup-deps.sh unpacks (Debian's source package plus our patch).
set(MW_ANGELSCRIPT_DIR "${CMAKE_SOURCE_DIR}/.deps/angelscript" CACHE PATH "Unpacked AngelScript sources")
if(NOT EXISTS "${MW_ANGELSCRIPT_DIR}/angelscript/include/angelscript.h")
  message(FATAL_ERROR "AngelScript sources not found in ${MW_ANGELSCRIPT_DIR}: run tools/setup-deps.sh (make deps)")
endif()

file(GLOB MW_AS_LIB_SOURCES CONFIGURE_DEPENDS "${MW_ANGELSCRIPT_DIR}/angelscript/source/*.cpp")
set(MW_AS_ADDON "${MW_ANGELSCRIPT_DIR}/add_on")
set(MW_AS_ADDON_SOURCES
  ${MW_AS_ADDON}/scriptarray/scriptarray.cpp
  ${MW_AS_ADDON}/scriptstdstring/scriptstdstring.cpp
  ${MW_AS_ADDON}/scriptstdstring/scriptstdstring_utils.cpp
  ${MW_AS_ADDON}/scriptdictionary/scriptdictionary.cpp
  ${MW_AS_ADDON}/scriptfile/scriptfile.cpp
  ${MW_AS_ADDON}/scriptfile/scriptfilesystem.cpp
  ${MW_AS_ADDON}/scriptmath/scriptmath.cpp
  ${MW_AS_ADDON}/scriptbuilder/scriptbuilder.cpp
  ${MW_AS_ADDON}/scripthelper/scripthelper.cpp
)

add_library(angelscript STATIC ${MW_AS_LIB_SOURCES} ${MW_AS_ADDON_SOURCES})
target_include_directories(angelscript SYSTEM PUBLIC
  "${MW_ANGELSCRIPT_DIR}/angelscript/include"
  "${MW_AS_ADDON}")
target_compile_options(angelscript PRIVATE -w)
if(MW_SANITIZE)
  # The library packs values at unaligned offsets by design; its own
  # undefined-behaviour reports are not ours to fix. Memory errors still count.
  target_compile_options(angelscript PRIVATE -fno-sanitize=undefined)
endif()
target_compile_definitions(angelscript PUBLIC AS_USE_STLNAMES=0)
target_link_libraries(angelscript PUBLIC Threads::Threads)
set_target_properties(angelscript PROPERTIES POSITION_INDEPENDENT_CODE ON)
