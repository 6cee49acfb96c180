#!/usr/bin/env bash
# The Debian package as a user meets it, made from the build tree $1
# (build/double: a Linux build with the window): lintian finds no error or
# warning; apt-get installs it; the programs run from /usr/bin on the
# simulated board; the menu entry validates, the manual pages are found, the
# README and docs/ are there as HTML pages whose links lead to pages,
# pictures and anchors of the package, and
# udev, with our rule alone beside the system's rule that applies its tag,
# gives the seat's user VQ5320 boards and nothing else; apt-get remove --purge
# leaves none of its files behind. The Python package python3-vq5320 installs
# beside it, and its module, from where it is installed, talks to the
# installed server.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
tree=${1:-build/double}
export LC_ALL=C DEBIAN_FRONTEND=noninteractive
fail_context="package test"
started=$EPOCHREALTIME

scripts/package.sh deb "$tree"
deb=$(echo build/package/vq5320_*.deb)
[ -f "$deb" ] || fail "no single package in build/package: $deb"
version=$(dpkg-deb -f "$deb" Version)
[ "$version" = "$project_version" ] || fail "$deb is version $version, the project $project_version"

echo "== lintian $deb"
lintian --info --fail-on error,warning "$deb"

work=$(mktemp -d)
# Other developers' apt runs may hold the lock for a while.
apt=(as_root apt-get -y -o DPkg::Lock::Timeout=600)
purge() {
  local package
  for package in python3-vq5320 vq5320; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep "ok installed" >/dev/null; then
      "${apt[@]}" remove --purge "$package" >"$work/purge.log" 2>&1 || cat "$work/purge.log" >&2
    fi
  done
  rm -rf "$work"
}
trap purge EXIT

# The package's paths as the machine has them: each file, and each
# directory with what it holds.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\.||; s|/$||' | grep . >"$work/paths"
snapshot() {
  local path
  while read -r path; do
    if [ -d "$path" ]; then
      echo "$path/"
      ls -A "$path" | sed "s|^|$path/|"
    elif [ -e "$path" ] || [ -L "$path" ]; then
      echo "$path"
    fi
  done <"$work/paths" | sort -u
}
snapshot >"$work/before"

echo "== apt-get install ./$deb"
"${apt[@]}" install "./$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }
python_deb=build/package/python3-vq5320_${version}_all.deb
[ -f "$python_deb" ] || fail "no $python_deb"
echo "== lintian $python_deb"
lintian --info --fail-on error,warning "$python_deb"
echo "== apt-get install ./$python_deb"
"${apt[@]}" install "./$python_deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install of python3-vq5320 failed"; }

for program in vq5320_cli vq5320_gui vq5320_scpi; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not /usr/bin/$program"
  [ "$("/usr/bin/$program" --version)" = "$program $version" ] || fail "$program --version: not $version"
  # The manual page, found by man as a user asks for it.
  [ "$(man -w "$program")" = "/usr/share/man/man1/$program.1.gz" ] || fail "man -w $program: $(man -w "$program" 2>&1)"
done

export VQ5320_USB=simulator
listed=$(/usr/bin/vq5320_cli --list)
[ "$listed" = "VQ5320 #1 Detected, S/N = QM000001, Desc = VQ5320_A" ] || fail "vq5320_cli --list: $listed"

# The installed window's command-line hand-off (no window appears) sends the
# board what the installed console tool sends.
set_up=(1 100.0e6 2.4e9 1 1 0 3 1)
mkdir "$work/cli" "$work/gui"
VQ5320_SIM_CAPTURE=$work/cli /usr/bin/vq5320_cli "${set_up[@]}" >"$work/cli.out"
QT_QPA_PLATFORM=offscreen VQ5320_SIM_CAPTURE=$work/gui /usr/bin/vq5320_gui "${set_up[@]}"
[ "$(wc -l <"$work/cli/QM000001.log")" -gt 0 ] || fail "vq5320_cli latched no register word"
cmp "$work/cli/QM000001.bin" "$work/gui/QM000001.bin" || fail "vq5320_gui sent other pin bytes than vq5320_cli"

