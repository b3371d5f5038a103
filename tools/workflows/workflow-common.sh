# shellcheck shell=bash
# Shared by the sample workflow commands: reads the command line the alerting service passes
# (the query server's URL, then "--name value" options, "--is-alert" without a value, and
# "--config FILE" naming the watcher's settings) and reads members of those settings.
# Sourced, not run; the sourcing script sets WF_NAME first (used in every message).

# Every option of the command line by its name with "-" turned into "_" ("--alert-name" is
# alert_name), the URL as "url"; --is-alert sets is_alert to "true".
declare -A WF_ARGS=()

# Prints "<WF_NAME>: <message>" on standard error and exits with status 1.
wf_fail() {
  echo "$WF_NAME: $*" >&2
  exit 1
}

# Fills WF_ARGS from the command line and checks that the settings file is a JSON object.
wf_parse_args() {
  local key
  while (($# > 0)); do
    case $1 in
      --is-alert)
        WF_ARGS[is_alert]=true
        shift
        ;;
      --*)
        (($# >= 2)) || wf_fail "option $1 needs a value"
        key=${1#--}
        WF_ARGS[${key//-/_}]=$2
        shift 2
        ;;
      *)
        [[ -z ${WF_ARGS[url]+set} ]] || wf_fail "unexpected argument '$1'"
        WF_ARGS[url]=$1
        shift
        ;;
    esac
  done
  [[ -n ${WF_ARGS[config]:-} ]] || wf_fail "no settings file: pass --config FILE"
  [[ -r ${WF_ARGS[config]} ]] || wf_fail "cannot read the settings file ${WF_ARGS[config]}"
  jq -e 'type == "object"' "${WF_ARGS[config]}" >/dev/null 2>&1 ||
    wf_fail "the settings file ${WF_ARGS[config]} does not hold a JSON object"
}

# Prints the string member $1 of the settings; fails when it is missing, empty or no string.
wf_setting() {
  local value
  value=$(jq -r --arg name "$1" '.[$name] | strings' "${WF_ARGS[config]}") || value=""
  [[ -n $value ]] || wf_fail "the settings have no member \"$1\" (a non-empty string)"
  printf '%s\n' "$value"
}

# Prints the number member $1 of the settings, or $2 when it is absent; fails on another type.
wf_number_setting() {
  jq -er --arg name "$1" --argjson default "$2" \
    '.[$name] // $default | numbers' "${WF_ARGS[config]}" ||
    wf_fail "the settings member \"$1\" must be a number"
}

# Succeeds when the delivery is a recovery: the alert is back under its thresholds. A recovery
# comes with all four counts 0, which no notification of a firing alert ever has.
wf_is_recovery() {
  local key
  for key in alert_critical_group_count alert_warning_group_count \
    alert_critical_trigger_count alert_warning_trigger_count; do
    [[ ${WF_ARGS[$key]:-} == 0 ]] || return 1
  done
}

# Prints the arguments as one compact JSON object; the four counts become numbers. The session
# token is left out (a credential has no place in a log): token_received tells whether one came.
wf_arguments_json() {
  local key
  local -a named=()
  for key in "${!WF_ARGS[@]}"; do
    [[ $key == token ]] || named+=(--arg "$key" "${WF_ARGS[$key]}")
  done
  jq -cnS --argjson token_received "$([[ -n ${WF_ARGS[token]:-} ]] && echo true || echo false)" \
    "${named[@]}" '
    $ARGS.named
    | with_entries(if (.key | endswith("_count")) then .value |= tonumber else . end)
    | .is_alert = (.is_alert == "true")
    | .token_received = $token_received' ||
    wf_fail "the alert counts on the command line are not numbers"
}
