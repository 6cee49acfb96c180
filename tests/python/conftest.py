"""What the package's tests share: a real vq5320_scpi on a simulated board of
its own (tests/scpi/server_process.py starts it as a user does, on a free
port), and a session of the package with it."""

import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "scpi"))
# The package under test: the source tree's, unless the run names another
# (the unpacked Debian package).
sys.path.insert(0, os.environ.get("VQ5320_PYTHON_PACKAGE", os.path.join(ROOT, "python")))

from server_process import ServerProcess, instr_server, port_111_free  # noqa: E402

import vq5320  # noqa: E402


@pytest.fixture
def server(request):
    # A test with a session (gen) runs twice: through the raw socket, and
    # through VXI-11, whose portmapper must then be on port 111.
    callspec = getattr(request.node, "callspec", None)
    if callspec is not None and callspec.params.get("gen") == "INSTR":
        if not port_111_free():
            pytest.skip("VXI-11 needs port 111 for its portmapper: root or CAP_NET_BIND_SERVICE")
        process = instr_server()
    else:
        process = ServerProcess()
    yield process
    process.close()


@pytest.fixture(params=["SOCKET", "INSTR"])
def gen(request, server):
    resource = server.instr_name() if request.param == "INSTR" else server.resource_name()
    with vq5320.open(resource) as instrument:
        yield instrument


def loaded_points(words):
    """The register-0 word (integer and fraction) of each point, from a frequency load's six words a point."""
    return [words[k + 4] for k in range(0, len(words) - 5, 6)]