# The installed server answers *IDN? on a free port.
# Made here: the server's own redirection may come after the first look.
: >"$work/scpi.out"
# Its portmapper on a free port too: port 111 is the machine's.
/usr/bin/vq5320_scpi --port 0 --portmapper-port 0 >"$work/scpi.out" 2>"$work/scpi.err" &
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*serving board .* port \([0-9]*\)$/\1/p' "$work/scpi.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { kill "$server"; fail "vq5320_scpi did not start: $(cat "$work/scpi.err")"; }
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf '*IDN?\n' >&3
read -r -t 10 identity <&3 || true
exec 3>&-
# The installed Python module, from its installed place, talks to the
# installed server; a refused value raises before anything is sent.
python_said=$(cd "$work" && env -u PYTHONPATH /usr/bin/python3 - "$port" <<'EOF' 2>&1
import sys
import vq5320
assert vq5320.__file__ == "/usr/lib/python3/dist-packages/vq5320/__init__.py", vq5320.__file__
with vq5320.open(f"TCPIP::127.0.0.1::{sys.argv[1]}::SOCKET") as board:
    board.ch1.frequency = 1.5e9
    try:
        board.ch1.power = 0
    except vq5320.LimitError:
        pass
    else:
        sys.exit("a power of 0 dBm was not refused")
    print(board.identity, board.ch1.frequency)
EOF
) || { kill "$server"; fail "python3-vq5320 against the installed server: $python_said"; }
[ "$python_said" = "Quellmar,VQ5320,QM000001,$version 1500000000.0" ] || { kill "$server"; fail "python3-vq5320: $python_said"; }
# Asked to stop (SIGTERM), the server closes and ends with 0.
kill "$server" 2>/dev/null || true
status=0
wait "$server" || status=$?
[ "$status" -eq 0 ] || fail "vq5320_scpi ended with $status on SIGTERM: $(cat "$work/scpi.err")"
[ "${identity%$'\r'}" = "Quellmar,VQ5320,QM000001,$version" ] || fail "vq5320_scpi *IDN?: $identity"
unset VQ5320_USB
echo "programs from /usr/bin: --version, --list, the window's hand-off, *IDN?, the Python module: ok"

# The menu entry, its command and its icon.
desktop-file-validate /usr/share/applications/vq5320.desktop || fail "desktop-file-validate"
grep -qx "Exec=vq5320_gui" /usr/share/applications/vq5320.desktop || fail "the menu entry does not start vq5320_gui"
python3 -c 'import sys, xml.etree.ElementTree as x; sys.exit(x.parse(sys.argv[1]).getroot().tag != "{http://www.w3.org/2000/svg}svg")' \
  /usr/share/icons/hicolor/scalable/apps/vq5320.svg || fail "the icon is no SVG picture"
echo "menu entry and icon: ok"

# The SCPI server's unit: valid, rated "OK" or better by systemd's own check,
# installed disabled, with its system user and group made.
unit=/usr/lib/systemd/system/vq5320-scpi.service
[ -f "$unit" ] || fail "no $unit"
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 |
  sed -n 's/.*Overall exposure level for vq5320-scpi.service: \([0-9.]*\) \([A-Z]*\).*/\1 \2/p')
case "${exposure#* }" in
  OK | SAFE | PERFECT) ;;
  *) fail "systemd-analyze security rates $unit \"$exposure\", not OK or better" ;;
esac
[ ! -e /etc/systemd/system/multi-user.target.wants/vq5320-scpi.service ] || fail "$unit was enabled on install"
getent group vq5320 >/dev/null || fail "no group vq5320"
[ "$(id -u vq5320)" -lt 1000 ] || fail "vq5320 is no system user"
echo "SCPI server's unit: verified, exposure $exposure, disabled; system user vq5320: ok"

