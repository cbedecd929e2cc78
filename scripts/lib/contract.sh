# The board's facts for the scripts, from its contract (contract/k6300.json):
# one shell variable per fact, K6300_<SECTION>_<KEY> (K6300_AGENT_PORT,
# K6300_AGENT_COMMUNITY, ...; a list as its items separated by spaces). Sourced.
#
#   k6300_contract_load            sets every fact; status 1, with a message,
#                                  when the file cannot be read
#   k6300_contract_text NAME...    for help texts, which must work before any
#                                  package is installed: the facts when they
#                                  can be read, else each NAME not set names
#                                  its place in the file (K6300_AGENT_PORT:
#                                  "agent.port") and the status is 1
#
# CMake's JSON parser reads the file (cmake/contract.cmake), as the build
# does; where cmake is not installed yet, Python's json module.

k6300_contract_load() {
  local name value
  while read -r name value; do
    [[ $name =~ ^K6300_[A-Z0-9_]+$ ]] && printf -v "$name" '%s' "$value"
  done < <(k6300_contract_facts)
  [ -n "${K6300_AGENT_PORT:-}" ] || {
    echo "contract/k6300.json could not be read (is cmake or python3 installed?)" >&2
    return 1
  }
}

k6300_contract_text() {
  local name fact
  k6300_contract_load 2>/dev/null && return 0
  for name in "$@"; do
    [ -n "${!name:-}" ] && continue
    fact=${name#K6300_}
    printf -v "$name" '%s.%s' "${fact%%_*}" "${fact#*_}"
    printf -v "$name" '%s' "${!name,,}"
  done
  return 1
}

# "K6300_<SECTION>_<KEY> value" per fact, from whichever reader is installed.
k6300_contract_facts() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  if command -v cmake >/dev/null 2>&1; then
    cmake -P "$here/cmake/contract.cmake"
  elif command -v python3 >/dev/null 2>&1; then
    k6300_contract_facts_python "$here/contract/k6300.json"
  fi
}

# The same lines as cmake/contract.cmake prints, read with Python's json.
k6300_contract_facts_python() {
  python3 - "$1" <<'EOF'
import json, sys
with open(sys.argv[1]) as f:
    facts = json.load(f)
for section, keys in facts.items():
    if not isinstance(keys, dict):
        continue
    for key, value in keys.items():
        if key != "about":
            text = " ".join(map(str, value)) if isinstance(value, list) else str(value)
            print("K6300_%s_%s %s" % (section.upper(), key.upper(), text))
EOF
}
