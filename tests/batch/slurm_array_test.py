#!/usr/bin/python3
"""tools/slurm/tavisco-array.sh on a real Slurm: a private munged, slurmctld and slurmd on free
loopback ports in a temporary folder, an array job of four tasks over a generated tree, and the
checks: every image filtered exactly once, each output's pixels those of a one-process run, the
four reports list every file once, each task's exit status as the program promises. Then a
running task is requeued by `scontrol requeue`: its second run goes on where the first stopped.

    slurm_array_test.py TAVISCO SOURCE_DIR

Exits 77 (skipped, with the reason) when not run as root: the daemons need it. The daemons are
stopped by their process ids whatever happens; every wait has a deadline.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import numpy as np
import pydicom

SKIP = 77
DEADLINE = 240  # seconds for the whole job


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def shard_of(relative, shards):
    """The program's shard hash, written again here: FNV-1a, then one xor-shift, multiply,
    xor-shift round."""
    mask = (1 << 64) - 1
    h = 0xCBF29CE484222325
    for byte in relative.encode():
        h = ((h ^ byte) * 0x100000001B3) & mask
    h ^= h >> 33
    h = (h * 0xFF51AFD7ED558CCD) & mask
    h ^= h >> 33
    return h % shards


def make_tree(folder, source_dir):
    sys.path.insert(0, os.path.join(source_dir, "tests", "batch"))
    from batch_tree import dataset, pattern, write  # noqa: E402

    n = 0
    kinds = [
        (dict(bits=8), 0, 255, "u1"),
        (dict(), 0, 4000, "<u2"),
        (dict(signed=1), -1000, 3000, "<i2"),
    ]
    for i in range(30):
        opts, low, high, dtype = kinds[i % 3]
        rows, cols = ((64, 64), (48, 80), (100, 60))[i % 3]  # the last two padded to powers of two
        write(os.path.join(folder, "p%d" % (i % 4), "s%d" % (i % 3), "IM%02d.dcm" % i),
              dataset(rows, cols, **opts), pattern(rows, cols, low, high, i), dtype)
        n += 1
    for i in range(6):
        rgb = np.stack([pattern(40, 56, 0, 255, 100 + 3 * i + c) for c in range(3)], axis=-1)
        write(os.path.join(folder, "colour", "RGB%d.dcm" % i),
              dataset(40, 56, samples=3, bits=8, photometric="RGB"), rgb, "u1")
        n += 1
    frames = np.concatenate([pattern(32, 32, 0, 1000, s) for s in (8, 9, 10)])
    write(os.path.join(folder, "multi", "frames.dcm"), dataset(32, 32, frames=3), frames, "<u2")
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not an image\n")
    return n + 2


def run(args, deadline=60, **kwargs):
    return subprocess.run(args, timeout=deadline, capture_output=True, text=True, **kwargs)


class Daemons:
    """The private cluster; stop() kills what was started by its process id."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.pids = []

    def start(self, args, pidfile, env):
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                                start_new_session=True)
        self.pids.append(proc.pid)
        # The daemons fork into the background; their own pid files name them.
        end = time.time() + 20
        while time.time() < end:
            if os.path.exists(pidfile):
                try:
                    pid = int(open(pidfile).read().strip() or "0")
                except ValueError:
                    pid = 0
                if pid > 0:
                    self.pids.append(pid)
                    return pid
            if proc.poll() not in (None, 0):
                raise RuntimeError("%s ended with %s" % (args[0], proc.returncode))
            time.sleep(0.1)
        raise RuntimeError("%s wrote no pid file" % args[0])

    def stop(self):
        # Job steps and their programs, when a job was cut short, belong to this run too: they
        # are known by this run's own temporary folder in their command line or environment.
        marker = self.tmp.encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            for part in ("cmdline", "environ"):
                try:
                    with open("/proc/%s/%s" % (entry, part), "rb") as f:
                        if marker in f.read():
                            self.pids.append(int(entry))
                            break
                except OSError:
                    pass
        for sig in (signal.SIGTERM, signal.SIGKILL):
            alive = []
            for pid in self.pids:
                try:
                    os.kill(pid, sig)
                    alive.append(pid)
                except ProcessLookupError:
                    pass
            end = time.time() + 10
            while alive and time.time() < end:
                alive = [p for p in alive if _alive(p)]
                time.sleep(0.1)
            if not alive:
                break


