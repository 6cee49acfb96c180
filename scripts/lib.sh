# shellcheck shell=bash disable=SC2034
# What the scripts share, sourced by each of them first:
#   source "$(dirname "$0")/lib.sh"
# It makes the project's root the working directory ($root) and defines
# $jobs, $project_version, fail, since, as_root, install_deps,
# cached_install_ready, the cached_build_* steps, fetch_debian_source,
# windows_binaries, configure_windows_window and ctest_under_wine. It prints
# nothing: build-qt-mingw.sh --prefix is read by other scripts.
#
# The scripts run with pipefail, so a reader that stops early (grep -q, head)
# can end its writer with SIGPIPE and fail the pipeline at random: tests of a
# command's output read it to the end (grep ... >/dev/null).

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=$PWD
jobs=$(nproc)

# fail MESSAGE...: the message on standard error, after $fail_context when a
# script sets one, then exit 1.
fail() {
  echo "${fail_context:+$fail_context: }$*" >&2
  exit 1
}

# since MARK: the time from MARK (an $EPOCHREALTIME) to now, as "12.3 s".
since() {
  awk -v from="$1" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", to - from }'
}

# as_root COMMAND...: the command as root, through sudo unless we are root.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# The version the project declares: project(vq5320 VERSION x.y.z ...).
project_version=$(sed -n 's/^project(vq5320 VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)
[ -n "$project_version" ] || fail "CMakeLists.txt: no project(vq5320 VERSION x.y.z ...)"

# The Debian packages, once per run: the first script to ask installs them,
# and the scripts it starts see VQ5320_DEPS_INSTALLED in their environment.
install_deps() {
  if [ "${VQ5320_DEPS_INSTALLED:-}" = 1 ]; then
    return 0
  fi
  scripts/install-deps.sh
  export VQ5320_DEPS_INSTALLED=1
}

# cached_install_ready PREFIX KEY: waits while another run builds the
# install at PREFIX (the lock is held until the calling script ends, so one
# build at a time per install), then succeeds when PREFIX holds an install
# completed from KEY: its vq5320-build-key is written last.
cached_install_ready() {
  local prefix=$1 key=$2
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  [ -f "$prefix/vq5320-build-key" ] && [ "$(cat "$prefix/vq5320-build-key")" = "$key" ]
}

# The steps of a script that builds a library for Windows into the cache
# outside the clone (build-qt-mingw.sh, build-qcustomplot-mingw.sh), which
# takes "[--prefix] [TARGET]":
#   cached_build_options "$@"               sets $target and $print_only
#   cached_build_prefix NAME VERSION LABEL  sets $prefix; with --prefix prints it and ends
#   cached_build_start KEY                  ends when the cache holds an install from KEY,
#                                           else sets $work and $started
#   cached_build_finish                     marks the install complete, prints its prefix
cached_build_options() {
  print_only=false
  if [ "${1:-}" = --prefix ]; then
    print_only=true
    shift
  fi
  target=${1:-x86_64-w64-mingw32}
  case $target in
    x86_64-w64-mingw32 | i686-w64-mingw32) ;;
    *)
      echo "${0##*/}: unknown target $target" >&2
      exit 2
      ;;
  esac
  $print_only || install_deps
}

# The install of NAME at VERSION for $target, shown as "LABEL VERSION".
cached_build_prefix() {
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/vq5320
  cached_build_name=$1
  cached_build_label="$3 $2"
  prefix=$cache/$1-$2-$target
  if $print_only; then
    echo "$prefix"
    exit 0
  fi
}

