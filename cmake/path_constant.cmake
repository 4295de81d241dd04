# vq_path_constant(TARGET NAME PATH): gives TARGET the constant
# `extern const char NAME[]`, holding PATH, from a generated source of its own.
# A path of the checkout differs between clones: as a -D definition it would
# change the compile of every source that sees it, and the compiler cache could
# not serve those sources to another clone; this way only a one-line source is
# compiled again.
function(vq_path_constant target name path)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}.cc)
  file(GENERATE OUTPUT ${source} CONTENT "extern const char ${name}[] = \"${path}\";\n")
  target_sources(${target} PRIVATE ${source})
endfunction()
