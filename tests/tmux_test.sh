#!/usr/bin/env bash
# mapscan in tmux, as a person at a terminal meets it: commands typed with
# send-keys, the screen read back with capture-pane. Usage: tmux_test.sh
# MAPSCAN TREEGEN
set -euo pipefail
mapscan=$(realpath "$1")
treegen=$(realpath "$2")
export TERM=${TERM:-xterm}
[[ $TERM == dumb ]] && export TERM=xterm
work=$(mktemp -d)
# The program's cache in the scratch directory, never the user's.
export XDG_CACHE_HOME=$work/cache
sock="mapscan-test-$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tm kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
passed=0
fail() {
  echo "FAIL: $*"
  echo "---- screen ----"
  tm capture-pane -p -t t || true
  echo "----------------"
  failures=$((failures + 1))
}
case_failures=0
begin_case() { case_failures=$failures; }
ok() {  # counts the case as passed when it failed nothing
  if ((failures == case_failures)); then
    passed=$((passed + 1))
    echo "ok: $*"
  fi
}

screen() { tm capture-pane -p -J -t t; }
type_line() { tm send-keys -t t -l "$1"; tm send-keys -t t Enter; }
wait_for() {  # TEXT [SECONDS]
  local deadline=$((SECONDS + ${2:-20}))
  while ((SECONDS < deadline)); do
    grep -qF -- "$1" <<<"$(screen)" && return 0
    sleep 0.1
  done
  return 1
}
fresh() {
  type_line "clear"
  sleep 0.3
  tm clear-history -t t
}
cursor_visible() { [[ $(tm display -p -t t '#{cursor_flag}') == 1 ]]; }
# Waits until the shell has the terminal again (the program has ended).
wait_shell() {
  local deadline=$((SECONDS + 20))
  while ((SECONDS < deadline)); do
    [[ $(tm display -p -t t '#{pane_current_command}') == bash ]] && return 0
    sleep 0.1
  done
  return 1
}
# Waits until the cursor is hidden (the program has the terminal).
wait_cursor_hidden() {
  local deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    cursor_visible || return 0
    sleep 0.1
  done
  return 1
}
# Runs mapscan in DIR, typed at the prompt, then the status and the mode.
start_run() {  # DIR NAME
  begin_case
  fresh
  type_line "cd '$1' && '$mapscan'; echo \"rc=\$?\"; stty -g > '$work/after-$2'; echo done-\"\"$2"
}
check_end() {  # NAME RC
  # The typed command reads done-""NAME, so only the echo matches.
  wait_for "done-$1" 60 || { fail "$1: did not end"; return 1; }
  grep -qx "rc=$2" <<<"$(screen)" || fail "$1: exit status is not $2"
  cursor_visible || fail "$1: cursor hidden after the run"
  cmp -s "$work/before" "$work/after-$1" || fail "$1: terminal mode changed"
}

# Trees: the sample, and long runs: an archive of map keys after a real
# one, that takes seconds (mid) or far longer than any case waits (long).
# Their lines scroll by: a run is seen going by a line of B's (' ""').
"$treegen" sample "$work/sample"
for t in long mid; do
  mkdir -p "$work/$t/A" "$work/$t/B"
  printf '{\n"classname" "worldspawn"\n"message" "First"\n"nextmap" "first"\n}\n' \
    > "$work/$t/A/PAK0.PAK"
done
"$treegen" entries "$work/long/B/PAK0.PAK" 2000000 b
"$treegen" entries "$work/mid/B/PAK0.PAK" 100000 b

tm new-session -d -s t -x 100 -y 45 "bash --norc --noprofile"
type_line "PS1='$ '; stty -g > '$work/before'; echo ready"
wait_for ready || { fail "shell did not start"; exit 1; }

# A normal run: banner, entries, end.
start_run "$work/sample" normal
if check_end normal 0; then
  s=$(screen)
  for want in "Bitte Warten..." "wait..." 'a1 "' "Programmende" "end"; do
    grep -qF -- "$want" <<<"$s" || fail "normal: '$want' not on the screen"
  done
  ok "normal run"
fi

