#!/usr/bin/env bash
# mapscan.exe in a real console window: wine's console on a private X
# display, keys typed with xdotool, the window's text, colours, cursor and
# left-over input read back from its screen buffer by console_probe.exe.
#
#   console_window_test.sh WIN_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail
export LC_ALL=C.UTF-8
win=$(realpath "$1")
linux=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../tools/common.sh"
wine64=$(dpkg -L wine64 | grep -m1 '/wine64$')
wineserver=$(dirname "$wine64")/wineserver
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
xvfb_pid=""
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "console window: FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "console window: ok: $*"; }
winpath() { echo "Z:${1//\//\\}"; }

# A private display: -displayfd names a free one.
exec {fd}>"$work/display"
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
timeout 120 "$wine64" wineboot --init >/dev/null 2>&1 || true

# Trees: the sample; glyphs and the wrap rules; a long run without disk:
# hard links to one sparse archive of 8 GB with entities at chosen offsets
# in its first GB (Windows reports no holes: every byte is read, so a run
# outlasts the keys typed into it however fast the threads read).
"$linux/treegen" sample "$work/sample"
mkdir -p "$work/glyphs" "$work/long"
python3 - "$work" <<'EOF'
import sys
work = sys.argv[1]
def entity(name, title):
    return (b'{\n"classname" "worldspawn"\n"message" "' + title +
            b'"\n"nextmap" "' + name + b'"\n}\n')
with open(work + "/glyphs/PAK0.PAK", "wb") as f:
    f.write(b"\x01" * 100 + entity(b"g1", b"Tab\there\x07bell\x1b[31m\x80\xe9\xff")
            + entity(b"n" * 40, b"t" * 40)      # the title does not fit
            + entity(b"e" * 38, b"f" * 39)      # fills the row exactly
            + entity(b"g4", b"After"))
with open(work + "/long/PAK0.PAK", "wb") as f:
    for i, at in enumerate([1 << 20, 300 << 20, 600 << 20, 900 << 20]):
        f.seek(at)
        f.write(entity(b"L%d" % i, b"Long %d" % i))
    f.truncate(8 << 30)
EOF
for i in $(seq 1 40); do ln "$work/long/PAK0.PAK" "$work/long/PAK$i.PAK"; done

probe=$(winpath "$win/tests/console_probe.exe")
exe=$(winpath "$win/mapscan.exe")

# Starts the probe (and mapscan) in a console window in DIR; REPORT names it.
start_window() {  # DIR REPORT [STDOUT_FILE]
  local dir=$1 report=$2
  shift 2
  rm -f "$report" "$report.started"
  (cd "$dir" && "$wine64" wineconsole "$probe" "$(winpath "$report")" "$exe" \
     ${1:+"$(winpath "$1")"} >/dev/null 2>&1 &)
}
wait_file() {  # FILE SECONDS
  local i
  for ((i = 0; i < $2 * 10; ++i)); do [[ -e $1 ]] && return 0; sleep 0.1; done
  return 1
}
window() { xdotool search --sync --onlyvisible --name 'console_probe' | head -n 1; }
press() {  # KEYS...
  local w
  w=$(window)
  xdotool windowfocus --sync "$w"
  xdotool key --clearmodifiers "$@"
}
field() { sed -n "s/^$2 //p" "$1"; }
rows() { sed -n 's/^row //p' "$1"; }
expect_field() {  # REPORT CASE FIELD VALUE
  local v
  v=$(field "$1" "$3")
  [[ $v == "$4" ]] || fail "$2: $3 is '$v', not '$4'"
}
given_back() {  # REPORT CASE
  expect_field "$1" "$2" "cursor given back" 1
  expect_field "$1" "$2" "colours given back" 1
  expect_field "$1" "$2" "marker kept" 1
  expect_field "$1" "$2" "cursor column" 1
}

