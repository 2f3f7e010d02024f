#!/usr/bin/env bash
# mapscan.exe as a Windows user meets it, under wine: what --help says of
# the cache, no folder made for nothing, one end of line for every text the
# program writes (CR LF), and the zip: README.txt, LICENSE.txt and an
# mapscan.exe that carries its version.
#
#   command_test.sh WIN_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail
win=$(realpath "$1")
linux=$(realpath "$2")
wine64=$(dpkg -L wine64 | grep -m1 '/wine64$')
wineserver=$(dirname "$wine64")/wineserver
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
trap '"$wineserver" -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
failures=0
fail() { echo "windows command: FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "windows command: ok: $*"; }
exe=$win/mapscan.exe
"$wine64" wineboot --init >/dev/null 2>&1 || true

# Every line ends in CR LF, and nothing but a line's end is a CR.
crlf_only() {
  python3 -c 'import sys
d = open(sys.argv[1], "rb").read()
sys.exit(0 if d and d.endswith(b"\r\n") and d.count(b"\n") == d.count(b"\r\n")
         and d.count(b"\r") == d.count(b"\r\n") else 1)' "$1"
}

# --help says what this build does with a cache.
"$wine64" "$exe" --help >"$work/help" </dev/null
if grep -q 'LOCALAPPDATA\|cache/mapscan' "$work/help"; then
  fail "--help names a cache directory"
elif ! grep -q 'keeps no cache' "$work/help"; then
  fail "--help says nothing of the cache"
else ok "--help: no cache"; fi

# A run makes no folder of its own, in the user's profile or anywhere.
mkdir -p "$work/tree"
"$linux/treegen" sample "$work/tree" >/dev/null
find "$WINEPREFIX" -type d | sort >"$work/dirs.before"
(cd "$work/tree" && "$wine64" "$exe" </dev/null >"$work/run" 2>"$work/run.err")
(cd "$work/tree" && "$wine64" "$exe" --no-cache </dev/null >/dev/null)
find "$WINEPREFIX" -type d | sort >"$work/dirs.after"
if made=$(comm -13 "$work/dirs.before" "$work/dirs.after") && [[ -n $made ]]; then
  fail "a run made ${made//$'\n'/ }"
else ok "a run made no folder"; fi

# The lines, --help, --version and the messages all end in CR LF; the
# lines are the Linux build's otherwise.
"$wine64" "$exe" --version >"$work/version" </dev/null
status=0
"$wine64" "$exe" --bogus >/dev/null 2>"$work/usage" </dev/null || status=$?
[[ $status == 2 ]] || fail "--bogus: status $status"
for f in run help version usage; do
  if crlf_only "$work/$f"; then ok "$f: CR LF"; else fail "$f: not CR LF"; fi
done
mkdir -p "$work/linux"
"$linux/treegen" sample "$work/linux" >/dev/null
(cd "$work/linux" && "$linux/mapscan" </dev/null >"$work/linux.run")
if cmp -s <(sed 1d "$work/linux.run" | sed 's/$/\r/') <(sed 1d "$work/run"); then
  ok "the lines are the Linux build's"
else fail "the lines differ from the Linux build's"; fi
[[ ! -s $work/run.err ]] || fail "a run said: $(cat "$work/run.err")"

# The zip: what a Windows user opens, nothing for developers.
zip=$(ls "$win"/mapscan-*-windows-x86_64.zip)
listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[[ $listed == "LICENSE.txt README.txt mapscan.exe " ]] ||
  fail "the zip holds $listed"
mkdir -p "$work/zip"
unzip -q "$zip" -d "$work/zip"
was=$failures
for f in README.txt LICENSE.txt; do
  [[ -f $work/zip/$f ]] && crlf_only "$work/zip/$f" || fail "$f: missing or not CR LF"
done
if [[ -f $work/zip/README.txt ]]; then
  for part in 'maps.lst' 'PAK\*.PAK' 'Esc' 'EXIT STATUS' 'fehler' \
              'Error N at pgm-ctr: L' 'keeps no cache' 'double-click'; do
    grep -q "$part" "$work/zip/README.txt" || fail "README.txt: no '$part'"
  done
fi
((failures > was)) || ok "the zip: README.txt, LICENSE.txt, mapscan.exe"

# The version resource of the mapscan.exe a user gets: the fixed numbers
# and the strings Explorer shows.
version=$(sed -n 's/^mapscan \([0-9.]*\)\r\?$/\1/p' "$work/version")
if python3 - "$work/zip/mapscan.exe" "$version" <<'PY'; then ok "version resource $version"; else fail "version resource"; fi
import re, struct, sys
data = open(sys.argv[1], "rb").read()
want = sys.argv[2]
numbers = [int(n) for n in want.split(".")]
fixed = data.find(struct.pack("<I", 0xFEEF04BD))
if fixed < 0:
    sys.exit("no VS_FIXEDFILEINFO")
ms_file, ls_file, ms_product, ls_product = struct.unpack_from("<4I", data, fixed + 8)
packed = (numbers[0] << 16 | numbers[1], numbers[2] << 16)
if (ms_file, ls_file) != packed or (ms_product, ls_product) != packed:
    sys.exit("fixed version %x.%x" % (ms_file, ls_file))
def value(key):
    m = re.search(re.escape(key.encode("utf-16le")) + b"\0\0(?:\0\0)?((?:[^\0].|\0[^\0])*)\0\0",
                  data, re.S)
    return m.group(1).decode("utf-16le") if m else None
for key, expected in (("FileVersion", want), ("ProductVersion", want),
                      ("ProductName", "mapscan"),
                      ("OriginalFilename", "mapscan.exe")):
    if value(key) != expected:
        sys.exit("%s is %r" % (key, value(key)))
if not (value("FileDescription") or "").startswith("mapscan - "):
    sys.exit("FileDescription is %r" % value("FileDescription"))
PY

((failures == 0)) || { echo "windows command: $failures failed"; exit 1; }
echo "windows command: all passed"
