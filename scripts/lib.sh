# shellcheck shell=bash
# Sourced by the scripts that compile (scripts/test, scripts/demo,
# scripts/fuzz, scripts/cross-windows, bench/run); not a command.

# vantrel_ccache ROOT: sets the array `launcher` to the CMake options that
# put ccache in front of the C++ compiler, when ccache is installed, and
# exports the settings that let one cache serve every checkout on this
# machine (paths under ROOT are hashed relative to it). Every build
# directory of every script goes through the same cache, so a rebuild in
# another directory or a fresh clone compiles only what changed.
vantrel_ccache() {
  launcher=()
  command -v ccache >/dev/null || return 0
  # shellcheck disable=SC2034  # read by the sourcing script
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$1 CCACHE_NOHASHDIR=1
}

# The options of the release build in build/: scripts/test and scripts/demo
# configure it the same way, so that neither rebuilds after the other.
# Debug information is line tables only (-g1): backtraces and sanitizer
# reports keep their file:line, and the build takes about a third less
# compile time than with full -g (what gdb needs for locals: configure a
# Debug build for that).
# shellcheck disable=SC2034  # read by the sourcing script
release_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  -DVANTREL_WERROR=ON -DVANTREL_TESTS=ON)
