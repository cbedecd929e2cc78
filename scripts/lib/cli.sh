# One table per script gives both its --help and its parser, so the two
# cannot disagree. Sourced by the scripts; not a program of its own.
#
# Before calling cli_parse "$@", a script sets
#   cli_name      the name its diagnostics begin with, e.g. scripts/format
#   cli_about     the usage lines and what it does: the text before the options
#   cli_options   an array of "OPTION|VALUE|TEXT": OPTION is --long or "-s, --long",
#                 VALUE names the option's value (empty for a flag)
#   cli_after     text after the options (exit statuses and the like); may be empty
#   cli_operands  what may follow the options ("" for nothing, or e.g. "FILE...")
#   cli_dashdash  1 if "--" ends the options and the rest go to cli_rest
# and defines cli_option LONG VALUE, called for each option given, and, when
# cli_operands is set, cli_operand ARG for each operand. --help and --version
# are added here; an unknown option or a missing value is refused with status 2.

cli_version() {
  local root version
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  IFS= read -r version <"$root/VERSION" || version=unknown
  printf '%s\n' "$version"
}

cli_help() {
  local entry option value text left
  printf '%s\n\nOptions:\n' "$cli_about"
  for entry in "${cli_options[@]}" "-h, --help||print this help and exit" "--version||print the version and exit"; do
    IFS='|' read -r option value text <<<"$entry"
    left="  $option${value:+ $value}"
    if [ ${#left} -lt 24 ]; then
      printf '%-24s%s\n' "$left" "$text"
    else
      printf '%s\n%24s%s\n' "$left" '' "$text"
    fi
  done
  if [ -n "${cli_after:-}" ]; then printf '\n%s\n' "$cli_after"; fi
}

cli_fail() {  # message: a usage error, status 2
  printf '%s: %s (see --help)\n' "$cli_name" "$1" >&2
  exit 2
}

# The long name and the value's name of an option as given, or status 1.
cli_lookup() {
  local entry option value text form
  for entry in "${cli_options[@]}"; do
    IFS='|' read -r option value text <<<"$entry"
    for form in ${option//,/ }; do
      if [ "$form" = "$1" ]; then
        cli_found_long=${option##* }
        cli_found_value=$value
        return 0
      fi
    done
  done
  return 1
}

cli_parse() {
  cli_rest=()
  local arg name given
  while [ $# -gt 0 ]; do
    arg=$1
    shift
    case $arg in
      -h | --help) cli_help; exit 0 ;;
      --version) printf '%s %s\n' "$cli_name" "$(cli_version)"; exit 0 ;;
      --)
        [ "${cli_dashdash:-0}" = 1 ] || cli_fail "unknown argument \"--\""
        cli_rest=("$@")
        return 0 ;;
      --*=*)
        name=${arg%%=*}
        cli_lookup "$name" || cli_fail "unknown argument \"$name\""
        [ -n "$cli_found_value" ] || cli_fail "$name takes no value"
        cli_option "$cli_found_long" "${arg#*=}" ;;
      -?*)
        cli_lookup "$arg" || cli_fail "unknown argument \"$arg\""
        if [ -n "$cli_found_value" ]; then
          [ $# -gt 0 ] || cli_fail "$arg needs $cli_found_value"
          given=$1
          shift
          cli_option "$cli_found_long" "$given"
        else
          cli_option "$cli_found_long" ""
        fi ;;
      *)
        [ -n "${cli_operands:-}" ] || cli_fail "unknown argument \"$arg\""
        cli_operand "$arg" ;;
    esac
  done
}
