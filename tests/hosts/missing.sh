# Sourced by the host checks. `missing REASON`: a check that cannot run here (a tool not installed)
# fails under CI=true, where a skip would let a run pass without it, and elsewhere skips (exit 77,
# the checks' SKIP_RETURN_CODE) with its reason printed.
missing() {
  # CI counts as set as SkipOutsideCi.h reads it: any value but empty, "false" or "0".
  case "${CI:-}" in
    "" | false | 0) ;;
    *) echo "cannot run under CI=true: $1"; exit 1 ;;
  esac
  echo "SKIP: $1"
  exit 77
}
# `needs TOOL... -- PACKAGES`: every tool on the PATH, or `missing`.
needs() {
  local tools=() tool
  while [ $# -gt 0 ] && [ "$1" != -- ]; do tools+=("$1"); shift; done
  shift
  for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || missing "$tool is not installed ($*)"
  done
}
