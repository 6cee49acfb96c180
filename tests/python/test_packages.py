"""python/build-packages.sh: the wheel and the Debian package python3-vq5320,
their contents, lintian's verdict, and the module each carries driving the
real server on the simulated board from where it was unpacked."""

import email
import os
import subprocess
import sys
import zipfile

import pytest

from conftest import ROOT

VERSION = os.environ["VQ5320_VERSION"]
MODULE = ["vq5320/__init__.py", "vq5320/errors.py", "vq5320/instrument.py", "vq5320/listfile.py",
          "vq5320/py.typed", "vq5320/pymeasure.py", "vq5320/session.py", "vq5320/units.py"]
INFO = "vq5320-%s.dist-info/" % VERSION


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    out = tmp_path_factory.mktemp("packages")
    result = subprocess.run([os.path.join(ROOT, "python", "build-packages.sh"), str(out)], capture_output=True,
                            text=True, timeout=240)
    assert result.returncode == 0, result.stdout + result.stderr
    wheel = out / ("vq5320-%s-py3-none-any.whl" % VERSION)
    deb = out / ("python3-vq5320_%s_all.deb" % VERSION)
    assert result.stdout.splitlines() == ["Python wheel: %s" % wheel, "Debian package: %s" % deb]
    return wheel, deb


def test_the_wheel_holds_the_module_and_its_metadata(packages):
    wheel, _ = packages
    with zipfile.ZipFile(wheel) as archive:
        names = sorted(archive.namelist())
        metadata = email.message_from_bytes(archive.read(INFO + "METADATA"))
        tag = archive.read(INFO + "WHEEL").decode()
    assert names == sorted(MODULE + [INFO + name for name in
                                     ("LICENSE", "METADATA", "RECORD", "WHEEL", "top_level.txt")])
    assert (metadata["Name"], metadata["Version"], metadata["License"]) == ("vq5320", VERSION, "GPL-3.0-or-later")
    assert metadata.get_all("Requires-Dist")[0] == "pyvisa (>=1.11)"
    assert "Tag: py3-none-any" in tag
    assert not os.path.exists(os.path.join(ROOT, "python", "build")), "the source tree stays clean"


def test_the_debian_package_holds_the_module_and_passes_lintian(packages):
    _, deb = packages
    fields = subprocess.run(["dpkg-deb", "-f", str(deb), "Package", "Version", "Architecture", "Depends"],
                            capture_output=True, text=True, check=True, timeout=30).stdout.splitlines()
    assert fields == ["Package: python3-vq5320", "Version: " + VERSION, "Architecture: all",
                      "Depends: python3:any, python3-pyvisa"]
    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True, check=True,
                             timeout=30).stdout
    files = sorted(line.split()[-1][2:] for line in listing.splitlines() if not line.startswith("d"))
    site = "usr/lib/python3/dist-packages/"
    assert files == sorted([site + name for name in MODULE]
                           + [site + INFO + name for name in ("INSTALLER", "LICENSE", "METADATA", "WHEEL",
                                                              "top_level.txt")]
                           + ["usr/share/doc/python3-vq5320/changelog.gz", "usr/share/doc/python3-vq5320/copyright"])
    result = subprocess.run([os.environ["VQ5320_LINTIAN"], "--info", "--fail-on", "error,warning", str(deb)], capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr


def unpacked(packages, kind, folder):
    wheel, deb = packages
    if kind == "wheel":
        zipfile.ZipFile(wheel).extractall(folder)
        return str(folder)
    subprocess.run(["dpkg-deb", "-x", str(deb), str(folder)], check=True, timeout=30)
    return os.path.join(folder, "usr", "lib", "python3", "dist-packages")


@pytest.mark.parametrize("kind", ["wheel", "deb"])
def test_the_packaged_module_drives_the_server(packages, server, tmp_path, kind):
    site = unpacked(packages, kind, tmp_path / kind)
    script = ("import vq5320, vq5320.pymeasure; print(vq5320.__file__); "
              "gen = vq5320.open(%r); gen.ch1.frequency = 433.92e6; print(gen.ch1.frequency)\n"
              "try:\n    gen.write('FREQ 1')\nexcept vq5320.Vq5320Error as e:\n    print(e.code)") % (
        server.resource_name())
    result = subprocess.run([sys.executable, "-c", script], env=dict(os.environ, PYTHONPATH=site),
                            capture_output=True, text=True, timeout=60, cwd=str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [os.path.join(site, "vq5320", "__init__.py"), "433920047.732697", "-222"]