# The reference: a page per Markdown file and the pictures, in the source's
# layout, their links leading to one another.
html=/usr/share/doc/vq5320/html
for file in README.md CHANGELOG.md docs/*.md; do
  [ -f "$html/${file%.md}.html" ] || fail "no $html/${file%.md}.html"
done
for file in docs/*.png; do
  cmp "$file" "$html/$file" || fail "$html/$file is not $file"
done
grep -qF '<title>VQ5320 control program</title>' "$html/README.html" || fail "$html/README.html has not the README's title"
grep -qF '<table>' "$html/README.html" || fail "$html/README.html has no table"
grep -qF 'href="docs/console-tool.html#the-window-program"' "$html/README.html" ||
  fail "$html/README.html does not lead to the console tool's page"
scripts/check-html-links.py "$html" || fail "links between the HTML pages lead nowhere"
echo "HTML reference: ok"

# The udev rule, as udev applies it to a USB device. udevadm test reads a
# device from /sys: here a made-up one, in a mount namespace of its own with
# /sys, /run and /dev replaced, so nothing reaches the machine's udev. The
# verdict is our rule's alone: in that namespace udev's rule directories hold
# only the installed rule and 73-seat-late.rules, which turns its uaccess tag
# into the seat user's ACL (the made-up device brings its subsystem and
# device type itself). Another package's rule, such as one that gives the
# seat's user every FT232R, stays out.
udev_rule=/usr/lib/udev/rules.d/70-vq5320.rules
udev_rules=("$udev_rule" /usr/lib/udev/rules.d/73-seat-late.rules)
[ -f "$udev_rule" ] || fail "no $udev_rule"
mkdir "$work/rules" "$work/no-rules"
cp "${udev_rules[@]}" "$work/rules/"
udev_test() {
  local vendor=$1 product=$2 name=$3 sys=$work/sys dev
  dev=$sys/devices/pci0000:00/0000:00:14.0/usb1/1-1
  rm -rf "$sys" && mkdir -p "$dev" "$sys/bus/usb"
  ln -s ../../../../../bus/usb "$dev/subsystem"
  printf 'MAJOR=189\nMINOR=1\nDEVNAME=bus/usb/001/002\nDEVTYPE=usb_device\nPRODUCT=%s/%s/600\nBUSNUM=001\nDEVNUM=002\n' \
    "${vendor#0}" "$product" >"$dev/uevent"
  echo "$vendor" >"$dev/idVendor"
  echo "$product" >"$dev/idProduct"
  echo "$name" >"$dev/product"
  echo QM000001 >"$dev/serial"
  touch "$work/null"
  # udev reads rules from these directories (/run's is in the tmpfs below).
  as_root unshare --mount --propagation private sh -c '
    mount --bind "$1/rules" /usr/lib/udev/rules.d &&
      for rules in /etc/udev/rules.d /usr/local/lib/udev/rules.d; do
        [ ! -d "$rules" ] || mount --bind "$1/no-rules" "$rules" || exit 1
      done &&
      mount --bind /dev/null "$1/null" && mount --bind "$1/sys" /sys && mount -t tmpfs tmpfs /run &&
      mount -t tmpfs tmpfs /dev && touch /dev/null && mount --bind "$1/null" /dev/null &&
      SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add /sys/devices/pci0000:00/0000:00:14.0/usb1/1-1' \
    sh "$work" </dev/null >"$work/udev.log" 2>&1 || { cat "$work/udev.log" >&2; fail "udevadm test failed"; }
}
# The rule must parse: udevadm names the file and line of anything it cannot read.
udev_test 0403 6001 VQ5320_A
grep -q "^Reading rules file: $udev_rule$" "$work/udev.log" || fail "udevadm did not read $udev_rule"
if ! diff -u <(printf 'Reading rules file: %s\n' "${udev_rules[@]}") <(grep "^Reading rules file: " "$work/udev.log"); then
  fail "udevadm read other rules than ours and 73-seat-late.rules (- not read, + read)"
fi
# Beside the group it gives a board (checked below), nothing.
gid=$(getent group vq5320 | cut -d: -f3)
if grep -F "$udev_rule" "$work/udev.log" | grep -v "^Reading rules file: " | grep -v -E " GROUP $gid\$"; then
  fail "udevadm has something to say about $udev_rule"
fi
# vendor, product ID, access for the seat's user expected, product string
while read -r vendor product expected name; do
  udev_test "$vendor" "$product" "$name"
  tags=$(sed -n 's/^TAGS=//p' "$work/udev.log")
  got=no
  # 73-seat-late.rules turns the tag into the ACL for the seat's user.
  if [[ $tags == *:uaccess:* ]] && grep -qx "run: 'uaccess'" "$work/udev.log"; then
    got=yes
  fi
  [ "$got" = "$expected" ] || fail "udev: $vendor:$product \"$name\": access for the seat's user $got, expected $expected"
  # The server's group vq5320 for a board; the mode and owner stay udev's.
  changes=$(grep -F "$udev_rule" "$work/udev.log" | grep -E " (MODE|GROUP|OWNER) " || true)
  if [ "$expected" = yes ]; then
    grep -E " GROUP $gid\$" <<<"$changes" >/dev/null || fail "udev: $vendor:$product \"$name\": no group vq5320"
    changes=$(grep -v -E " GROUP $gid\$" <<<"$changes" || true)
  fi
  [ -z "$changes" ] || fail "$udev_rule changes more than a board's group: $changes"
done <<'EOF'
0403 6001 yes VQ5320_A
0403 6010 yes VQ5320_B
0403 6014 yes vq5320_c
0403 6015 yes VQ5320
0403 6011 yes Vq5320_Quad
0403 6001 no  VQ5320A
0403 6001 no  FT232R USB UART
0403 6010 no  Dual RS232-HS
1234 6001 no  VQ5320_A
0403 6048 no  VQ5320_A
EOF
echo "udev rule: the seat's user gets VQ5320 boards only: ok"

echo "== apt-get remove --purge python3-vq5320 vq5320"
"${apt[@]}" remove --purge python3-vq5320 vq5320 >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; fail "apt-get remove --purge failed"; }
status=$(dpkg-query -W -f='${db:Status-Status}' vq5320 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "after the purge dpkg has vq5320 as $status"
# Nothing of it left: no path that was not there before, and nothing new in
# the directories it shares with other packages.
left=$(snapshot | comm -13 "$work/before" -)
[ -z "$left" ] || fail "left behind after the purge: $left"
echo "purged: nothing left of its $(grep -c . "$work/paths") paths"
echo "Package test: $(since "$started")"
