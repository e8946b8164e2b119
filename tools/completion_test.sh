#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The bash completion made by the build completes what the tool takes:
# each line typed so far (the word being completed last) against the
# words offered.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -uo pipefail
# shellcheck source=/dev/null
source "${1:?usage: completion_test.sh COMPLETION_SCRIPT}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch key.ir keys.edl notes.txt
fail=0
# typed | offered (sorted, blank-separated)
while IFS='|' read -r typed offered; do
  [[ -z $typed || $typed == \#* ]] && continue
  read -r -a COMP_WORDS <<<"$typed"
  [[ $typed == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kel
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  want=$(xargs -n1 <<<"$offered" | sort | xargs)
  if [[ $got != "$want" ]]; then
    echo "FAIL \"$typed\": offered \"$got\", not \"$want\""
    fail=1
  fi
done <<'CASES'
kel de|deck
kel ti|timecode
kel e|edit
kel deck w|wait
kel --sim deck st|status
kel --com 2 deck |status wait cmd measure
kel --settings deck t|timecode
kel ir send --c|--channel --com --count
kel ir send --channel |0 1 2 3
kel deck status --channel |1 2 3
kel settings set Halb|Halbbildrate
kel settings set Halbbildrate |
kel --tc |dot colon
kel deck status --tc c|colon
kel ir learn --format |kel mode2 pronto
kel deck cmd |play stop pause rew ff rec
kel ir send k|key.ir keys.edl
kel edit k|key.ir keys.edl
kel --settings n|notes.txt
kel timecode f|fields format
kel timecode fields |
kel deck wait 0:00:0|
CASES
exit $fail
