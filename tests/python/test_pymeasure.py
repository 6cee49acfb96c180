"""vq5320.pymeasure.VQ5320, the PyMeasure instrument, against the real server
on the simulated board: its controls, validators and error checks."""

import pytest

pytest.importorskip("pymeasure")

import vq5320  # noqa: E402
from vq5320.pymeasure import VQ5320  # noqa: E402


@pytest.fixture
def instrument(server):
    generator = VQ5320(server.resource_name())
    yield generator
    generator.adapter.connection.close()


@pytest.mark.parametrize("prefix", ["", "ch2_"])
def test_channel_controls(instrument, prefix):
    setattr(instrument, prefix + "frequency", 433.92e6)
    assert getattr(instrument, prefix + "frequency") == 433920047.732697
    setattr(instrument, prefix + "power", -1)
    assert getattr(instrument, prefix + "power") == -1
    setattr(instrument, prefix + "output_enabled", True)
    assert getattr(instrument, prefix + "output_enabled") is True
    setattr(instrument, prefix + "output_enabled", False)
    assert getattr(instrument, prefix + "output_enabled") is False


def test_identity_reference_and_sweep_controls(instrument, server):
    assert instrument.id == "Quellmar,VQ5320,QM000001," + server_version()
    instrument.reference = "external"
    assert instrument.reference == "external"
    instrument.reset()
    assert instrument.reference == "internal"
    instrument.sweep_start = 1e9
    instrument.sweep_stop = 1.1e9
    instrument.sweep_points = 11
    instrument.sweep_dwell = 0.01
    assert (instrument.sweep_start, instrument.sweep_stop, instrument.sweep_points, instrument.sweep_dwell) == (
        1e9, 1.1e9, 11, 0.01)
    instrument.start_sweep()
    assert instrument.sweep_running is True
    instrument.wait_for_sweep()
    assert instrument.sweep_running is False
    assert instrument.frequency == 1.1e9
    instrument.start_sweep()
    instrument.abort()
    instrument.wait_for_sweep()
    assert instrument.sweep_running is False


def server_version():
    from server_process import VERSION

    return VERSION


@pytest.mark.parametrize(
    "name, value",
    [("frequency", 24e6), ("ch2_frequency", 6.1e9), ("power", 3), ("ch2_power", 0), ("output_enabled", 2),
     ("reference", "EXT"), ("sweep_points", 0), ("sweep_dwell", 3601)],
)
def test_validators_refuse_before_sending(instrument, server, name, value):
    before = server.capture_log()
    with pytest.raises(ValueError):
        setattr(instrument, name, value)
    assert server.capture_log() == before
    assert instrument.ask("SYST:ERR:COUN?") == "0"


def test_a_setting_the_server_refuses_raises_its_code_and_text(instrument):
    instrument.write("FREQ:MODE SWE;:SWE:DWEL 1;:INIT")
    with pytest.raises(vq5320.Vq5320Error) as refused:
        instrument.frequency = 1e9
    assert refused.value.code == -221
    assert refused.value.text.startswith("Settings conflict")
    instrument.abort()
    assert instrument.check_errors() == []
    instrument.frequency = 1e9
    assert instrument.frequency == 1e9


def test_shutdown_switches_both_outputs_off(instrument):
    instrument.output_enabled = True
    instrument.ch2_output_enabled = True
    instrument.shutdown()
    assert (instrument.output_enabled, instrument.ch2_output_enabled) == (False, False)
