#!/usr/bin/env bash
# Sources the bash completion and completes words as bash would on Tab; checks that its
# commands, options and kinds are the ones of vorpane-cli --help.
#   completion_test.sh COMPLETION_FILE VORPANE_CLI
set -uo pipefail
source "$1"
cli=$2
failures=0

# complete WORD... : the completions for the last word (give "" for an empty one).
complete_words() {
  COMP_WORDS=(vorpane-cli "$@")
  COMP_CWORD=$#
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  _vorpane_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  if [[ $got != "$want" ]]; then
    echo "FAIL: vorpane-cli $* <Tab>: want [$want], got [$got]"
    failures=$((failures + 1))
  fi
}

expect "generate" gen
expect "--kinds" generate --k
expect "reports" generate --kinds rep
expect "tables,attributes" generate --kinds tables,at
expect "tables,custom-groups" generate --kinds tables,cu
expect "" generate --project ""
expect "csv json xlsx" generate --format ""
expect "xls xlsx" generate --extension ""
expect "--extension" generate --e
expect "ldap standard" projects --login-mode ""
expect "ldap" generate --login-mode l
expect "" generate --proxy ""
expect "--format --from --full" generate --f
expect "" generate --user ""
expect "--modified" generate --full --m
expect "" generate --modified --m
expect "--connections" projects --server demo --user x --co
expect "--objects --out --seed --user" make-demo --projects 3 --
expect "--all-projects" generate --al
expect "--format --id --out" history /srv/inventories --
expect "" history /srv/inventories --id ""
expect "" no-such-command --

# In step with the program: every command and option of the help's usage, every kind.
# Its first start makes the tool's folder: in a home of its own.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
help=$(HOME=$home XDG_DATA_HOME= "$cli" --help)
usage=$(sed -n '/^Usage:/,/^$/p' <<<"$help")
commands=$(grep -oE '^  vorpane-cli [a-z][a-z-]*' <<<"$usage" | awk '{print $2}' | sort | paste -sd ' ')
# The commands, and help COMMAND, which the help names beside them.
expect "$(printf '%s\n' --help --version help $commands | sort | paste -sd ' ')" ""
expect "$commands" help ""
expect "generate" help ge
expect "" help generate ""
for c in $commands; do
  # The usage of one command: its first line and the indented lines after it.
  opts=$(awk -v c="$c" '
    /^  vorpane-cli / { on = ($2 == c) }
    on { print }' <<<"$usage" | grep -oE -- '--[a-z][a-z-]*' | sort -u | paste -sd ' ')
  expect "$opts" "$c" --
done
kinds=$(tr '\n' ' ' <<<"$help" | grep -oE 'KIND: [^.]*' | sed 's/^KIND: //; s/,//g' | tr ' ' '\n' |
        grep -v '^$' | sort | paste -sd ' ')
expect "$(tr ' ' '\n' <<<"all $kinds" | sort | paste -sd ' ')" generate --kinds ""

if ((failures)); then exit 1; fi
echo "completion: all cases pass"