# --- A normal run: rows, glyphs, wraps, colours, cursor, map lists. --------
for tree in sample glyphs; do
  r=$work/$tree.report
  cp -r "$work/$tree" "$work/$tree.linux"
  (cd "$work/$tree.linux" && detached "$linux/mapscan" </dev/null >/dev/null)
  start_window "$work/$tree" "$r"
  if ! wait_file "$r" 90; then fail "$tree: no report"; continue; fi
  expect_field "$r" "$tree" status 0
  expect_field "$r" "$tree" "cells not light grey on black" 0
  expect_field "$r" "$tree" "esc left in the input" 0
  given_back "$r" "$tree"
  mapfile -t got < <(rows "$r")
  [[ ${got[0]} == "mapscan "* && ${got[1]} == "Bitte Warten..." &&
     ${got[2]} == "wait..." && ${got[-2]} == "Programmende" &&
     ${got[-1]} == "end" ]] || fail "$tree: banner or end rows: ${got[*]}"
  while read -r f; do
    cmp -s "$work/$tree/$f" "$work/$tree.linux/$f" || fail "$tree: $f differs"
  done < <(cd "$work/$tree.linux" && find . -name maps.lst)
  if [[ $tree == glyphs ]]; then
    want=($'g1 "Tab\u25cbhere\u2022bell\u2190[31m\u00c7\u0398\u00a0"'
          "$(printf 'n%.0s' {1..40}) \""
          "$(printf 't%.0s' {1..40})\""
          "$(printf 'e%.0s' {1..38}) \"$(printf 'f%.0s' {1..39})\""
          ""
          "g4 \"After\"")
    for i in "${!want[@]}"; do
      [[ ${got[$((3 + i))]} == "${want[$i]}" ]] ||
        fail "glyphs: row $((3 + i)) is '${got[$((3 + i))]}', not '${want[$i]}'"
    done
  fi
  ok "$tree run"
done

# --- NO_COLOR (set, not empty): every cell in the console's own colours. ---
r=$work/nocolor.report
export NO_COLOR=1
start_window "$work/sample" "$r"
unset NO_COLOR
if wait_file "$r" 90; then
  was=$failures
  expect_field "$r" no_color status 0
  expect_field "$r" no_color "cells not in the probe's colours" 0
  given_back "$r" no_color
  ((failures > was)) || ok "NO_COLOR: the console's own colours"
else
  fail "no_color: no report"
fi

# --- Esc in four shift states, Ctrl+C, and standard output redirected. -----
check_stopped() {  # REPORT CASE
  local r=$1 c=$2
  expect_field "$r" "$c" status 0
  expect_field "$r" "$c" "cursor hidden during the run" 1
  expect_field "$r" "$c" "esc left in the input" 0
  given_back "$r" "$c"
  # "Programmende" at the cursor, no "end"; the entry rows are the lines of
  # the map list, whole but for at most one cut one.
  python3 - "$r" "$work/long/maps.lst" "$work/why" <<'EOF' ||
import sys
rows = [l[4:] for l in open(sys.argv[1], encoding="utf-8").read().splitlines()
        if l.startswith("row ")]
shown = "\n".join(rows[3:])
lst = open(sys.argv[2], "rb").read().decode("latin-1").replace("\r\n", "\n")
why = None
if not shown.endswith("Programmende"):
    why = "the last row is %r" % rows[-1]
else:
    shown = shown[: -len("Programmende")]
    if not lst.startswith(shown) or lst[len(shown):].count("\n") > 1:
        why = "entry rows %r, map list %r" % (shown, lst)
if why:
    open(sys.argv[3], "w").write(why)
    sys.exit(1)
EOF
    fail "$c: $(cat "$work/why")"
}
for key in Escape shift+Escape alt+Escape ctrl+Escape; do
  r=$work/esc.report
  start_window "$work/long" "$r"
  if ! wait_file "$r.started" 60; then fail "$key: did not start"; continue; fi
  sleep 0.5
  press "$key"
  if ! wait_file "$r" 10; then fail "$key: the run did not end"; continue; fi
  check_stopped "$r" "$key"
  ok "$key ends the run"
done

r=$work/ctrlc.report
start_window "$work/long" "$r"
if wait_file "$r.started" 60; then
  sleep 0.5
  press ctrl+c
  if wait_file "$r" 10; then
    # Ended by the system, not by Esc nor at the end of the tree (wine
    # gives such a process status 0).
    [[ $(rows "$r" | tail -n 1) != *Programmende && $(rows "$r" | tail -n 1) != end ]] ||
      fail "ctrl+c: the run ended by itself: $(rows "$r" | tail -n 1)"
    given_back "$r" "ctrl+c"
    ok "ctrl+c ends the run"
  else
    fail "ctrl+c: the run did not end"
  fi
