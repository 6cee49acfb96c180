"""A PyMeasure procedure that steps channel 1 through a linear sweep and
records the frequency reached at each point; run as a script it writes the
results to a CSV file (PyMeasure's ManagedWindow shows the same procedure in
its GUI).

Usage: python3 pymeasure_procedure.py CSV [RESOURCE]"""

import sys

from pymeasure.experiment import FloatParameter, IntegerParameter, Parameter, Procedure, Results, Worker

from vq5320.pymeasure import VQ5320


class FrequencySweep(Procedure):
    resource = Parameter("VISA resource", default="TCPIP::127.0.0.1::5025::SOCKET")
    start = FloatParameter("Start", units="Hz", minimum=25e6, maximum=6e9, default=1e9)
    stop = FloatParameter("Stop", units="Hz", minimum=25e6, maximum=6e9, default=2e9)
    points = IntegerParameter("Points", minimum=1, maximum=10000, default=11)

    DATA_COLUMNS = ["Target (Hz)", "Reached (Hz)"]

    def startup(self):
        self.generator = VQ5320(self.resource)
        self.generator.power = -4
        self.generator.output_enabled = True

    def execute(self):
        for k in range(self.points):
            target = self.start + (self.stop - self.start) * k / max(1, self.points - 1)
            self.generator.frequency = target
            self.emit("results", {"Target (Hz)": target, "Reached (Hz)": self.generator.frequency})
            self.emit("progress", 100 * (k + 1) / self.points)
            if self.should_stop():
                break

    def shutdown(self):
        self.generator.shutdown()


if __name__ == "__main__":
    procedure = FrequencySweep()
    if len(sys.argv) > 2:
        procedure.resource = sys.argv[2]
    procedure.points = 5
    worker = Worker(Results(procedure, sys.argv[1]))
    worker.start()
    worker.join(timeout=60)
    if procedure.status != Procedure.FINISHED:
        sys.exit("the procedure did not finish (status %d)" % procedure.status)
    print("recorded %d points to %s" % (procedure.points, sys.argv[1]))
