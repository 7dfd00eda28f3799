#!/usr/bin/env bash
# Runs the EXAMPLES of every manual page as a user would type them, in a
# scratch folder, with the built programs first on PATH; each command must
# end with status 0. A command that plays or records sound (aplay, arecord)
# or needs a radio (a running rigctld, a HackRF) is left out, and one that
# needs sox is run only where sox is installed.
#
#   manual_examples.sh BIN_DIR MAN_PAGE...
set -uo pipefail
bin=$(cd "$1" && pwd)
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$bin:$PATH"
failed=0
for page in "$@"; do
  # The lines between .nf and .fi under .SH EXAMPLES, roff escapes undone;
  # a line ending in | goes on with the next.
  commands=$(awk '/^\.SH EXAMPLES/ { in_examples = 1; next }
                  /^\.SH/ { in_examples = 0 }
                  in_examples && /^\.nf/ { literal = 1; next }
                  in_examples && /^\.fi/ { literal = 0; next }
                  in_examples && literal { print }' "$page" |
             sed -e 's/\\-/-/g' -e 's/\\(dq/"/g' -e 's/\\\\/\\/g' |
             awk '{ line = line $0 } /\|$/ { line = line " "; next } { print line; line = "" }')
  while IFS= read -r command; do
    [ -z "$command" ] && continue
    case "$command" in
      *aplay*|*arecord*) echo "skipped (sound card): $command"; continue ;;
      *--rigctld*|*hackrf_transfer*|*rtl_sdr*) echo "skipped (radio): $command"; continue ;;
      *capture.cu8*|*hf.wav*) echo "skipped (a recording of the air): $command"; continue ;;
      *sox*) command -v sox >/dev/null || { echo "skipped (no sox): $command"; continue; } ;;
    esac
    if (cd "$work" && bash -o pipefail -c "$command" >/dev/null 2>"$work/stderr"); then
      echo "ok: $command"
    else
      echo "FAILED ($(basename "$page")): $command"
      cat "$work/stderr"
      failed=1
    fi
  done <<<"$commands"
done
exit $failed
