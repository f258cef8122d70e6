#!/usr/bin/env bash
# make install by a user who may not write below the prefix (the default
# /usr/local for anyone but root) stops before anything is built, and says
# to run it as root or to pass PREFIX=. Root runs the check as uid 65534.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
# A copy the other user can reach: the checkout may be closed to it.
cp "$script" "$work/install.sh"
mkdir -m 0555 "$work/closed"
chmod 0755 "$work" "$work/install.sh"
run=("$work/install.sh")
if [[ $(id -u) -eq 0 ]]; then
  run=(setpriv --reuid=65534 --regid=65534 --clear-groups "$work/install.sh")
fi
for target in "$work/closed" "$work/closed/usr/local"; do
  if said=$("${run[@]}" --check "$target" 2>&1); then
    echo "the check let an install below $target go on" >&2
    exit 1
  fi
  case "$said" in
    *"may not write in $work/closed, so cannot install below $target."*"make install PREFIX="*) ;;
    *) echo "the check said: $said" >&2; exit 1 ;;
  esac
done
# A prefix of the user's own passes.
mkdir "$work/mine"
chmod 0777 "$work/mine"
"${run[@]}" --check "$work/mine/prefix"
echo "install prefix check: ok"
