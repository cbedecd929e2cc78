# The one build folder the scripts, the fleet and the README share (build/,
# the normal preset's), and how a script builds programs into it. Sourced.
#
# k6300_build DIR LOG CMAKE-ARGS... -- TARGET...: configures DIR when it has no
# cache yet (with CMAKE-ARGS, tests off: the board's packages do not include
# GoogleTest), keeps the choices of a folder already configured, then builds
# the TARGETs; everything goes to LOG.
k6300_build_dir=build

k6300_build() {
  local dir=$1 log=$2 args=()
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  mkdir -p "$dir" || return 1
  (
    if [ ! -f "$dir/CMakeCache.txt" ]; then
      cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF "${args[@]}" || exit 1
    fi
    cmake --build "$dir" -j "$(nproc)" --target "$@"
  ) >"$log" 2>&1
}
