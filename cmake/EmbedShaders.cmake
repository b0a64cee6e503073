# Turns GLSL files into one C++ source of NUL-terminated strings.
# A line  #include "name.glsl"  is replaced by that file's text, so a block shared by
# several shaders lives once in the tree and whole in every compiled source.
# Inputs: SHADER_DIR, OUTPUT, SHADERS (list of file names, each becomes <NAMESPACE>::<stem>),
# HEADER and NAMESPACE (default render/Shaders.h and corvane::shaders, the plugin's), and
# JOINED_DIR: each source is also written there whole, byte for byte as embedded, for the checks
# of other compilers.
function(read_glsl path out)
  file(READ "${path}" text)
  string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
  foreach(inc IN LISTS includes)
    string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" name "${inc}")
    read_glsl("${SHADER_DIR}/${name}" included)
    string(REPLACE "${inc}\n" "${included}" text "${text}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(NOT HEADER)
  set(HEADER render/Shaders.h)
endif()
if(NOT NAMESPACE)
  set(NAMESPACE corvane::shaders)
endif()
set(body "// Generated from GLSL sources at build time. Do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n")
foreach(name IN LISTS SHADERS)
  read_glsl("${SHADER_DIR}/${name}" text)
  if(JOINED_DIR)
    file(WRITE "${JOINED_DIR}/${name}.tmp" "${text}")
    file(COPY_FILE "${JOINED_DIR}/${name}.tmp" "${JOINED_DIR}/${name}" ONLY_IF_DIFFERENT)
    file(REMOVE "${JOINED_DIR}/${name}.tmp")
  endif()
  string(REGEX REPLACE "\\.glsl$" "" stem "${name}")
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "\nstatic const char k_${stem}[] = {${bytes} 0};\nconst char* const ${stem} = k_${stem};\n")
endforeach()
string(APPEND body "\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