def _alive(pid):
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie of another parent counts as gone.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def main():
    tavisco, source_dir = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0:
        print("skipped: slurmctld, slurmd and munged need root (uid %d)" % os.geteuid())
        return SKIP
    for tool in ("munged", "slurmctld", "slurmd", "sbatch", "scontrol"):
        if not shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin"):
            print("FAIL: %s is missing; tools/deps.sh test installs it" % tool)
            return 1

    tmp = tempfile.mkdtemp(prefix="tavisco-slurm.")
    daemons = Daemons(tmp)
    try:
        return check(tavisco, source_dir, tmp, daemons)
    finally:
        daemons.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def check(tavisco, source_dir, tmp, daemons):
    env = dict(os.environ)
    env["PATH"] = env.get("PATH", "") + ":/usr/sbin"
    tree = os.path.join(tmp, "tree")
    files = make_tree(tree, source_dir)

    # munged with its own key, socket, pid and log.
    key = os.path.join(tmp, "munge.key")
    with open(key, "wb") as f:
        f.write(os.urandom(1024))
    os.chmod(key, 0o400)
    socket_path = os.path.join(tmp, "munge.sock")
    daemons.start(["munged", "--force", "--key-file", key, "--socket", socket_path,
                   "--pid-file", os.path.join(tmp, "munged.pid"), "--log-file", os.path.join(tmp, "munged.log"),
                   "--seed-file", os.path.join(tmp, "munged.seed")],
                  os.path.join(tmp, "munged.pid"), env)

    ctld_port, d_port = free_port(), free_port()
    host = socket.gethostname().split(".")[0]
    cpus = os.cpu_count() or 1
    conf = os.path.join(tmp, "slurm.conf")
    for d in ("state", "spool", "logs", "out"):
        os.makedirs(os.path.join(tmp, d))
    with open(conf, "w") as f:
        f.write("\n".join([
            "ClusterName=tavtest",
            "SlurmctldHost=%s(127.0.0.1)" % host,
            "SlurmctldPort=%d" % ctld_port,
            "SlurmdPort=%d" % d_port,
            "SlurmUser=root",
            "SlurmdUser=root",
            "AuthType=auth/munge",
            "CredType=cred/munge",
            "AuthInfo=socket=%s" % socket_path,
            "StateSaveLocation=%s/state" % tmp,
            "SlurmdSpoolDir=%s/spool" % tmp,
            "SlurmctldPidFile=%s/slurmctld.pid" % tmp,
            "SlurmdPidFile=%s/slurmd.pid" % tmp,
            "SlurmctldLogFile=%s/slurmctld.log" % tmp,
            "SlurmdLogFile=%s/slurmd.log" % tmp,
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_CPU",
            "SchedulerType=sched/builtin",
            "AccountingStorageType=accounting_storage/none",
            "JobAcctGatherType=jobacct_gather/none",
            "JobCompType=jobcomp/none",
            "MpiDefault=none",
            "ReturnToService=2",
            "MinJobAge=600",
            "JobRequeue=1",
            "NodeName=tavnode NodeAddr=127.0.0.1 NodeHostname=%s CPUs=%d RealMemory=4096 State=UNKNOWN"
            % (host, cpus),
            "PartitionName=test Nodes=tavnode Default=YES MaxTime=INFINITE State=UP",
        ]) + "\n")
    env["SLURM_CONF"] = conf
    daemons.start(["slurmctld", "-f", conf], os.path.join(tmp, "slurmctld.pid"), env)
    daemons.start(["slurmd", "-f", conf, "-N", "tavnode"], os.path.join(tmp, "slurmd.pid"), env)

    # The node must be up before a job can run on it.
    end = time.time() + 60
    state = ""
    while time.time() < end:
        r = run(["scontrol", "show", "node", "tavnode"], env=env, deadline=20)
        state = r.stdout
        if "State=IDLE" in state:
            break
        time.sleep(0.5)
    else:
        print("FAIL: the node never came up:\n" + state + tail(tmp, "slurmd.log") + tail(tmp, "slurmctld.log"))
        return 1

    # The array job.
    out = os.path.join(tmp, "out")
    reports = os.path.join(tmp, "reports")
    env_job = dict(env, TAVISCO=tavisco, TAVISCO_REPORTS=reports)
    script = os.path.join(source_dir, "tools", "slurm", "tavisco-array.sh")
    start = time.time()
    try:
        r = run(["sbatch", "--wait", "--array=0-3", "--cpus-per-task=2", "--mem=0",
                 "--output=%s/logs/%%A_%%a.log" % tmp, "--chdir=%s" % tmp, script, tree, out],
                env=env_job, deadline=DEADLINE)
    except subprocess.TimeoutExpired:
        print("FAIL: the array job did not end within %d s" % DEADLINE + tail(tmp, "slurmd.log"))
        return 1
    job = r.stdout.strip().split()[-1] if r.stdout.strip() else ""
    print("sbatch: status %d in %.1f s, %s %s" % (r.returncode, time.time() - start, r.stdout.strip(), r.stderr.strip()))

    problems = []
    # Exit status of each task, from the controller.
    shows = run(["scontrol", "-o", "show", "job", job], env=env, deadline=20).stdout.splitlines()
    codes = {}
    for line in shows:
        fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
        if "ArrayTaskId" in fields:
            codes[int(fields["ArrayTaskId"])] = fields.get("ExitCode", "")
    # Every image is written, the multi-frame one too: every task ends 0.
    for task in range(4):
        if codes.get(task) != "0:0":
            problems.append("task %d ended %s, not 0:0" % (task, codes.get(task)))
    if r.returncode != 0:
        problems.append("sbatch --wait ended with %d, not the highest task status 0" % r.returncode)

    # The four reports together: every file once, each in the shard the hash gives.
    listed = {}
    for task in range(4):
        path = os.path.join(reports, "report-%d-0.jsonl" % task)
        if not os.path.exists(path):
            problems.append("no report of task %d" % task)
            continue
        for line in open(path):
            entry = json.loads(line)
            if "input" not in entry:
                continue
            rel = os.path.relpath(entry["input"], tree)
            if rel in listed:
                problems.append("%s listed twice" % rel)
            listed[rel] = entry
            if shard_of(rel, 4) != task:
                problems.append("%s reported by task %d" % (rel, task))
    if len(listed) != files:
        problems.append("the reports list %d files of %d" % (len(listed), files))

    # One process over the whole tree: the reference the shards' outputs must equal.
    ref = os.path.join(tmp, "ref")
    one = run([tavisco, "--quiet", "--output", ref, tree], env=env, deadline=DEADLINE)
    if one.returncode != 0:
        problems.append("one process ended %d: %s" % (one.returncode, one.stderr))
    expected_outputs = set()
    for root, _, names in os.walk(ref):
        for name in names:
            expected_outputs.add(os.path.relpath(os.path.join(root, name), ref))
    got_outputs = set()
    for root, _, names in os.walk(out):
        for name in names:
            got_outputs.add(os.path.relpath(os.path.join(root, name), out))
    if got_outputs != expected_outputs or len(expected_outputs) != files - 1:
        problems.append("outputs %d, one process %d, images %d" % (len(got_outputs), len(expected_outputs), files - 1))
    for rel in sorted(expected_outputs & got_outputs):
        a = pydicom.dcmread(os.path.join(ref, rel))
        b = pydicom.dcmread(os.path.join(out, rel))
        if a.PixelData != b.PixelData:
            problems.append("%s: pixels differ from the one-process run" % rel)
    written = [e for e in listed.values() if e["outcome"] == "written"]
    if len(written) != files - 1:
        problems.append("%d written in the reports, not %d" % (len(written), files - 1))
    for rel, entry in listed.items():
        if entry["outcome"] == "written" and os.path.relpath(entry["output"], out) not in got_outputs:
            problems.append("%s: its output %s is missing" % (rel, entry["output"]))
    multi = listed.get("multi/frames.dcm", {})
    if multi.get("outcome") != "written" or multi.get("frames") != 3:
        problems.append("the multi-frame file: %s" % listed.get("multi/frames.dcm"))
    if listed.get("notes.txt", {}).get("reason") != "not a DICOM image":
        problems.append("the text file: %s" % listed.get("notes.txt"))

    # Two chosen shards again, as a listed array under TAVISCO_SHARDS, with the memory given per
    # CPU: exactly shards 1 and 2 run, and find every output of theirs there already.
    reports2 = os.path.join(tmp, "reports2")
    env_rerun = dict(env_job, TAVISCO_REPORTS=reports2, TAVISCO_SHARDS="4")
    try:
        r2 = run(["sbatch", "--wait", "--array=1,2", "--cpus-per-task=2", "--mem-per-cpu=400M",
                  "--output=%s/logs/%%A_%%a.log" % tmp, "--chdir=%s" % tmp, script, tree, out],
                 env=env_rerun, deadline=DEADLINE)
    except subprocess.TimeoutExpired:
        problems.append("the rerun of shards 1 and 2 did not end within %d s" % DEADLINE)
        r2 = None
    if r2 is not None:
        names = sorted(n for n in os.listdir(reports2) if n.startswith("report-")) if os.path.isdir(reports2) else []
        if names != ["report-1-0.jsonl", "report-2-0.jsonl"]:
            problems.append("the rerun of shards 1 and 2 wrote reports %s (sbatch: %s %s)"
                            % (names, r2.stdout.strip(), r2.stderr.strip()))
        for task in (1, 2):
            path = os.path.join(reports2, "report-%d-0.jsonl" % task)
            if not os.path.exists(path):
                continue
            summary = None
            for line in open(path):
                entry = json.loads(line)
                if "summary" in entry:
                    summary = entry["summary"]
                elif "input" in entry:
                    rel = os.path.relpath(entry["input"], tree)
                    if shard_of(rel, 4) != task:
                        problems.append("rerun: %s reported by shard %d" % (rel, task))
                    if entry["outcome"] == "written":
                        problems.append("rerun: %s filtered again" % rel)
            if not summary or summary.get("shard") != "%d/4" % task or not summary.get("complete"):
                problems.append("rerun: shard %d ended with the summary %s" % (task, summary))
    # Task 0 run again as Slurm runs a requeued task (SLURM_RESTART_COUNT 1): the first run's
    # report and log stay, the new run writes its own and finds every output of its shard there.
    first_report = os.path.join(reports, "report-0-0.jsonl")
    before = open(first_report).read() if os.path.exists(first_report) else None
    env_requeue = dict(env_job, SLURM_ARRAY_JOB_ID=job or "1", SLURM_ARRAY_TASK_ID="0", SLURM_ARRAY_TASK_MIN="0",
                       SLURM_ARRAY_TASK_MAX="3", SLURM_ARRAY_TASK_COUNT="4", SLURM_ARRAY_TASK_STEP="1",
                       SLURM_RESTART_COUNT="1", SLURM_CPUS_PER_TASK="1", SLURM_MEM_PER_CPU="300")
    env_requeue.pop("SLURM_MEM_PER_NODE", None)
    again = run(["bash", script, tree, out], env=env_requeue, deadline=120)
    second_report = os.path.join(reports, "report-0-1.jsonl")
    if again.returncode not in (0, 1) or not os.path.exists(second_report):
        problems.append("the requeued run of task 0 ended %d: %s %s" % (again.returncode, again.stdout, again.stderr))
    else:
        if before is None or open(first_report).read() != before:
            problems.append("the requeued run of task 0 changed the first run's report")
        if not os.path.exists(os.path.join(reports, "log-0-1.txt")):
            problems.append("the requeued run of task 0 wrote no log of its own")
        for line in open(second_report):
            entry = json.loads(line)
            if entry.get("outcome") == "written":
                problems.append("requeue: %s filtered again" % entry["input"])
    combined = run([tavisco, "--summary"] + sorted(os.path.join(reports, n) for n in os.listdir(reports)
                                                   if n.startswith("report-")), env=env, deadline=60)
    # Every image of the tree is filtered (multi-frame files too), so the job as a whole succeeded.
    if combined.returncode != 0 or "4 of 4 shards complete" not in combined.stdout:
        problems.append("--summary ended %d: %s %s" % (combined.returncode, combined.stdout, combined.stderr))

    requeued = check_requeue(tavisco, source_dir, tmp, env, env_job, script, problems)

    if problems:
        print("FAIL:\n  " + "\n  ".join(problems))
        for name in sorted(os.listdir(os.path.join(tmp, "logs"))):
            print("--- " + name + "\n" + open(os.path.join(tmp, "logs", name)).read()[-2000:])
        return 1
    print("ok: %d files in 4 tasks, %d outputs equal to one process's; %s" % (files, len(got_outputs), requeued))
    return 0


