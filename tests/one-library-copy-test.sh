#!/usr/bin/env bash
# Every program of the build loads one copy of the library at most: libcmicdma.so (the installed
# tools, the examples) or libcmicdma_dev.so (the tests, fuzz harnesses and benchmarks), never
# both, which would be two engines' statics, two type catalogues, two trace facilities of one name
# and two SIGBUS guards in one process. Reads what each built program loads (ldd), so that a
# program linked with both, directly or through a static library, fails here.
#   one-library-copy-test.sh <build directory>
set -uo pipefail
build=$1
checked=0
both=()
while IFS= read -r -d '' program; do
  [ "$(head -c 4 "$program" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  loaded=$(ldd "$program" 2>/dev/null) || continue
  checked=$((checked + 1))
  if grep -qE '(^|/|[[:space:]])libcmicdma\.so' <<<"$loaded" &&
     grep -qE '(^|/|[[:space:]])libcmicdma_dev\.so' <<<"$loaded"; then
    both+=("$program")
  fi
done < <(find "$build" -path '*/CMakeFiles' -prune -o -type f -perm -u+x ! -name '*.so*' -print0)
if [ "$checked" -eq 0 ]; then
  echo "FAIL: no program found under $build" >&2
  exit 1
fi
if [ ${#both[@]} -ne 0 ]; then
  printf 'FAIL: loads both libcmicdma.so and libcmicdma_dev.so: %s\n' "${both[@]}" >&2
  exit 1
fi
echo "$checked programs, each with one copy of the library at most"
