# The library's native build outside R (tests, fuzzing, benchmarks), for
# bash scripts to source: every library source but the R registration, the
# stand-in R host, the include paths and no FMA contraction. It sets
#   native_sources   the sources to compile
#   native_flags     the language, the contraction flag and the include paths
#   native_rinc      R's include directory
# and a caller adds its own optimisation, sanitizers and sources:
#   "$CXX" "${native_flags[@]}" -O2 my.cpp "${native_sources[@]}" -o out
native_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
native_rinc=$(Rscript -e 'cat(R.home("include"))') ||
  { echo "native-recipe: Rscript failed" >&2; return 1; }
mapfile -t native_sources < <(find "$native_top/src" -name '*.cpp' ! -name registration.cpp | LC_ALL=C sort)
native_sources+=("$native_top/tests/native/host/r_host.cpp")
native_flags=(-std=c++17 -ffp-contract=off -I"$native_top/src"
              -I"$native_top/tests/native" -I"$native_rinc")
