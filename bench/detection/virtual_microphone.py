# SPDX-License-Identifier: Apache-2.0
"""A private PulseAudio daemon with a virtual built-in microphone, for the live benches.

    with virtual_microphone() as env:   # env reaches the daemon; play into the sink "feed"
        ...
"""

import contextlib
import os
import subprocess
import tempfile
import time


@contextlib.contextmanager
def virtual_microphone():
    env = dict(os.environ)
    run_dir = tempfile.mkdtemp(prefix="zelvo-bench-pulse-")
    env.update(XDG_RUNTIME_DIR=run_dir, HOME=run_dir)
    env.pop("PULSE_SERVER", None)

    def pactl(*a):
        return subprocess.run(["pactl", *a], env=env, capture_output=True, text=True)

    daemon = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                               "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=dummy"],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(300):
            if pactl("info").returncode == 0:
                break
            time.sleep(0.05)
        pactl("load-module", "module-null-sink", "sink_name=feed", "rate=16000", "channels=1", "format=s16le")
        pactl("load-module", "module-remap-source", "master=feed.monitor",
              "source_name=alsa_input.pci-0000_00_1f.3.analog-stereo", "channels=1",
              "source_properties=\"device.description='Built-in Audio Analog Stereo' device.form_factor=internal\"")
        yield env
    finally:
        daemon.kill()
        daemon.wait()
        subprocess.run(["rm", "-rf", run_dir])
