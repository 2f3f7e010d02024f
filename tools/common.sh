# Sourced by tools/*, bench/run and .ci/run: the one list of the packages
# each command needs, and portable forms of what the scripts use.

# Building mapscan and running it on the sample tree.
sample_packages=(cmake g++ make)
# tools/check on top of that: GoogleTest, clang with its sanitizer and
# fuzzer runtimes, tmux for the terminal tests, and the tools that make the
# file systems the cache tests mount.
test_packages=(libgtest-dev googletest clang libclang-rt-14-dev tmux
               xfsprogs f2fs-tools squashfs-tools)
# .ci/run on top of both: lint, the benchmarks, the Debian package, the
# Windows build under wine, and the other toolchains.
ci_packages=(clang-format clang-tidy libbenchmark-dev strace time ripgrep
             dpkg-dev lintian file g++-mingw-w64-x86-64 wine wine64
             xvfb xdotool imagemagick g++-11 libc++-dev libc++abi-dev)

# Installs what is missing of the packages named: as root with apt-get;
# otherwise says the exact line to run, and stops.
need_packages() {
  command -v dpkg >/dev/null || return 0  # not Debian: the user knows best
  local missing=() p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "$(basename "$0"): missing packages; install them with:" >&2
    echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "${missing[@]}"
}

# The number of processors, wherever the system keeps it.
cores() {
  nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null ||
    sysctl -n hw.ncpu 2>/dev/null || echo 2
}

# Runs a command in a session of its own, without a controlling terminal,
# and waits for it (util-linux's setsid -w, where that is missing).
detached() {
  if [[ $(setsid --help 2>&1) == *--wait* ]]; then
    setsid -w "$@"
  else
    perl -MPOSIX -e 'my $p = fork; if ($p) { waitpid($p, 0); exit($? >> 8) }
                     POSIX::setsid(); exec @ARGV or exit 127' -- "$@"
  fi
}
