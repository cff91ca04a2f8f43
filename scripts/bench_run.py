#!/usr/bin/env python3
"""The measurements of scripts/bench.sh, which builds the programs and picks the network first.

Every ratio is taken inside one run (the limit is measured right before the figure it divides); with several runs
each figure and each ratio is the median over the runs."""

import argparse
import json
import struct
import threading
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent
STATS_SERVICE = "zel::persistency::statistics"
FLASH_TALLY_SERVICE = "quon::services::diag::d_17f0::DataIdentifier_FlashTally"
FLASH_TALLY_WIRE_ID = 0x17F0
READ_METHOD = 1
EMPTY_MAP_REQUEST = "00000000"
# A console line of the daemon: time, then the application id.
DAEMON_CONSOLE_LINE = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} FTLY ", re.MULTILINE)
# Sizes of the messages of one read, in payload bytes.
READ_REQUEST = 4  # an empty argument map
DID_ANSWER = {"17f0": lambda apps: 9 + 32 * min(apps, 15), "17f2": lambda apps: 1}
ECHO_SIZE = 16


def stats_reply_size(apps):
    # Map length, then per entry: key (4 + 9), structure length (4), name (4 + 17) and eight counters.
    return 4 + apps * (4 + 9 + 4 + 4 + 17 + 64)


