#!/usr/bin/env bash
# Runs Veltrix.exe on a console under Wine (a tmux pane on the host) and
# checks what stays on the screen: after a run only its last banner, as
# every banner clears the screen first; a caution given during the run,
# with its plain words, below that banner; a refusal with its words; a
# message with a name beyond ASCII; the password asked for on the console
# with echo off, twice to scramble; and, while another run holds the
# directory, the message that this one waits.
# Usage: console.sh WINE64 WINEPREFIX VELTRIX.exe LOCK_HOLDER.exe LETTER SCRATCH
set -euo pipefail
wine=$1 prefix=$2 veltrix=$3 holder=$4 letter=$5 scratch=$6
command -v tmux >/dev/null || { echo "SKIPPED: tmux not found"; exit 77; }
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
socket=
runs=0
trap 'tmux -S "$socket" kill-server 2>/dev/null || true' EXIT
# Wine and tmux both in UTF-8, for a name beyond ASCII.
export WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=C.UTF-8

banner=$'The Quorvanel ][\n----------------\n\nScrambles text for the mail - Edition 1.0'
caution='CAUTION: End-of-file mark NOT found.'
cut_short='The end of the scrambled text is missing, so the letter may be cut short.'
failed=0

# Starts `Veltrix.exe ARGS` in a fresh pane, its status going to `status`.
start_on_console() {
  rm -f status
  [ -z "$socket" ] || tmux -S "$socket" kill-server 2>/dev/null || true
  runs=$((runs + 1))
  socket=$scratch/tmux-$runs
  local command word
  printf -v command '%q %q' "$wine" "$veltrix"
  for word in "$@"; do printf -v command '%s %q' "$command" "$word"; done
  # Without the lock holder's input, which must end when the test says so.
  tmux -S "$socket" new-session -d -x 80 -y 40 "$command; echo \$? > status; sleep 60" 3>&-
}

# The pane's text without the blank lines around it.
screen() { tmux -S "$socket" capture-pane -p | sed -e '/./,$!d' | sed -e ':a' -e '/^\n*$/{$d;N;ba' -e '}'; }

wait_for_status() {
  for _ in $(seq 600); do
    [ -s status ] && return 0
    sleep 0.1
  done
  echo "the run did not end"
  exit 1
}

expect_screen() {  # what, expected status, expected screen
  if [ "$(cat status)" != "$2" ] || [ "$(screen)" != "$3" ]; then
    echo "$1: status $(cat status), the screen:"
    screen
    failed=1
  else
    echo "$1: as expected"
  fi
}

cp "$letter" LETTER.TXT
start_on_console -s 12345678 LETTER.TXT
wait_for_status
expect_screen "a scramble" 0 "$banner"

# The scrambled text without its last body line and closing marker: every
# pass cautions, and the final screen holds all three cautions, each with
# its words.
head -n -2 LETTER.SCR > CUT.SCR
start_on_console -u 12345678 CUT
wait_for_status
given=$'\n\n'"$caution"$'\n\n'"$cut_short"$'\n'
final="$banner"$'\n\n'"$given$given$given"
expect_screen "a text cut short" 0 "${final%$'\n'}"

# A refusal of the text: its plain words follow the message.
cp "$letter" PLAIN.SCR
start_on_console -u 12345678 PLAIN
wait_for_status
expect_screen "no scrambled text" 1 "$banner"$'\n\n\n\n'"ERROR - Cannot find '-=Quorvanel ][=-' marker."$'\n\n'\
"No scrambled text found in this file (nor in the mail's parts or quotes)."

# A message names a file beyond ASCII as it is, whatever the console's
# code page: a read-only output is never replaced.
cp "$letter" "Brief an Jörg.TXT"
printf 'an earlier letter\r\n' > "Brief an Jörg.SCR"
chmod a-w "Brief an Jörg.SCR"
start_on_console -s 12345678 "Brief an Jörg.TXT"
wait_for_status
expect_screen "a message with a name beyond ASCII" 1 "$banner"$'\n\n\n\n'"ERROR - Cannot write file - Brief an Jörg.SCR"

# The password asked for on the console: what is typed never shows, and
# the two typed when scrambling must match.
wait_for_screen() {  # text
  for _ in $(seq 300); do
    screen | grep -qF "$1" && return 0
    sleep 0.1
  done
  return 1
}
type_at_prompts() {  # first password, second password or nothing
  wait_for_screen "Password:" && tmux -S "$socket" send-keys "$1" Enter
  [ $# -lt 2 ] && return 0
  if wait_for_screen "Password again:"; then
    if screen | grep -qF "$1"; then
      echo "the typed password shows on the console"
      failed=1
    fi
    tmux -S "$socket" send-keys "$2" Enter
  fi
}
cp "$letter" ASKED.TXT
start_on_console -s - ASKED.TXT
type_at_prompts 86421357 86421357
wait_for_status
expect_screen "a password asked for twice" 0 "$banner"
start_on_console -u - ASKED
type_at_prompts 86421357
wait_for_status
expect_screen "a password asked for once" 0 "$banner"
if ! tr -d '\r' < ASKED | cmp -s - "$letter"; then
  echo "the text under the password asked for differs"
  failed=1
fi
rm -f ASKED.SCR
start_on_console -s - ASKED.TXT
type_at_prompts 86421357 86421358
wait_for_status
if [ "$(cat status)" != 1 ] || [ "$(screen | tail -n 1)" != "ERROR - Passwords do not match." ] || [ -e ASKED.SCR ]; then
  echo "two passwords that differ: status $(cat status), the screen:"
  screen
  failed=1
else
  echo "two passwords that differ: refused"
fi

# Another run holds the directory: this one says that it waits, below the
# title, that Windows does not name the holder, and completes when the
# other ends.
mkfifo hold
"$wine" "$holder" < hold > held &
exec 3> hold
for _ in $(seq 300); do
  grep -q locked held 2>/dev/null && break
  sleep 0.1
done
start_on_console -u 12345678 LETTER
said="Waiting for another run in this directory to end.
The process that holds its lock cannot be named here."
waiting=""
for _ in $(seq 300); do
  waiting=$(screen | tail -n 2)
  [ "$waiting" = "$said" ] && break
  sleep 0.1
done
if [ -s status ] || [ "$waiting" != "$said" ]; then
  echo "a waiting run: the screen:"
  screen
  failed=1
else
  echo "a waiting run: says so"
fi
exec 3>&-
wait
wait_for_status
expect_screen "a run after waiting" 0 "$banner"
exit $failed
