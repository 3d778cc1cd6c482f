#!/usr/bin/env bash
# tools/check-commits and the commit-msg hook: which messages they refuse, and that the range
# check reads only the commits after its base, merges left out.
#   check-commits-test.sh <repository root>
set -uo pipefail
root=$1
check=$root/tools/check-commits
hook=$root/tools/hooks/commit-msg
work=$(mktemp -d "${TMPDIR:-/tmp}/check-commits-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect <case> <wanted exit status> <text the output holds, or ""> -- command...
expect() {
  local name=$1 want=$2 holds=$3 out status
  shift 4
  out=$("$@" 2>&1)
  status=$?
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, wanted $want: $out"
  if [ -n "$holds" ] && [[ $out != *"$holds"* ]]; then fail "$name: no \"$holds\" in: $out"; fi
}

s72=$(printf 'S%.0s' $(seq 72))
# 72 characters, 74 bytes: the dash is counted once.
s72dash="${s72:0:71}—"

# Messages, as the hook gets them: name, wanted status, a text of the fault, the message.
cases=(
  "subject, blank line, body|0||Engine: one thing\n\nWhy it changed."
  "a subject of 72 characters|0||$s72\n\nWhy."
  "72 characters with a dash|0||$s72dash\n\nWhy."
  "a subject of 73 characters|1|73 characters|${s72}x\n\nWhy."
  "no body|1|no body|Engine: one thing"
  "a blank body|1|no body|Engine: one thing\n\n   \n"
  "no blank line|1|second line is not blank|Engine: one thing\nWhy it changed."
  "an empty subject|1|subject is empty|\n\nWhy."
  "git's comments are no body|1|no body|Engine: one thing\n\n# Please enter the message\n#\n"
  "below the scissors is no body|1|no body|Engine: one thing\n\n# ------------------------ >8 ------------------------\ndiff --git a/x b/x\n"
  "a comment before the body|0||Engine: one thing\n\n# a comment\nWhy it changed.\n"
  "a fixup to fold in|0||fixup! Engine: one thing"
  "fixup! not at the start|1|no body|Engine: fixup! one thing"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name want holds message <<<"$c"
  printf '%b' "$message" >"$work/message"
  expect "$name" "$want" "$holds" -- "$check" --message "$work/message"
done
expect "no file" 2 "cannot read" -- "$check" --message "$work/none"

# A repository: one refused commit before the base, then after it a good one, a refused one
# and a merge (whose message is git's own, without a body).
repo=$work/repo
git init -q -b main "$repo"
g() { git -C "$repo" -c user.name=t -c user.email=t@example.invalid -c core.hooksPath=/dev/null "$@"; }
commit() { printf '%b' "$1" >"$work/m" && g commit -q --allow-empty -F "$work/m"; }
commit "old: written before the rule, with no body"
base=$(g rev-parse HEAD)
commit "Good: a commit that reads\n\nBecause it says why."
commit "Bad: ${s72}"
g checkout -q -b side
commit "Side: a commit on a branch\n\nMerged below."
g checkout -q main
g merge -q --no-ff --no-edit side
bad=$(g rev-parse --short HEAD^1)

cd "$repo" || exit 1
expect "range: the refused commit after the base" 1 "$bad Bad:" -- "$check" "$base"
out=$("$check" "$base" 2>&1)
[[ $out != *"old:"* ]] || fail "range: a commit before the base was read: $out"
[[ $out != *"Merge"* ]] || fail "range: the merge was read: $out"
[[ $out == *"1 of 3 commits"* ]] || fail "range: wanted 1 of 3 commits refused: $out"
expect "range: from the refused commit on" 0 "1 commits after" -- "$check" "$bad"
expect "range: an unknown base" 2 "no commit" -- "$check" 0123456789abcdef
# A shallow clone lacks the base and its history: said, not failed; a full one is checked.
git clone -q --depth 1 "file://$repo" "$work/shallow"
in_dir() { cd "$1" && shift && "$@"; }
expect "range: a shallow clone" 0 "skipped" -- in_dir "$work/shallow" "$check" "$base"
git clone -q "file://$repo" "$work/full"
expect "range: a full clone" 1 "1 of 3 commits" -- in_dir "$work/full" "$check" "$base"
g checkout -q side
expect "range: a base that is not an ancestor" 2 "not an ancestor" -- "$check" main
g checkout -q main

# The hook, installed as CONTRIBUTING.md says, refuses a commit without a body.
mkdir -p "$repo/tools" && cp -r "$check" "$root/tools/hooks" "$repo/tools/" &&
  g config core.hooksPath tools/hooks
printf 'Hook: no body\n' >"$work/m"
git -C "$repo" -c user.name=t -c user.email=t@example.invalid commit -q --allow-empty -F "$work/m" \
  >"$work/hook.out" 2>&1 && fail "hook: a commit without a body was made"
grep -q "no body" "$work/hook.out" || fail "hook: no reason given: $(cat "$work/hook.out")"
printf 'Hook: a good message\n\nBecause it says why.\n' >"$work/m"
expect "hook: a good message" 0 "" -- "$hook" "$work/m"

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "check-commits: all cases hold"
