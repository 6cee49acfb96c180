#!/usr/bin/env bash
# Builds the vq5320 Python package into OUT (default build/package):
#  - vq5320-<version>-py3-none-any.whl, the wheel for pip on any system
#    (/usr/bin/python3 -m build, Debian's python3-build, without fetching anything);
#  - python3-vq5320_<version>_all.deb, the Debian package: the wheel's module
#    in /usr/lib/python3/dist-packages, with its copyright and changelog.
# The build runs on a copy of python/, so the source tree stays clean.
# Usage: python/build-packages.sh [OUT]
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/../scripts/lib.sh"
out=$(mkdir -p "${1:-build/package}" && cd "${1:-build/package}" && pwd)
fail_context="python/build-packages.sh"

version=$(sed -n 's/^version = "\(.*\)"$/\1/p' python/pyproject.toml)
[ "$version" = "$project_version" ] || fail "python/pyproject.toml is version $version, the project $project_version"
module_version=$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' python/vq5320/__init__.py)
[ "$module_version" = "$project_version" ] || fail "vq5320.__version__ is $module_version, the project $project_version"
first_entry=$(head -n 1 python/debian/changelog)
[ "$first_entry" = "vq5320 ($project_version) unstable; urgency=medium" ] ||
  fail "python/debian/changelog: its first entry must be version $project_version"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r python/pyproject.toml python/README.md python/vq5320 LICENSE "$work/"
find "$work/vq5320" -name __pycache__ -prune -exec rm -rf {} +
wheel=vq5320-$version-py3-none-any.whl
rm -f "$out/$wheel"
(cd "$work" && /usr/bin/python3 -m build --wheel --no-isolation --outdir "$out" . >"$work/build.log" 2>&1) ||
  { cat "$work/build.log" >&2; fail "/usr/bin/python3 -m build failed"; }
echo "Python wheel: $out/$wheel"

# The Debian package holds what an installer unpacks from the wheel, less
# the RECORD that only pip uninstalls by; dpkg keeps its own list.
root=$work/deb
site=$root/usr/lib/python3/dist-packages
docs=$root/usr/share/doc/python3-vq5320
mkdir -p "$site" "$docs" "$root/DEBIAN"
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$out/$wheel" "$site"
rm "$site/vq5320-$version.dist-info/RECORD"
echo debian >"$site/vq5320-$version.dist-info/INSTALLER"
cp python/debian/copyright "$docs/copyright"
gzip -9n <python/debian/changelog >"$docs/changelog.gz"
find "$root" -type d -exec chmod 755 {} +
find "$root" -type f -exec chmod 644 {} +
size=$(du -k -s --apparent-size "$root/usr" | cut -f1)
sed "s/@VERSION@/$version/; s/@SIZE@/$size/" python/debian/control >"$root/DEBIAN/control"
deb=$out/python3-vq5320_${version}_all.deb
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "Debian package: $deb"