else
  fail "ctrl+c: did not start"
fi

# Standard output redirected: the lines go to the file, nothing is drawn in
# the window, and Esc is still read from the console's input. The run has
# begun once its map list is there (the lines are held for the file).
r=$work/redirected.report
rm -f "$work/long/maps.lst"
start_window "$work/long" "$r" "$work/list.txt"
if wait_file "$work/long/maps.lst" 60; then
  sleep 0.5
  press Escape
  if wait_file "$r" 10; then
    expect_field "$r" redirected status 0
    expect_field "$r" redirected "cursor hidden during the run" 0
    expect_field "$r" redirected "esc left in the input" 0
    given_back "$r" redirected
    [[ -z $(rows "$r") ]] || fail "redirected: the window shows $(rows "$r" | head -n 3)"
    # The file: the banner, the entries of the map list (whole but for at
    # most one cut one), "Programmende", every line ended in CR LF.
    python3 - "$work/list.txt" "$work/long/maps.lst" "$work/why" <<'EOF' ||
import sys
raw = open(sys.argv[1], "rb").read().decode("latin-1")
lines = raw.replace("\r\n", "\n")
lst = open(sys.argv[2], "rb").read().decode("latin-1").replace("\r\n", "\n")
head = lines.split("\n")[:3]
why = None
if raw.count("\n") != raw.count("\r\n"):
    why = "a line of the file ends in LF alone"
elif not (head[0].startswith("mapscan ") and head[1:] == ["Bitte Warten...", "wait..."]):
    why = "the file begins %r" % head
elif not lines.endswith("\nProgrammende\n"):
    why = "the file ends %r" % lines[-40:]
else:
    shown = lines.split("\n", 3)[3][: -len("Programmende\n")]
    if not lst.startswith(shown.rstrip("\n")) or lst[len(shown):].count("\n") > 1:
        why = "entry lines %r, map list %r" % (shown, lst)
if why:
    open(sys.argv[3], "w").write(why)
    sys.exit(1)
EOF
      fail "redirected: $(cat "$work/why")"
    ok "standard output redirected: the lines go to the file, Esc ends the run"
  else
    fail "redirected: Esc did not end the run"
  fi
else
  fail "redirected: the run did not begin"
fi

import -display "$DISPLAY" -window root "$win/console-window.png" 2>/dev/null || true

# --- Started as the window's only program, as from Explorer: the window ---
# stays, with a line that says a key closes it, until a key; the status is
# the run's (1: a map list that is a directory gives "fehler"). The probe's
# runs above share their console: there it never waits.
cp -r "$work/sample" "$work/alone"
find "$work/alone" -name maps.lst -type f -delete
mkdir -p "$work/alone/bad/maps.lst"
echo x >"$work/alone/bad/PAK0.PAK"
rm -f "$work/alone.status"
(cd "$work/alone" && s=0 && { "$wine64" wineconsole "$exe" >/dev/null 2>&1 || s=$?; }
 echo "$s" >"$work/alone.status") &
alone_window() { xdotool search --onlyvisible --name 'mapscan.exe' | head -n 1; }
if wait_file "$work/alone/maps.lst" 60; then
  # Its last map list written, the run is over: the program must not end
  # by itself now.
  still=1
  for _ in $(seq 30); do
    [[ -e $work/alone.status ]] && { still=0; break; }
    sleep 0.1
  done
  if ((still)); then
    import -display "$DISPLAY" -window root "$win/console-alone.png" 2>/dev/null || true
    w=$(alone_window)
    xdotool windowfocus --sync "$w"
    xdotool key --clearmodifiers space
    if wait_file "$work/alone.status" 10; then
      [[ $(cat "$work/alone.status") == 1 ]] ||
        fail "alone: status $(cat "$work/alone.status"), not the run's 1"
      ok "alone in its window: held until a key, with the run's status"
    else
      fail "alone: a key did not close the window"
    fi
  else
    fail "alone: the window closed by itself after the run"
  fi
else
  fail "alone: the run did not write its map lists"
fi
((failures == 0)) || { echo "console window: $failures failures"; exit 1; }
echo "console window: all cases held"
