# vantrel_embed(<target> <namespace> <base dir> <files>...)
#
# Compiles the given files into <target> as byte arrays. The generated
# source defines, inside namespace <namespace>,
#   std::span<const vantrel::base::EmbeddedFile> EmbeddedFiles();
# with each file named by its path relative to <base dir> ("/" separators).
function(vantrel_embed target ns basedir)
  set(files ${ARGN})
  string(REPLACE "::" "_" stem ${ns})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${ns} -DBASEDIR=${basedir}
            "-DFILES=${files}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_gen.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/embed_gen.cmake
    COMMENT "Embedding ${ns} files"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