class Plan:
    def __init__(self, smoke, runs):
        self.smoke = smoke
        self.runs = 1 if smoke else runs
        # (applications, level) pairs; "verbose" is the default level, set by nothing.
        self.configurations = [(15, "verbose"), (15, "info"), (1000, "info"), (1000, "verbose")]
        self.clients = [1, 16, 64]
        self.idle_seconds = 1 if smoke else 20
        # A tester reading 0x17F0 at a steady rate while the dlt-daemon shares the cores.
        self.dlt_reads_per_second = 50
        self.dlt_seconds = 2 if smoke else 60

    def reads(self, apps, clients):
        """Measured reads per client and unmeasured warm-up reads per client."""
        if self.smoke:
            total = 40 if apps <= 15 else 8
        else:
            total = 2000 if apps <= 15 else 200
        if clients > 1 and apps > 15:
            total = max(total * 3 // 10, 2 * clients)
        per_client = max(total // clients, 2)
        return per_client, max(per_client // 10, 1)

    def raw_reads(self):
        return 200 if self.smoke else 4000

    def call_reads(self):
        return 50 if self.smoke else 2000


def median(values):
    values = [value for value in values if value is not None]
    return statistics.median(values) if values else None


def run_json(command, env=None, timeout=600):
    result = subprocess.run(command, capture_output=True, text=True, env=env, timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} failed ({result.returncode}):\n"
                           f"{result.stdout}{result.stderr}")
    return json.loads(result.stdout.strip().splitlines()[-1])


def cache_value(build_dir, name):
    text = (build_dir / "CMakeCache.txt").read_text()
    found = re.search(rf"^{name}:[A-Z]+=(.*)$", text, re.MULTILINE)
    return found.group(1) if found else ""


def free_port(kind):
    probe = socket.socket(socket.AF_INET, kind)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


class Offer_watch:
    """Waits on the discovery's multicast group for the first offer of a service, from a thread of its own."""

    def __init__(self, group, port, interface, service_id):
        self.service_id = service_id
        self.first_offer = None
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind((group, port))
        membership = socket.inet_aton(group) + socket.inet_aton(interface)
        self.socket.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
        self.socket.settimeout(0.2)
        self.stopped = False
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _offers(self, datagram):
        # SOME/IP header (16 bytes), SD flags and reserved (4), the entries' length (4), entries of 16 bytes.
        if len(datagram) < 24 or datagram[0:4] != b"\xff\xff\x81\x00":
            return False
        length = struct.unpack_from(">I", datagram, 20)[0]
        for offset in range(24, min(24 + length, len(datagram)) - 15, 16):
            entry_type, service, ttl = datagram[offset], struct.unpack_from(">H", datagram, offset + 4)[0], \
                int.from_bytes(datagram[offset + 9:offset + 12], "big")
            if entry_type == 0x01 and service == self.service_id and ttl > 0:
                return True
        return False

    def _watch(self):
        while not self.stopped and self.first_offer is None:
            try:
                datagram = self.socket.recv(65536)
            except socket.timeout:
                continue
            if self._offers(datagram):
                self.first_offer = time.monotonic()

    def stop(self):
        self.stopped = True
        self.thread.join(timeout=2)
        self.socket.close()


def dlt_log_messages(path, app_id):
    """Log messages of app_id in a DLT file as dlt-receive writes it: storage header, standard header and so on."""
    data = Path(path).read_bytes() if Path(path).exists() else b""
    count = 0
    position = 0
    while position + 20 <= len(data) and data[position:position + 4] == b"DLT\x01":
        header = position + 16
        flags = data[header]
        length = struct.unpack_from(">H", data, header + 2)[0]
        extended = header + 4 + 4 * sum(1 for bit in (0x04, 0x08, 0x10) if flags & bit)
        if flags & 0x01 and extended + 10 <= len(data):
            message_type = (data[extended] >> 1) & 0x07
            if message_type == 0 and data[extended + 2:extended + 6] == app_id:
                count += 1
        position = header + max(length, 4)
    return count


def core_figures(figures, call_us):
    """What the usable processors spent on the measured reads, as the diag tool read it from /proc/stat: how busy
    they were, the CPU of all processes together per read (the kernel's included), what the host took, and the share
    of the statistics call that the processors would allow if they were busy all the time at that CPU per read."""
    busy, idle, steal = figures.get("cores_busy_s"), figures.get("cores_idle_s"), figures.get("cores_steal_s")
    if busy is None or not figures.get("answered") or busy + idle + steal <= 0:
        return {"cores_busy": None, "all_cpu_per_read": None, "steal_share": None, "cpu_bound_share": None}
    counted = busy + idle + steal
    per_read = 1e6 * busy / figures["answered"]
    return {"cores_busy": busy / counted, "all_cpu_per_read": per_read, "steal_share": steal / counted,
            "cpu_bound_share": figures["cores"] * call_us / per_read if per_read > 0 else None}


class Process_usage:
    """CPU time, context switches and page faults of one process and all its threads, from /proc or, where it works,
    perf (CPU and switches)."""

    def __init__(self, pid):
        self.pid = pid
        self.perf = None
        self.perf_output = None
        self.start_values = None
        self.start_by_thread = None
        self.start_faults = None

    def _by_thread(self):
        """Context switches so far per thread name (the daemon names its threads)."""
        counts = {}
        for task in Path(f"/proc/{self.pid}/task").iterdir():
            try:
                status = (task / "status").read_text()
                name = (task / "comm").read_text().strip()
            except OSError:
                continue
            for key in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                counts[name] = counts.get(name, 0) + int(re.search(rf"^{key}:\s+(\d+)", status, re.MULTILINE).group(1))
        return counts

    def _stat_fields(self):
        return Path(f"/proc/{self.pid}/stat").read_text().rsplit(")", 1)[1].split()

    def _proc_values(self):
        fields = self._stat_fields()
        ticks = int(fields[11]) + int(fields[12])
        return ticks / os.sysconf("SC_CLK_TCK"), sum(self._by_thread().values())

    def _faults(self):
        fields = self._stat_fields()
        return int(fields[7]) + int(fields[9])

    def page_faults(self):
        """Page faults, minor and major, of every thread since start()."""
        return self._faults() - self.start_faults

    def switches_by_thread(self):
        """Context switches per thread name since start(); threads that ended meanwhile are not counted."""
        now = self._by_thread()
        return {name: count - self.start_by_thread.get(name, 0) for name, count in now.items()}

    def start(self):
        self.start_by_thread = self._by_thread()
        self.start_values = self._proc_values()
        self.start_faults = self._faults()
        if shutil.which("perf"):
            handle, self.perf_output = tempfile.mkstemp(prefix="flashtally-bench-perf-")
            os.close(handle)
            self.perf = subprocess.Popen(
                ["perf", "stat", "-x", ",", "-e", "task-clock,context-switches", "-p", str(self.pid), "-o",
                 self.perf_output], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.2)

    def stop(self):
        """Returns (CPU seconds, context switches, source)."""
        cpu, switches = self._proc_values()
        cpu -= self.start_values[0]
        switches -= self.start_values[1]
        source = "/proc"
        if self.perf is not None:
            self.perf.send_signal(signal.SIGINT)
            try:
                self.perf.wait(timeout=10)
                values = {}
                for line in Path(self.perf_output).read_text().splitlines():
                    parts = line.split(",")
                    if len(parts) > 2 and parts[0] and parts[0][0].isdigit():
                        values[parts[2]] = float(parts[0])
                if "task-clock" in values and "context-switches" in values:
                    cpu, switches, source = values["task-clock"] / 1000.0, values["context-switches"], "perf"
            except (subprocess.TimeoutExpired, OSError, ValueError):
                self.perf.kill()
            os.unlink(self.perf_output)
        return cpu, switches, source


class Bench:
    def __init__(self, arguments):
        self.build_dir = Path(arguments.build_dir).resolve()
        self.plan = Plan(arguments.smoke, arguments.runs)
        self.network = arguments.network
        self.use_dlt_daemon = not arguments.no_dlt_daemon and shutil.which("dlt-daemon") is not None
        self.config_dir = Path(cache_value(self.build_dir, "FLASHTALLY_CONFIG_DIR"))
        self.state_dir = Path(cache_value(self.build_dir, "FLASHTALLY_STATE_DIR"))
        if self.build_dir not in self.config_dir.parents or self.build_dir not in self.state_dir.parents:
            raise SystemExit(f"bench.sh: the configuration of {self.build_dir} lives in {self.config_dir}; use a build "
                             "with its files in its own tree (the bench preset)")
        self.build_type = cache_value(self.build_dir, "CMAKE_BUILD_TYPE")
        self.binary = {
            "daemon": self.build_dir / "app/flashtally",
            "sim": self.build_dir / "tools/flashtally_pm_sim/flashtally-pm-sim",
            "diag": self.build_dir / "tools/flashtally_diag/flashtally-diag",
            "raw": self.build_dir / "bench/flashtally-bench-raw",
            "someip": self.build_dir / "bench/flashtally-bench-someip",
            "decode": self.build_dir / "bench/flashtally-bench-decode",
        }
        self.temp = Path(tempfile.mkdtemp(prefix="flashtally-bench-"))
        self.processes = []
        if self.network == "private":
            self.daemon_address, self.sim_address, self.sd_port = "127.0.0.1", "127.0.0.2", 30490
        else:
            self.daemon_address, self.sim_address = "127.77.0.1", "127.77.0.2"
            self.sd_port = free_port(socket.SOCK_DGRAM)
        self.saved_config = self.temp / "saved-config"
        self.saved_config.mkdir()
        self.config_dir.mkdir(parents=True, exist_ok=True)
        for name in ("flashtally.json", "scid_mapping.json", "flashtally_com.json"):
            if (self.config_dir / name).exists():
                shutil.move(str(self.config_dir / name), self.saved_config / name)
        self.tools_manifest = self.temp / "tools_com.json"
        self._write_manifests()

    # ---- set-up and processes

    def _write_manifests(self):
        manifest = json.loads((SOURCE_DIR / "deploy/flashtally_com.json").read_text())
        manifest["interface_address"] = self.daemon_address
        manifest["sd"]["port"] = self.sd_port
        manifest["request_timeout_ms"] = 20000
        # A reply of 1000 applications is about 100 kB.
        manifest["max_message_size"] = 1 << 20
        (self.config_dir / "flashtally_com.json").write_text(json.dumps(manifest, indent=4))
        tools = dict(manifest)
        tools["interface_address"] = self.sim_address
        self.tools_manifest.write_text(json.dumps(tools, indent=4))

    def start(self, name, command, env=None):
        log = open(self.temp / f"{name}.log", "a")
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        log.close()
        self.processes.append(process)
        return process

    def stop(self, process, grace=10):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.processes:
            self.processes.remove(process)

    def cleanup(self):
        for process in list(self.processes):
            self.stop(process, grace=5)
        for name in ("flashtally.json", "scid_mapping.json", "flashtally_com.json"):
            (self.config_dir / name).unlink(missing_ok=True)
            if (self.saved_config / name).exists():
                shutil.move(str(self.saved_config / name), self.config_dir / name)
        shutil.rmtree(self.temp, ignore_errors=True)

    def write_apps(self, apps):
        entries = []
        for index in range(apps):
            entries.append({"key": f"app-{index:05d}", "app_name": f"application_{index:05d}", "session_read": 1,
                            "session_write": 20 + index, "session_setvalue": 2, "total_read": 3,
                            "total_write": 300 + index, "total_setvalue": 4, "soft_limit": 100000,
                            "hard_limit": 200000})
        path = self.temp / f"apps-{apps}.json"
        path.write_text(json.dumps({"applications": entries}))
        mappings = [{"app_name": f"application_{index:05d}", "scid": 4096 + index} for index in range(min(apps, 15))]
        (self.config_dir / "scid_mapping.json").write_text(json.dumps({"mappings": mappings}))
        return path

    def start_dlt_daemon(self, port=None):
        directory = self.temp / "dlt"
        directory.mkdir(exist_ok=True)
        if not self.use_dlt_daemon:
            return None, directory
        config = directory / "dlt.conf"
        config.write_text(f"ECUId = BNCH\nLoggingMode = 0\nLoggingLevel = 6\nUDPConnectionSetup = 0\n"
                          f"ControlSocketPath = {directory}/dlt-ctrl.sock\nPersistanceStoragePath = {directory}\n")
        process = self.start("dlt-daemon", ["dlt-daemon", "-c", str(config), "-t", str(directory), "-p",
                                            str(port or free_port(socket.SOCK_STREAM))])
        deadline = time.monotonic() + 10
        while not (directory / "dlt").exists() and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.05)
        return process, directory

    def start_daemon(self, level, dlt_directory):
        notify_path = self.temp / "notify.sock"
        notify_path.unlink(missing_ok=True)
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(str(notify_path))
        env = dict(os.environ, NOTIFY_SOCKET=str(notify_path), DLT_PIPE_DIR=str(dlt_directory))
        env.pop("FLASHTALLY_LOG_LEVEL", None)
        env.pop("FLASHTALLY_LOG_MODE", None)
        if level != "verbose":
            env["FLASHTALLY_LOG_LEVEL"] = level
        self.daemon_exec = time.monotonic()
        daemon = self.start("daemon", [str(self.binary["daemon"])], env=env)
        notify.settimeout(1)
        deadline = time.monotonic() + 60
        try:
            while time.monotonic() < deadline:
                if daemon.poll() is not None:
                    raise RuntimeError(f"the daemon ended with {daemon.returncode}; see {self.temp}/daemon.log")
                try:
                    if b"READY=1" in notify.recv(4096):
                        return daemon
                except socket.timeout:
                    pass
        finally:
            notify.close()
        raise RuntimeError("the daemon did not report ready")

    # ---- measurements

    def raw(self, hops, request, answer, clients, inner_answer=0):
        """The median of a few short runs, each with processes of its own: where the scheduler puts the two ends
        decides much of a loopback round trip, and one placement should not stand for the limit."""
        repeats = 1 if self.plan.smoke else 5
        per_client = max(self.plan.raw_reads() // (clients * repeats), 20)
        runs = [run_json([self.binary["raw"], "--hops", str(hops), "--request", str(request), "--answer",
                          str(answer), "--inner-answer", str(inner_answer), "--clients", str(clients), "--reads",
                          str(per_client), "--json"]) for _ in range(repeats)]
        return {key: median([run[key] for run in runs]) for key in ("p50_us", "p99_us", "reads_per_second")}

    def diag_bench(self, did, clients, reads, warmup):
        return run_json([self.binary["diag"], "--manifest", str(self.tools_manifest), "--json", "--timeout-ms",
                         "10000", "bench", "--clients", str(clients), "--reads", str(reads), "--warmup", str(warmup),
                         did], timeout=1800)

    def someip_call(self, service, method, request_size, reads, request_hex=None, interval_us=0, warmup=None):
        request = ["--request-hex", request_hex] if request_hex else ["--request-size", str(request_size)]
        return run_json([self.binary["someip"], "call", "--manifest", str(self.tools_manifest), "--service", service,
                         "--instance", "1", "--method", str(method), *request, "--reads", str(reads), "--warmup",
                         str(max(reads // 10, 5) if warmup is None else warmup), "--interval-us", str(interval_us),
                         "--json"], timeout=1800)

    def echo(self):
        server = self.start("echo", [str(self.binary["someip"]), "serve-echo", "--manifest", str(self.tools_manifest),
                                     "--address", self.sim_address])
        try:
            echo = self.someip_call("bench::echo", 0, ECHO_SIZE, self.plan.call_reads())
        finally:
            self.stop(server)
        raw = self.raw(1, ECHO_SIZE, ECHO_SIZE, 1)
        return {"echo_p50": echo["p50_us"], "raw_p50": raw["p50_us"], "ratio": echo["p50_us"] / raw["p50_us"]}

    def configuration(self, apps, level, measure_idle):
        result = {"rows": []}
        (self.config_dir / "flashtally.json").write_text(
            json.dumps({"log_period": 15, "pm_instance_id": "1", "own_instance_id": "1"}))
        if self.state_dir.exists():
            for entry in self.state_dir.iterdir():
                if entry.name.startswith("flashtally_BkupByEmBoot"):
                    shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
        apps_path = self.write_apps(apps)
        dlt_daemon, dlt_directory = self.start_dlt_daemon()
        sim = self.start("pm-sim", [str(self.binary["sim"]), "--instance", "1", "--apps", str(apps_path),
                                    "--manifest", str(self.tools_manifest), "--address", self.sim_address])
        daemon = None
        watch = Offer_watch("224.244.224.245", self.sd_port, self.daemon_address, FLASH_TALLY_WIRE_ID) \
            if measure_idle else None
        try:
            # The statistics service is up before the daemon starts.
            if watch is not None:
                self.someip_call(STATS_SERVICE, 0, 0, 1, warmup=0)
            daemon = self.start_daemon(level, dlt_directory)
            if watch is not None:
                deadline = time.monotonic() + 5
                while watch.first_offer is None and time.monotonic() < deadline:
                    time.sleep(0.01)
                if watch.first_offer is not None:
                    result["startup_ms"] = 1000 * (watch.first_offer - self.daemon_exec)
                watch.stop()
                watch = None
            # The first read books every application's budget.
            self.diag_bench("17f0", 1, 3, 0)
            call = self.someip_call(STATS_SERVICE, 0, 0, self.plan.call_reads() if apps <= 15 else 200)
            result["stats_call_p50"] = call["p50_us"]
            for did in ("17f0", "17f2"):
                for clients in self.plan.clients:
                    reads, warmup = self.plan.reads(apps, clients)
                    raw = self.raw(2, READ_REQUEST, DID_ANSWER[did](apps), clients, stats_reply_size(apps))
                    usage = Process_usage(daemon.pid)
                    usage.start()
                    figures = self.diag_bench(did, clients, reads, warmup)
                    faults = usage.page_faults()
                    cpu, switches, source = usage.stop()
                    # Warm-up reads count in the daemon's usage as well.
                    all_reads = clients * (reads + warmup)
                    cores = core_figures(figures, call["p50_us"])
                    result["rows"].append({
                        "did": did, "clients": clients, "answered": figures["answered"],
                        "failed": figures["failed"], "reads_per_second": figures["reads_per_second"],
                        "p50": figures["p50_us"], "p99": figures["p99_us"], "raw_p50": raw["p50_us"],
                        "p50_ratio": figures["p50_us"] / raw["p50_us"] if raw["p50_us"] else None,
                        "stats_share": figures["reads_per_second"] * call["p50_us"] / 1e6,
                        "cpu_per_read": 1e6 * cpu / all_reads, "switches_per_read": switches / all_reads,
                        "faults_per_read": faults / all_reads,
                        "usage_source": source, **cores})
            status = Path(f"/proc/{daemon.pid}/status").read_text()
            result["rss_kib"] = int(re.search(r"^VmRSS:\s+(\d+)", status, re.MULTILINE).group(1))
            result["hwm_kib"] = int(re.search(r"^VmHWM:\s+(\d+)", status, re.MULTILINE).group(1))
            if measure_idle:
                usage = Process_usage(daemon.pid)
                usage.start()
                time.sleep(self.plan.idle_seconds)
                by_thread = usage.switches_by_thread()
                cpu, switches, _ = usage.stop()
                minutes = self.plan.idle_seconds / 60.0
                result["idle_by_thread"] = {name: count / minutes for name, count in by_thread.items()}
                result["idle_wakeups_per_minute"] = switches / minutes
                result["idle_cpu_ms_per_minute"] = 1000 * cpu / minutes
        finally:
            if watch is not None:
                watch.stop()
            if daemon is not None:
                self.stop(daemon, grace=30)
            self.stop(sim)
            if dlt_daemon is not None:
                self.stop(dlt_daemon)
        return result

    def dlt_loss(self):
        """The daemon at the default level read at a steady rate while a dlt-daemon on the same cores passes every
        message on to dlt-receive: every message the console shows must arrive, the last ones after the orderly
        stop."""
        if not self.use_dlt_daemon or shutil.which("dlt-receive") is None:
            return None
        (self.config_dir / "flashtally.json").write_text(
            json.dumps({"log_period": 15, "pm_instance_id": "1", "own_instance_id": "1"}))
        apps_path = self.write_apps(15)
        port = free_port(socket.SOCK_STREAM)
        dlt_daemon, dlt_directory = self.start_dlt_daemon(port)
        received = self.temp / "received.dlt"
        receiver = None
        sim = self.start("pm-sim", [str(self.binary["sim"]), "--instance", "1", "--apps", str(apps_path),
                                    "--manifest", str(self.tools_manifest), "--address", self.sim_address])
        daemon = None
        (self.temp / "daemon.log").unlink(missing_ok=True)
        try:
            deadline = time.monotonic() + 10
            while receiver is None and time.monotonic() < deadline:
                probe = socket.socket()
                if probe.connect_ex(("127.0.0.1", port)) == 0:
                    receiver = self.start("dlt-receive", ["dlt-receive", "-o", str(received), "-p", str(port),
                                                          "127.0.0.1"])
                probe.close()
                time.sleep(0.05)
            daemon = self.start_daemon("verbose", dlt_directory)
            reads = self.plan.dlt_reads_per_second * self.plan.dlt_seconds
            call = self.someip_call(FLASH_TALLY_SERVICE, READ_METHOD, 0, reads, request_hex=EMPTY_MAP_REQUEST,
                                    interval_us=1000000 // self.plan.dlt_reads_per_second, warmup=0)
            self.stop(daemon, grace=30)
            daemon = None
            # What the dlt-daemon still holds reaches dlt-receive.
            time.sleep(1)
        finally:
            if daemon is not None:
                self.stop(daemon, grace=30)
            self.stop(sim)
            if receiver is not None:
                self.stop(receiver)
            self.stop(dlt_daemon)
        console = len(DAEMON_CONSOLE_LINE.findall((self.temp / "daemon.log").read_bytes()))
        arrived = dlt_log_messages(received, b"FTLY")
        return {"reads": call["answered"], "failed": call["failed"], "console": console, "arrived": arrived,
                "lost": max(console - arrived, 0)}

    def decode(self):
        return run_json([self.binary["decode"], "--apps", "10000", "--rounds", "3" if self.plan.smoke else "30",
                         "--json"])

    def one_run(self, number):
        print(f"run {number} of {self.plan.runs} ...", file=sys.stderr, flush=True)
        run = {"configurations": {}}
        run["echo"] = self.echo()
        for apps, level in self.plan.configurations:
            measure_idle = apps == 15 and level == "verbose"
            run["configurations"][(apps, level)] = self.configuration(apps, level, measure_idle)
        run["decode"] = self.decode()
        run["dlt_loss"] = self.dlt_loss()
        return run

    # ---- report

    def report(self, runs):
        def over_runs(pick):
            return median([pick(run) for run in runs])

        def fmt(value, digits=0, suffix=""):
            if value is None:
                return "-"
            return f"{value:,.{digits}f}{suffix}".replace(",", " ")

        def percent(value):
            return None if value is None else 100 * value

        lines = []
        network = "a private network namespace" if self.network == "private" else "own loopback addresses"
        lines.append(f"flashtally bench: {os.cpu_count()} cores in the machine, {len(os.sched_getaffinity(0))} "
                     f"usable; {self.build_dir.name} build ({self.build_type or 'no build type'}); {network}; "
                     f"dlt-daemon {'running' if self.use_dlt_daemon else 'absent'}; "
                     f"{len(runs)} run{'s' if len(runs) > 1 else ''}, medians")
        if self.plan.smoke:
            lines.append("smoke mode: too few reads for meaningful figures")
        echo_p50 = over_runs(lambda run: run["echo"]["echo_p50"])
        echo_raw = over_runs(lambda run: run["echo"]["raw_p50"])
        echo_ratio = over_runs(lambda run: run["echo"]["ratio"])
        lines.append("")
        lines.append(f"SOME/IP echo across two processes ({ECHO_SIZE} B): p50 {fmt(echo_p50)} us; raw TCP 1 hop, "
                     f"same sizes: {fmt(echo_raw)} us; ratio {fmt(echo_ratio, 2)}x")
        lines.append("")
        lines.append("| apps | level | DID | clients | reads/s | p50 us | p99 us | raw 2-hop p50 us | p50/raw | "
                     "reads/s x stats call | CPU us/read | switches/read | page faults/read | cores busy | "
                     "all CPU us/read |")
        lines.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for apps, level in self.plan.configurations:
            key = (apps, level)
            rows = len(runs[0]["configurations"][key]["rows"])
            for index in range(rows):
                def row(field, index=index):
                    return over_runs(lambda run: run["configurations"][key]["rows"][index][field])

                first = runs[0]["configurations"][key]["rows"][index]
                failed = sum(run["configurations"][key]["rows"][index]["failed"] for run in runs)
                lines.append(
                    f"| {apps} | {level} | 0x{first['did'].upper()} | {first['clients']} | "
                    f"{fmt(row('reads_per_second'))} | {fmt(row('p50'))} | {fmt(row('p99'))} | "
                    f"{fmt(row('raw_p50'))} | {fmt(row('p50_ratio'), 2)}x | {fmt(100 * row('stats_share'))} % | "
                    f"{fmt(row('cpu_per_read'))} | {fmt(row('switches_per_read'), 1)} | "
                    f"{fmt(row('faults_per_read'), 2)} | "
                    f"{fmt(percent(row('cores_busy')), 0, ' %')} | {fmt(row('all_cpu_per_read'))} |"
                    + (f" {failed} failed" if failed else ""))
        steals = [row["steal_share"] for run in runs for configuration in run["configurations"].values()
                  for row in configuration["rows"] if row.get("steal_share") is not None]
        if steals:
            lines.append("")
            lines.append("cores busy and all CPU us/read: the usable processors during the measured reads, every "
                         "process and the kernel together (/proc/stat); the host of this machine took "
                         f"{fmt(100 * median(steals))} % of their time in the median row, {fmt(100 * max(steals))} % "
                         "at most")
        lines.append("")
        for apps, level in self.plan.configurations:
            key = (apps, level)
            call = over_runs(lambda run: run["configurations"][key]["stats_call_p50"])
            rss = over_runs(lambda run: run["configurations"][key]["rss_kib"])
            hwm = over_runs(lambda run: run["configurations"][key]["hwm_kib"])
            lines.append(f"{apps} apps, {level}: statistics call alone p50 {fmt(call)} us (1/call = "
                         f"{fmt(1e6 / call if call else None)} calls/s); daemon RSS {fmt(rss / 1024, 1)} MiB, "
                         f"peak {fmt(hwm / 1024, 1)} MiB")
        idle_key = (15, "verbose")
        wakeups = over_runs(lambda run: run["configurations"][idle_key].get("idle_wakeups_per_minute"))
        idle_cpu = over_runs(lambda run: run["configurations"][idle_key].get("idle_cpu_ms_per_minute"))
        names = sorted({name for run in runs for name in run["configurations"][idle_key].get("idle_by_thread", {})})
        shares = [(name, over_runs(lambda run, name=name: run["configurations"][idle_key]
                                   .get("idle_by_thread", {}).get(name))) for name in names]
        shares = [(name, count) for name, count in shares if count]
        split = ", ".join(f"{name} {fmt(count)}" for name, count in sorted(shares, key=lambda share: -share[1]))
        lines.append(f"idle daemon (15 apps, after the reads, {self.plan.idle_seconds} s): {fmt(wakeups)} context "
                     f"switches a minute{f' ({split})' if split else ''}, {fmt(idle_cpu, 1)} ms CPU a minute")
        decode = over_runs(lambda run: run["decode"]["decode_us"])
        copy = over_runs(lambda run: run["decode"]["copy_us"])
        memcpy = over_runs(lambda run: run["decode"]["memcpy_us"])
        fresh = over_runs(lambda run: run["decode"]["fresh_memcpy_us"])
        size = runs[0]["decode"]["bytes"]
        lines.append(f"decoding a 10 000-application reply ({fmt(size)} B): {fmt(decode)} us; copy into a new buffer "
                     f"{fmt(copy)} us ({fmt(100 * copy / decode)} % of its speed); memcpy into a warm buffer "
                     f"{fmt(memcpy)} us ({fmt(100 * memcpy / decode)} %); memcpy into fresh pages {fmt(fresh)} us "
                     f"({fmt(100 * fresh / decode)} %)")

        startup = over_runs(lambda run: run["configurations"][idle_key].get("startup_ms"))
        lines.append(f"start-up with the statistics service up: {fmt(startup)} ms from exec to the first offer of "
                     "0x17F0")
        losses = [run["dlt_loss"] for run in runs if run.get("dlt_loss")]
        if losses:
            lines.append(f"DLT at {self.plan.dlt_reads_per_second} reads/s for {self.plan.dlt_seconds} s, default "
                         "level: " + "; ".join(f"{loss['reads']} reads ({loss['failed']} failed), {loss['console']} "
                                               f"messages on the console, {loss['arrived']} at dlt-receive"
                                               for loss in losses))

        # The targets, each with its verdict.
        verbose_1 = self._row(runs, (15, "verbose"), "17f0", 1)
        info_1 = self._row(runs, (15, "info"), "17f0", 1)
        thousand = self._row(runs, (1000, "info"), "17f0", 1)
        sixteen = {level: self._row(runs, (15, level), "17f0", 16) for level in ("verbose", "info")}
        rss = {apps: over_runs(lambda run, apps=apps: max(run["configurations"][(apps, level)]["rss_kib"]
                                                          for level in ("verbose", "info")))
               for apps in (15, 1000)}
        lost = max((loss["lost"] for loss in losses), default=None)

        def mib(kib):
            return None if kib is None else kib / 1024

        # (name, value, relation, limit, unit, digits); a row without a relation is shown for information only,
        # with the text of its verdict column in place of the limit.
        dlt_run = f"{self.plan.dlt_reads_per_second} reads/s for {self.plan.dlt_seconds} s"
        targets = [
            ("SOME/IP echo / raw 1 hop", echo_ratio, "<=", 1.4, "x", 2),
            ("0x17F0, 1 client, default level / raw 2-hop chain (15 apps)", verbose_1("p50_ratio"), "<=", 2.5, "x",
             2),
            ("0x17F0, 1 client, Info / raw 2-hop chain (15 apps)", info_1("p50_ratio"), "<=", 1.7, "x", 2),
            ("16 clients, reads/s x statistics round trip, Info (15 apps)", percent(sixteen["info"]("stats_share")),
             ">=", 80, " %", 0),
            ("16 clients, reads/s x statistics round trip, default level (15 apps)",
             percent(sixteen["verbose"]("stats_share")), ">=", 60, " %", 0),
            ("16 clients, Info: the most the usable cores allow, busy all the time at the CPU per read measured "
             "(cores x statistics call / all CPU per read)", percent(sixteen["info"]("cpu_bound_share")), None,
             "information: far above the share, waiting limits the share; near it, the processors do", " %", 0),
            ("16 clients, default level: the same", percent(sixteen["verbose"]("cpu_bound_share")), None,
             "information", " %", 0),
            ("1 000 applications, 1 client, Info: 0x17F0 p50", None if thousand("p50") is None else
             thousand("p50") / 1000, "<=", 2, " ms", 2),
            ("daemon wake-ups a minute when idle (all threads)", wakeups, "<=", 200, "", 0),
            ("exec to the first 0x17F0 offer, statistics service already up", startup, "<=", 150, " ms", 0),
            (f"DLT messages lost at {dlt_run}, default level, dlt-daemon on the same cores", lost, "<=", 0, "", 0),
            ("RSS, 15 applications (larger of both levels)", mib(rss[15]), "<=", 8, " MiB", 1),
            ("RSS, 1 000 applications (larger of both levels)", mib(rss[1000]), "<=", 10, " MiB", 1),
            ("decoding a 10 000-application reply / memcpy into fresh pages", 100 * fresh / decode, ">=", 25, " %",
             0),
            ("decoding / memcpy into a warm buffer", 100 * memcpy / decode, None,
             "information: what the map of strings costs (a node and a heap string per entry)", " %", 0),
        ]
        lines.append("")
        lines.append("| target | measured | wanted | verdict |")
        lines.append("|---|---|---|---|")
        for name, value, relation, limit, unit, digits in targets:
            if relation is None:
                lines.append(f"| {name} | {fmt(value, digits, unit)} | - | {limit} |")
                continue
            if value is None:
                verdict = "not measured"
            else:
                verdict = "met" if (value <= limit if relation == "<=" else value >= limit) else "NOT MET"
            lines.append(f"| {name} | {fmt(value, digits, unit)} | {relation} {fmt(limit, digits, unit)} | "
                         f"{verdict} |")
        print("\n".join(lines))

    @staticmethod
    def _row(runs, key, did, clients):
        def value(field):
            found = []
            for run in runs:
                for row in run["configurations"][key]["rows"]:
                    if row["did"] == did and row["clients"] == clients:
                        found.append(row[field])
            return median(found)
        return value


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default="build/bench")
    parser.add_argument("--network", choices=["private", "shared"], default="shared")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--no-dlt-daemon", action="store_true")
    arguments = parser.parse_args()
    bench = Bench(arguments)
    try:
        runs = [bench.one_run(number) for number in range(1, bench.plan.runs + 1)]
        bench.report(runs)
    finally:
        bench.cleanup()


if __name__ == "__main__":
    main()
