# The board's facts for the scripts, from its contract (contract/k6300.json)
# as cmake/contract.cmake reads it: one shell variable per fact,
# K6300_<SECTION>_<KEY> (K6300_AGENT_PORT, K6300_AGENT_COMMUNITY, ...). Sourced.
k6300_contract_load() {
  local here name value
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  while read -r name value; do
    [[ $name =~ ^K6300_[A-Z0-9_]+$ ]] && printf -v "$name" '%s' "$value"
  done < <(cmake -P "$here/cmake/contract.cmake")
  [ -n "${K6300_AGENT_PORT:-}" ] || { echo "cmake/contract.cmake gave no facts (is cmake installed?)" >&2; return 1; }
}