REQUEUE_FILES = 200  # 512 x 512: seconds of work for one thread, so the task is caught running
TASK_ENDED = ("COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY")


def report_lines(path):
    """The file lines and the summary (or None) of a report as far as it was written."""
    files, summary = [], None
    if not os.path.exists(path):
        return files, summary
    for line in open(path):
        try:
            entry = json.loads(line)
        except ValueError:
            continue  # a run killed mid-line
        if "summary" in entry:
            summary = entry["summary"]
        elif "input" in entry:
            files.append(entry)
    return files, summary


def job_states(job, env):
    """ArrayTaskId -> (JobState, Restarts) of the job's tasks, from the controller."""
    states = {}
    for line in run(["scontrol", "-o", "show", "job", job], env=env, deadline=20).stdout.splitlines():
        fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
        if "ArrayTaskId" in fields:
            states[fields["ArrayTaskId"]] = (fields.get("JobState", ""), fields.get("Restarts", ""))
    return states


def check_requeue(tavisco, source_dir, tmp, env, env_job, script, problems):
    """A one-task array over copies of one image, requeued by scontrol while it runs: the second
    run writes report-0-1.jsonl beside the first run's report, filters only what the first did
    not write, and --summary over both ends 0. Returns what happened, for the closing line."""
    sys.path.insert(0, os.path.join(source_dir, "tests", "batch"))
    from batch_tree import dataset, pattern, write  # noqa: E402

    tree = os.path.join(tmp, "slow")
    first = os.path.join(tree, "d0", "IM000.dcm")
    write(first, dataset(512, 512), pattern(512, 512, 0, 4000, 7), "<u2")
    sources = ["d0/IM000.dcm"]
    for i in range(1, REQUEUE_FILES):
        rel = "d%d/IM%03d.dcm" % (i % 4, i)
        os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
        shutil.copyfile(first, os.path.join(tree, rel))
        sources.append(rel)
    # Every source holds the same image, so every output must hold what one process makes of it.
    ref_tree = os.path.join(tmp, "slow-ref")
    os.makedirs(ref_tree)
    shutil.copyfile(first, os.path.join(ref_tree, "IM000.dcm"))
    ref = run([tavisco, "--quiet", "--output", os.path.join(tmp, "slow-ref-out"), ref_tree], env=env, deadline=60)
    ref_path = os.path.join(tmp, "slow-ref-out", "IM000_flt.dcm")
    if ref.returncode != 0 or not os.path.exists(ref_path):
        problems.append("requeue: the reference run ended %d: %s %s" % (ref.returncode, ref.stdout, ref.stderr))
        return
    ref_pixels = pydicom.dcmread(ref_path).PixelData
    start = time.time()

    out = os.path.join(tmp, "slow-out")
    reports = os.path.join(tmp, "reports3")
    r = run(["sbatch", "--parsable", "--array=0", "--cpus-per-task=1", "--mem=0",
             "--output=%s/logs/requeue_%%A_%%a.log" % tmp, "--chdir=%s" % tmp, script, tree, out],
            env=dict(env_job, TAVISCO_REPORTS=reports), deadline=60)
    job = r.stdout.strip().split(";")[0]
    if r.returncode != 0 or not job:
        problems.append("requeue: sbatch ended %d: %s %s" % (r.returncode, r.stdout, r.stderr))
        return
    report0 = os.path.join(reports, "report-0-0.jsonl")
    report1 = os.path.join(reports, "report-0-1.jsonl")

    # Requeued once the first run has written a few files, long before it could end.
    end = time.time() + DEADLINE
    polls = 0
    while len(report_lines(report0)[0]) < 3:
        polls += 1
        task = job_states(job, env).get("0", ("",))[0] if polls % 20 == 0 else ""
        if time.time() > end or task in TASK_ENDED:
            problems.append("requeue: the task was not seen running (%s) within %d s: %s" % (
                task or "still waiting", DEADLINE, tail(reports, "log-0-0.txt")))
            return
        time.sleep(0.05)
    requeue = run(["scontrol", "requeue", "%s_0" % job], env=env, deadline=20)
    if requeue.returncode != 0:
        problems.append("requeue: scontrol requeue ended %d: %s %s" % (requeue.returncode, requeue.stdout,
                                                                     requeue.stderr))
        return

    # The task runs again and ends. Slurm holds a requeued task back a while (its begin time
    # set ahead); the test lets it start at once, as an administrator would.
    state = {}
    moved = False
    while time.time() < end:
        state = job_states(job, env)
        if not moved and state.get("0", ("",))[0] == "PENDING":
            moved = run(["scontrol", "update", "JobId=%s_0" % job, "StartTime=now"], env=env,
                        deadline=20).returncode == 0
        if state.get("0", ("",))[0] == "COMPLETED" and report_lines(report1)[1] is not None:
            break
        if state.get("0", ("",))[0] in TASK_ENDED:
            break
        time.sleep(0.5)
    else:
        problems.append("requeue: the requeued task did not end within %d s: %s" % (DEADLINE, state))
        return
    if state.get("0") != ("COMPLETED", "1"):
        problems.append("requeue: the task ended as %s (state, restarts), not completed after one requeue"
                        % (state.get("0"),))

    files0, summary0 = report_lines(report0)
    files1, summary1 = report_lines(report1)
    # The first run was cut short by the requeue and its report was kept as it wrote it.
    if summary0 is not None and summary0.get("complete"):
        problems.append("requeue: the first run ended before the requeue (%d files); its report %s"
                        % (len(files0), summary0))
    if not files0:
        problems.append("requeue: the first run's report is gone or empty")
    for name in ("log-0-0.txt", "log-0-1.txt"):
        if not os.path.exists(os.path.join(reports, name)):
            problems.append("requeue: no %s" % name)
    if not summary1 or not summary1.get("complete") or summary1.get("status") != 0:
        problems.append("requeue: the second run ended with the summary %s" % summary1)
    # Across the two runs every source is written exactly once; the second run finds the first
    # run's outputs there.
    written = {}
    for entry in files0 + files1:
        if entry.get("outcome") == "written":
            rel = os.path.relpath(entry["input"], tree)
            written[rel] = written.get(rel, 0) + 1
    twice = sorted(rel for rel, n in written.items() if n > 1)
    if twice:
        problems.append("requeue: filtered twice: %s" % twice[:5])
    if sorted(written) != sorted(sources):
        problems.append("requeue: %d of %d sources written across the two runs" % (len(written), len(sources)))
    outcomes1 = {os.path.relpath(e["input"], tree): e.get("outcome") for e in files1}
    for entry in files0:
        rel = os.path.relpath(entry["input"], tree)
        if entry.get("outcome") == "written" and outcomes1.get(rel) != "existing":
            problems.append("requeue: %s, written by the first run, is %s in the second" % (rel, outcomes1.get(rel)))
    for rel in sources:
        path = os.path.join(out, rel[:-len(".dcm")] + "_flt.dcm")
        if not os.path.exists(path):
            problems.append("requeue: no output of %s" % rel)
        elif pydicom.dcmread(path).PixelData != ref_pixels:
            problems.append("requeue: %s: pixels differ from the one-process run" % rel)
    combined = run([tavisco, "--summary", report0, report1], env=env, deadline=60)
    if combined.returncode != 0 or "1 of 1 shards complete" not in combined.stdout:
        problems.append("requeue: --summary ended %d: %s %s" % (combined.returncode, combined.stdout, combined.stderr))
    return "requeued after %d files, %d written by the second run, in %.1f s" % (
        len(files0), len(files1) - sum(1 for e in files1 if e.get("outcome") == "existing"), time.time() - start)


def tail(tmp, name):
    path = os.path.join(tmp, name)
    if not os.path.exists(path):
        return "\n(no %s)" % name
    return "\n--- %s\n%s" % (name, open(path, errors="replace").read()[-3000:])


if __name__ == "__main__":
    sys.exit(main())