# Esc, Alt-Esc and Shift-Esc end a long run. tmux has no name for
# Shift-Esc: it is sent as xterm sends it with modifyOtherKeys.
for key in Escape M-Escape shift-escape; do
  rm -f "$work/long"/*/maps.lst
  start_run "$work/long" "$key"
  wait_for ' ""' || { fail "$key: run did not start"; continue; }
  if [[ $key == shift-escape ]]; then
    tm send-keys -t t -l $'\e[27;2;27~'
  else
    tm send-keys -t t "$key"
  fi
  if check_end "$key" 0; then
    s=$(screen)
    # Esc may come between a name and its title: the line is left as it is.
    grep -q "Programmende$" <<<"$s" || fail "$key: no Programmende"
    grep -qx "end" <<<"$s" && fail "$key: run went to its end"
    [[ $(cat "$work/long/A/maps.lst") == $'first "First"\r' ]] ||
      fail "$key: A/maps.lst is not whole lines"
    grep -q '^b1999999 ' "$work/long/B/maps.lst" &&
      fail "$key: B/maps.lst is whole"
    ok "$key ends the run"
  fi
done

# An arrow key does not.
start_run "$work/mid" arrow
wait_for ' ""' || fail "arrow: run did not start"
tm send-keys -t t Up Left
if check_end arrow 0; then
  grep -qx "end" <<<"$(screen)" || fail "arrow: the run did not go to its end"
  ok "arrow keys do not end the run"
fi

# Ctrl-C gives the terminal back. The shell drops the rest of a command
# line whose program died of SIGINT, so the status is asked for after.
begin_case
fresh
type_line "cd '$work/long' && '$mapscan'"
wait_for ' ""' || fail "ctrlc: run did not start"
tm send-keys -t t C-c
wait_shell || fail "ctrlc: the shell did not get the terminal back"
type_line "echo \"rc=\$?\"; stty -g > '$work/after-ctrlc'; echo done-\"\"ctrlc"
check_end ctrlc 130 && ok "Ctrl-C gives the terminal back"

# Ctrl-Z stops the run and gives the terminal back; fg takes it again and
# the run goes on, until Esc.
begin_case
fresh
type_line "cd '$work/long' && rm -f A/maps.lst B/maps.lst"
type_line "'$mapscan'"
wait_for ' ""' || fail "ctrlz: run did not start"
tm send-keys -t t C-z
wait_for "Stopped" || fail "ctrlz: the run did not stop"
cursor_visible || fail "ctrlz: cursor hidden while stopped"
type_line "stty -g > '$work/after-stopped'; echo stopped-\"\"ok"
wait_for "stopped-ok" || fail "ctrlz: no prompt while stopped"
cmp -s "$work/before" "$work/after-stopped" || fail "ctrlz: terminal mode changed while stopped"
type_line "fg"
wait_cursor_hidden || fail "ctrlz: cursor not hidden again after fg"
tm send-keys -t t Escape
wait_for "Programmende" || fail "ctrlz: Esc after fg did not end the run"
# Keys typed before the program has ended are its own: the shell first.
wait_shell || fail "ctrlz: the shell did not get the terminal back"
type_line "echo \"rc=\$?\"; stty -g > '$work/after-ctrlz'; echo done-\"\"ctrlz"
check_end ctrlz 0 && ok "Ctrl-Z and fg"

# A fatal end: started in a directory that is gone.
begin_case
fresh
type_line "mkdir '$work/gone2' && cd '$work/gone2' && rmdir '$work/gone2' && '$mapscan'; echo \"rc=\$?\"; stty -g > '$work/after-fatal'; echo done-\"\"fatal"
if check_end fatal 2; then
  grep -qF "Error 76 at pgm-ctr: 101" <<<"$(screen)" || fail "fatal: no fatal message"
  ok "fatal end"
fi

# Standard output to a file: the lines go there, nothing is drawn, and Esc
# typed at the terminal still ends the run.
rm -f "$work/long"/*/maps.lst
start_run_to() {  # DIR NAME REDIRECTION
  begin_case
  fresh
  type_line "cd '$1' && '$mapscan' $3; echo \"rc=\$?\"; stty -g > '$work/after-$2'; echo done-\"\"$2"
}
start_run_to "$work/long" file "> '$work/out-file'"
for _ in $(seq 200); do [[ -s $work/long/B/maps.lst ]] && break; sleep 0.1; done
[[ -s $work/long/B/maps.lst ]] || fail "file: run did not start"
tm send-keys -t t Escape
if check_end file 0; then
  [[ $(tail -c 13 "$work/out-file") == "Programmende" ]] ||
    fail "file: the file does not end with Programmende"
  grep -q '^wait\.\.\.$' "$work/out-file" || fail "file: no banner in the file"
  grep -qF ' ""' <<<"$(screen)" && fail "file: lines drawn on the terminal"
  ok "output to a file: Esc ends the run, nothing drawn"
fi

# Into a pager: the lines are the pager's to show, and once it quits the
# terminal is as it was (mapscan leaves a terminal whose output goes to a
# pipe alone: the pager keeps its own mode, and gives back what it found).
# Several times, since the two start together.
for i in 1 2 3 4 5 6; do
  start_run_to "$work/sample" "pager$i" "| LESS= less"
  wait_for 'a1 "' || fail "pager$i: the pager does not show the lines"
  tm send-keys -t t q
  check_end "pager$i" 0 && ok "into a pager: the terminal as before ($i)"
done

echo "$passed passed, $failures failed"
((failures == 0))
