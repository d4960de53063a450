#!/usr/bin/env bash
# The bash completion, driven the way bash drives it: COMP_WORDS and
# COMP_CWORD in, COMPREPLY (and the compopt options asked for) out.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -u

source "$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir -p "dir one" configs wireguard
touch "my file.yaml" my-other.yaml configs/home.yaml wireguard/wg0.conf wireguard/office.conf \
  wireguard/notes.txt wg-local.conf
_quorvix_wg_confdir=$scratch/wireguard

# compopt works only inside a completion that readline runs; record instead.
compopt() { compopt_args+="$* "; }

failed=0
# check NAME EXPECTED WORD... : completes the last word; EXPECTED is COMPREPLY
# joined by "|".
check() {
  local name=$1 expected=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  compopt_args=""
  _quorvix_wg
  local got
  got=$(IFS='|'; printf '%s' "${COMPREPLY[*]}")
  if [[ $got != "$expected" ]]; then
    printf 'FAIL %s\n  expected: %s\n  got:      %s\n' "$name" "$expected" "$got"
    failed=$((failed + 1))
  fi
}
# check_opts NAME EXPECTED : the compopt options of the last check.
check_opts() {
  if [[ $compopt_args != "$2" ]]; then
    printf 'FAIL %s\n  expected compopt: %s\n  got:              %s\n' "$1" "$2" "$compopt_args"
    failed=$((failed + 1))
  fi
}

all_options="-config|-server|-user|-wgfilename|-ignoredns|-wg-quick|-postup|-postdown|-verbose"

check "actions" "connect|disconnect|list|status|help" quorvix-wg ""
check "action prefix" "disconnect" quorvix-wg di
check "no action matches" "" quorvix-wg x
check "options after the action" "$all_options" quorvix-wg connect ""
check "single dash" "-wgfilename|-wg-quick" quorvix-wg connect -wg
check "double dash" "--wgfilename|--wg-quick" quorvix-wg connect --wg
check "double dash, all" "-${all_options//|-/|--}" quorvix-wg status --
check "after a boolean, options again" "-verbose" quorvix-wg status -wg-quick -verb
check "after a text option's value" "-server" quorvix-wg connect -config x.yaml -se
check "no values for text options" "" quorvix-wg connect -server ""
check "nor after =" "" quorvix-wg connect -postup = ""
check "boolean value after = (split)" "true" quorvix-wg connect -wg-quick = t
check "boolean value after = (one word)" "-wg-quick=false" quorvix-wg connect -wg-quick=f
check "boolean values, = just typed" "true|false" quorvix-wg connect --verbose =

# Paths: names with blanks stay whole (readline quotes them, -o filenames)
# and directories end in "/" (readline adds it, or we do where it cannot).
check "config file names" "my file.yaml|my-other.yaml" quorvix-wg connect -config my
check_opts "config file names" "-o filenames "
check "a quoted blank" "my file.yaml" quorvix-wg connect -config 'my\ f'
check "an opening quote" "my file.yaml" quorvix-wg connect -config "'my f"
check "a directory" "dir one" quorvix-wg connect --config di
check_opts "a directory" "-o filenames "
check "into a directory" "configs/home.yaml" quorvix-wg connect -config configs/
check "config after = (split)" "my file.yaml|my-other.yaml" quorvix-wg connect -config = my
check "config after = (one word)" "-config=dir one/" quorvix-wg connect -config=dir
check_opts "config after = (one word)" "-o filenames -o nospace "
check "config, = just typed" "configs|dir one|my file.yaml|my-other.yaml|wg-local.conf|wireguard" \
  quorvix-wg connect --config =

# -wgfilename: wg-quick's .conf files first, in that order, then the rest.
check "wgfilename, empty" \
  "$scratch/wireguard/office.conf|$scratch/wireguard/wg0.conf|configs|dir one|my file.yaml|my-other.yaml|wg-local.conf|wireguard" \
  quorvix-wg disconnect -wgfilename ""
check_opts "wgfilename, empty" "-o nosort -o filenames "
check "wgfilename, inside the directory" \
  "$scratch/wireguard/office.conf|$scratch/wireguard/wg0.conf|$scratch/wireguard/notes.txt" \
  quorvix-wg disconnect -wgfilename "$scratch/wireguard/"
check "wgfilename, relative" "wg-local.conf|wireguard" quorvix-wg connect --wgfilename w
check "wgfilename after =" "-wgfilename=wg-local.conf|-wgfilename=wireguard/" \
  quorvix-wg connect -wgfilename=w

if ((failed)); then
  echo "$failed completion case(s) failed"
  exit 1
fi
echo "bash completion: all cases passed"