# KEY: a hash of what the install is made from; a change to any of that
# builds it anew. The work folder is removed when the script ends.
cached_build_start() {
  cached_build_key=$1
  if cached_install_ready "$prefix" "$cached_build_key"; then
    echo "$cached_build_label for $target: reusing $prefix"
    echo "$prefix"
    exit 0
  fi
  started=$EPOCHREALTIME
  work=$(mktemp -d "$cache/$cached_build_name-build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# The key, written last, marks the install complete.
cached_build_finish() {
  echo "$cached_build_key" >"$prefix/vq5320-build-key"
  echo "$cached_build_label for $target: $(since "$started") in all, $(du -sh "$prefix" | cut -f1) in $prefix"
  echo "$prefix"
}

# fetch_debian_source PACKAGE VERSION WORK TREE: Debian's source package
# PACKAGE at VERSION, unpacked into TREE (which must not exist yet), with
# apt's state and the downloads under the directory WORK. The source list and
# apt state are our own, given to apt on its command line: the system's apt
# configuration stays as it is. apt checks the downloads against the signed
# archive index, dpkg-source the uploader's signature (debian-keyring) and the
# checksums in the .dsc.
fetch_debian_source() {
  local package=$1 version=$2 work=$3 tree=$4 codename
  # shellcheck source=/dev/null
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  local apt_dir=$work/apt download=$work/download
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$download"
  : >"$apt_dir/sources.list"
  cat >"$apt_dir/sources.list.d/debian-src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  local apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
  # apt downloads as its unprivileged user where it can write.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$download"
  fi
  apt-get "${apt_options[@]}" update -q
  (cd "$download" && apt-get "${apt_options[@]}" source -q --download-only "$package=$version")
  # The .dsc's name leaves out the version's epoch.
  dpkg-source --require-valid-signature -x "$download/${package}_${version#*:}.dsc" "$tree"
}

# The .exe and .dll files of the Windows build tree $1, sorted, wherever the
# project's CMake files put them. Left out: the build trees nested in it
# (each is checked on its own), wine prefixes (wine's own programs), CMake's
# check programs under CMakeFiles, and run/, where the scripts copy the
# programs they run.
windows_binaries() {
  local dir=$1
  find "$dir" -mindepth 1 -type d \( -name CMakeFiles -o -path "$dir/run" \
    -o -exec test -e '{}/CMakeCache.txt' ';' -o -exec test -e '{}/system.reg' ';' \) -prune \
    -o -type f \( -iname '*.exe' -o -iname '*.dll' \) -print | sort
}

# configure_windows_window DIR BUILD_TYPE [CMAKE_ARGUMENTS...]: configures
# the x86-64 window program's build in DIR against Qt for MinGW and
# QCustomPlot, each built once into its cache (scripts/build-qt-mingw.sh,
# scripts/build-qcustomplot-mingw.sh) or reused. Qt's toolchain file finds
# the cross Qt (the project's own would stop the search at its root path) and
# loads the project's MinGW settings after it.
configure_windows_window() {
  local dir=$1 type=$2 mark=$EPOCHREALTIME qt qcustomplot
  shift 2
  scripts/build-qt-mingw.sh x86_64-w64-mingw32
  qt=$(scripts/build-qt-mingw.sh --prefix x86_64-w64-mingw32)
  echo "Qt for MinGW: $(since "$mark")"
  mark=$EPOCHREALTIME
  scripts/build-qcustomplot-mingw.sh x86_64-w64-mingw32
  qcustomplot=$(scripts/build-qcustomplot-mingw.sh --prefix x86_64-w64-mingw32)
  echo "QCustomPlot for MinGW: $(since "$mark")"
  echo "== $dir"
  cmake -S . -B "$dir" -G Ninja --toolchain "$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/toolchains/x86_64-w64-mingw32.cmake" -DCMAKE_BUILD_TYPE="$type" \
    -DQCustomPlotQt6_DIR="$qcustomplot/lib/cmake/QCustomPlotQt6" "$@"
}

# Retries under wine, one line each, counted for the whole run: the first
# script to ask names the file, and the scripts it starts add to it.
wine_retries_begin() {
  if [ -z "${VQ5320_WINE_RETRIES:-}" ]; then
    export VQ5320_WINE_RETRIES=$root/build/wine-retries.txt
    mkdir -p build
    : >"$VQ5320_WINE_RETRIES"
  fi
}

# "N retries under wine", for the closing lines.
wine_retries_text() {
  local count=0
  if [ -n "${VQ5320_WINE_RETRIES:-}" ] && [ -f "$VQ5320_WINE_RETRIES" ]; then
    count=$(grep -c . "$VQ5320_WINE_RETRIES" || true)
  fi
  if [ "$count" -eq 1 ]; then
    echo "1 retry under wine"
  else
    echo "$count retries under wine"
  fi
}

# A failed test ended by wine's silent start failure: ended within this many
# seconds, with a non-zero exit code, having printed nothing.
wine_start_failure_seconds=2

# list_tests_under_wine DIR RESULTS: ctest's listing of DIR's tests, which
# runs each GoogleTest program under wine once to ask for its tests (the list
# is kept until the program is built again). A start that wine fails there
# would end the whole run before any test, so the listing gets the same one
# more try when every program that failed ended that way: non-zero, nothing
# printed.
list_tests_under_wine() {
  local dir=$1 results=$2
  ctest --test-dir "$dir" -N >"$results/list.txt" 2>&1 && return 0
  if ! /usr/bin/python3 - "$results/list.txt" <<'EOF'; then
import re
import sys

text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
failures = re.findall(r"Error running test executable\.\s+Path: '([^']*)'\s+Result: (\S+)\s+Output:\n(.*?)\n\n", text, re.S)
for path, result, output in failures:
    print(f"listing {path.split()[-1]}: result {result}, {'nothing printed' if not output.strip() else 'with output'}")
sys.exit(0 if failures and all(result != "0" and not output.strip() for _, result, output in failures) else 1)
EOF
    cat "$results/list.txt" >&2
    fail "ctest in $dir could not list its tests"
  fi
  echo "$dir: listing the tests" >>"$VQ5320_WINE_RETRIES"
  echo "== once more: the listing of the tests in $dir, which wine did not start"
  ctest --test-dir "$dir" -N >"$results/list.txt" 2>&1 ||
    { cat "$results/list.txt" >&2; fail "ctest in $dir could not list its tests on its retry"; }
}

# ctest_under_wine DIR [CTEST OPTION...]: the tests of the Windows build tree
# DIR under wine. Wine now and then fails to start a process: it ends at once,
# non-zero, having printed nothing (once in a CI run, not seen here in 15 runs
# of the suite). When every failed test ended that way, those tests run once
# more, each retry counted in $VQ5320_WINE_RETRIES; any other failure, or a
# failure on the second run, fails the step. A Qt Test program run through
# tests/gui/run_qtest.cmake prints nothing of its own under wine: there the
# wrapper's report that the program wrote no results stands for nothing
# printed.
ctest_under_wine() {
  local dir=$1
  shift
  local failed_log=$dir/Testing/Temporary/LastTestsFailed.log results
  results=$(cd "$dir" && pwd)/Testing/wine
  wine_retries_begin
  rm -rf "$results" "$failed_log"
  mkdir -p "$results"
  list_tests_under_wine "$dir" "$results"
  if ctest --test-dir "$dir" --output-on-failure --output-junit "$results/junit.xml" "$@" |
    tee "$results/console.txt"; then
    return 0
  fi
  [ -s "$failed_log" ] || fail "ctest in $dir failed before any test failed"
  if ! /usr/bin/python3 - "$results/junit.xml" "$results/console.txt" "$failed_log" \
    "$wine_start_failure_seconds" <<'EOF'; then
import re
import sys
import xml.etree.ElementTree as ElementTree

junit, console, failed_log, limit = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
cases = {case.get("name"): case for case in ElementTree.parse(junit).getroot().iter("testcase")}
# ctest's closing list tells a non-zero exit ("Failed") from a signal or a timeout.
statuses = {}
with open(console, encoding="utf-8", errors="replace") as lines:
    listed = False
    for line in lines:
        listed = listed or line.startswith("The following tests FAILED:")
        match = re.match(r"^\s+(\d+) - .* \(([^()]*)\)$", line.rstrip("\n"))
        if listed and match:
            statuses[match.group(1)] = match.group(2)
no_results = re.compile(r"CMake Error at .*run_qtest\.cmake:\d+ \(message\):\s+\S+\s+ended\s+with\s+-?\d+\s+"
                        r"and\s+wrote\s+no\s+results")
silent = True
with open(failed_log, encoding="utf-8") as lines:
    for line in lines:
        number, name = line.rstrip("\n").split(":", 1)
        case = cases.get(name)
        seconds = float(case.get("time")) if case is not None else float("inf")
        output = case.findtext("system-out", "") if case is not None else ""
        status = statuses.get(number, "unknown")
        quiet = no_results.sub("", output).strip() == ""
        start_failure = status == "Failed" and seconds < limit and quiet
        silent = silent and start_failure
        print(f"{name}: {status.lower()} after {seconds:.2f} s, "
              f"{'nothing printed' if quiet else 'with output'}: "
              f"{'wine did not start it' if start_failure else 'a failure of its own'}")
sys.exit(0 if silent else 1)
EOF
    fail "tests under wine failed in $dir"
  fi
  cut -d: -f2- "$failed_log" | sed "s|^|$dir: |" >>"$VQ5320_WINE_RETRIES"
  echo "== once more: $(grep -c . "$failed_log") test(s) that wine did not start in $dir"
  ctest --test-dir "$dir" --output-on-failure --rerun-failed "$@" || fail "tests under wine failed on their retry in $dir"
}

# Starts an X server for wine to draw on, its display number and log in $1,
# and sets xvfb_pid and xvfb_display (":N"); the caller kills xvfb_pid.
start_xvfb() {
  local dir=$1
  unset WAYLAND_DISPLAY
  mkdir -p "$dir"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    sleep 0.1
  done
  [ -s "$dir/display" ] || { cat "$dir/log" >&2; fail "Xvfb did not start"; }
  xvfb_display=:$(cat "$dir/display")
}
