"""Turns the measurements of bench/run into results.tsv, results.md and results.png."""

import datetime
import os
import statistics
import subprocess
import tempfile

HIGHER_IS_BETTER = {"bulk down", "bulk up", "opens/s x1", "opens/s x100"}


UNITS = {
    "bulk down": "MiB/s", "bulk up": "MiB/s", "rtt 1 B": "µs", "rtt 100 B": "µs",
    "first byte": "ms", "opens/s x1": "tunnels/s", "opens/s x100": "tunnels/s",
    "KiB per tunnel": "KiB",
}
GOAL_FIGURES = ["bulk down", "bulk up", "rtt 1 B", "rtt 100 B", "first byte", "opens/s x1",
                "opens/s x100"]
# The goals the report marks as met or not.
AHEAD_GOALS = ["rtt 1 B", "rtt 100 B", "first byte", "opens/s x1", "opens/s x100"]
PER_TUNNEL_GOAL_KIB = 32
CPU_PER_GIB_GOAL_S = 0.7
# pgbench through forward is "level" with ssh -L within 2 %: one round's noise on this machine
# is larger than that, so a closer reading would only mark the noise.
LEVEL_SHARE = 0.98
DB_LOADS = ["select-only", "TPC-B-like"]
DB_CLIENTS = [1, 8, 32]
DB_TOOLS = ["tamberlode", "stunnel", "ssh -L", "direct"]


def higher_is_better(figure):
    return figure in HIGHER_IS_BETTER or figure.startswith("pgbench ")


def fmt(value, figure=""):
    if value is None:
        return "–"
    if figure.startswith("rtt") or figure == "first byte":
        return f"{value:.1f}" if value < 100 else f"{value:.0f}"
    return f"{value:.0f}" if value >= 100 else f"{value:.1f}"


def advantage(figure, ours, best):
    """How many times better tamberlode is than the best peer (above 1: ahead)."""
    if not ours or not best:
        return None
    return ours / best if higher_is_better(figure) else best / ours


def best_peer(figure, medians, peers):
    found = [(medians[(figure, p)], p) for p in peers if (figure, p) in medians]
    if not found:
        return None, None
    pick = max(found) if higher_is_better(figure) else min(found)
    return pick


def extra_median(extras, key, name):
    values = []
    for extra in extras.get(key, []):
        for word in extra.split():
            if word.startswith(name + "="):
                try:
                    values.append(float(word.split("=", 1)[1]))
                except ValueError:
                    pass
    return statistics.median(values) if values else None


def extra_text(extras, key, name):
    for extra in extras.get(key, []):
        for word in extra.split():
            if word.startswith(name + "="):
                return word.split("=", 1)[1]
    return "?"


def latency_ms(value):
    return "–" if value is None else f"{value:.2f}" if value < 10 else f"{value:.1f}"


def per_gib(m, extras, tool, way):
    """Seconds of the client side's CPU per GiB moved, from the medians of a bulk transfer."""
    cpu = extra_median(extras, (f"bulk {way}", tool), "client_cpu")
    rate = m.get((f"bulk {way}", tool))
    return cpu / 100 * 1024 / rate if cpu and rate else None


def db_cpu(extras, tool, load, clients, side):
    """µs of CPU per transaction of a path's client or server side, median over the rounds."""
    return extra_median(extras, (f"pgbench {load} x{clients}", tool), f"{side}_us_per_tx")


def goals(m, extras):
    """Each goal as (what, tamberlode's figure, what it is held against, met: True/False/None)."""
    rows = []
    names = {"rtt 1 B": "round trip, 1 byte", "rtt 100 B": "round trip, 100 bytes",
             "first byte": "set-up: first byte through `connect`",
             "opens/s x1": "tunnels opened per second, one at a time",
             "opens/s x100": "tunnels opened per second, 100 at a time"}
    for figure in AHEAD_GOALS:
        ours_tool = "tamberlode connect" if figure == "first byte" else "tamberlode"
        peer_list = ["socat", "openssl s_client"] if figure == "first byte" else ["socat", "stunnel", "ssh -L"]
        ours = m.get((figure, ours_tool))
        best, who = best_peer(figure, m, peer_list)
        ratio = advantage(figure, ours, best)
        unit = UNITS[figure]
        rows.append((f"{names[figure]}: ahead of the best peer",
                     "–" if ours is None else f"{fmt(ours, figure)} {unit}",
                     "–" if best is None else f"{fmt(best, figure)} {unit} ({who}); ratio {ratio:.2f}",
                     None if ratio is None else ratio > 1))
    for way in ("down", "up"):
        ours = per_gib(m, extras, "tamberlode", way)
        rows.append((f"bulk {way}: `forward`'s CPU per GiB at most {CPU_PER_GIB_GOAL_S} s",
                     "–" if ours is None else f"{ours:.2f} s", f"{CPU_PER_GIB_GOAL_S} s",
                     None if ours is None else ours <= CPU_PER_GIB_GOAL_S))
    kib = m.get(("KiB per tunnel", "tamberlode"))
    rows.append((f"memory per open tunnel at most {PER_TUNNEL_GOAL_KIB} KiB",
                 "–" if kib is None else f"{kib:.1f} KiB", f"{PER_TUNNEL_GOAL_KIB} KiB",
                 None if kib is None else kib <= PER_TUNNEL_GOAL_KIB))
    for load in DB_LOADS:
        for clients in DB_CLIENTS:
            key = f"pgbench {load} x{clients}"
            ours, ssh = m.get((key, "tamberlode")), m.get((key, "ssh -L"))
            rows.append((f"pgbench {load}, {clients} client{'s' if clients > 1 else ''}: "
                         "tps at least level with `ssh -L`",
                         "–" if ours is None else f"{ours:.0f} tps",
                         "–" if ssh is None else f"{ssh:.0f} tps; ratio {ours / ssh:.2f}" if ours else
                         f"{ssh:.0f} tps",
                         None if ours is None or ssh is None else ours >= LEVEL_SHARE * ssh))
            ours_cpu = db_cpu(extras, "tamberlode", load, clients, "client")
            ssh_cpu = db_cpu(extras, "ssh -L", load, clients, "client")
            rows.append((f"pgbench {load}, {clients} client{'s' if clients > 1 else ''}: "
                         "`forward`'s CPU per transaction below ssh's",
                         "–" if ours_cpu is None else f"{ours_cpu:.1f} µs",
                         "–" if ssh_cpu is None else f"{ssh_cpu:.1f} µs",
                         None if ours_cpu is None or ssh_cpu is None else ours_cpu < ssh_cpu))
    return rows


def write(bench, machine, args):
    medians, values, extras = bench.medians()
    os.makedirs(args.out, exist_ok=True)
    rounds = max((r for _, _, r, _, _ in bench.results), default=0)

    with open(os.path.join(args.out, "results.tsv"), "w") as f:
        f.write("figure\ttool\tround\tvalue\textra\n")
        for row in bench.results:
            f.write("\t".join(str(x) for x in row) + "\n")

    tunnel_tools = ["tamberlode", "socat", "stunnel", "ssh -L"]
    peers = ["socat", "stunnel", "ssh -L"]
    setup_tools = ["tamberlode connect", "socat", "openssl s_client"]
    m = medians
    lines = []
    add = lines.append
    add("# Benchmark results")
    add("")
    add(f"Made by `bench/run{' --quick' if args.quick else ''}` on {datetime.date.today()}: "
        f"medians over {rounds} round{'s' if rounds != 1 else ''}; every round visits every tool in "
        "turn. Raw values of every round are in `results.tsv`.")
    add("")
    add("## How to read this")
    add("")
    add("Every path carries the same bench service on loopback: `tamberlode forward` through the "
        "test edge, a socat OPENSSL tunnel (socat on both sides), a stunnel client/server pair, and "
        "`ssh -L` through a real sshd, all with AES-256-GCM (TLS 1.3 for the TLS paths). Each tunnel "
        "has a client side and a server side on this machine, so a path is four processes (load "
        "generator, client side, server side, service) on two cores: they contend, and they do so "
        "alike for every tool. *Ratio* is how many times better tamberlode is than the best peer on "
        "that figure, whichever way is better (higher throughput, lower latency): above 1 tamberlode "
        "is ahead, below 1 behind. *edge alone* is a bare TLS client talking to the test edge "
        "directly, and *raw TCP* goes straight to the service: they are references, not peers. The "
        "database figures (pgbench) run through `forward`, stunnel and `ssh -L` to a PostgreSQL "
        "cluster, with *direct* (no hop) as their reference. CPU "
        "columns are the share of one core used by the client side and the server side during the "
        "transfer (100 % = one core busy). The machine is shared with other engineers' builds, so "
        "single rounds can be noisy; the medians are what to compare.")
    add("")

    # Goals.
    goal_rows = goals(m, extras)
    met = sum(1 for row in goal_rows if row[3])
    judged = sum(1 for row in goal_rows if row[3] is not None)
    add("## Goals")
    add("")
    add(f"{met} of {judged} goals met" + (f" ({len(goal_rows) - judged} not measured in this run)"
                                         if judged < len(goal_rows) else "") + ". "
        "pgbench counts as level when `forward` reaches at least "
        f"{LEVEL_SHARE:.0%} of `ssh -L`'s transactions per second; CPU per transaction is the client "
        "side's (`forward` against the ssh client).")
    add("")
    add("| goal | tamberlode | held against | met |")
    add("|---|---|---|---|")
    for what, ours, against, ok in goal_rows:
        add(f"| {what} | {ours} | {against} | {'–' if ok is None else 'met' if ok else '**not met**'} |")
    add("")

    # Summary.
    add("## Against the best peer")
    add("")
    add("| figure | tamberlode | best peer | ratio | verdict |")
    add("|---|---|---|---|---|")
    for figure in GOAL_FIGURES:
        ours_tool = "tamberlode connect" if figure == "first byte" else "tamberlode"
        peer_list = ["socat", "openssl s_client"] if figure == "first byte" else peers
        ours = m.get((figure, ours_tool))
        best, who = best_peer(figure, m, peer_list)
        ratio = advantage(figure, ours, best)
        goal = "–" if ratio is None else ("ahead" if ratio > 1 else "**behind**")
        add(f"| {figure} ({UNITS[figure]}) | {fmt(ours, figure)} | {fmt(best, figure)} ({who}) | "
            f"{'–' if ratio is None else f'{ratio:.2f}'} | {goal} |")
    for load in DB_LOADS:
        for clients in DB_CLIENTS:
            figure = f"pgbench {load} x{clients}"
            ours = m.get((figure, "tamberlode"))
            best, who = best_peer(figure, m, ["stunnel", "ssh -L"])
            ratio = ours / best if ours and best else None
            add(f"| {figure} (tps) | {fmt(ours)} | {fmt(best)}{f' ({who})' if who else ''} | "
                f"{'–' if ratio is None else f'{ratio:.2f}'} | "
                f"{'–' if ratio is None else 'ahead' if ratio > 1 else '**behind**'} |")
    kib = m.get(("KiB per tunnel", "tamberlode"))
    kib_open = extra_median(extras, ("KiB per tunnel", "tamberlode"), "kib_per_tunnel_open")
    add("")

    # Throughput.
    aes = m.get(("AES-256-GCM", "openssl speed"))
    raw_down = m.get(("bulk down", "raw TCP"))
    add("## 1. Bulk throughput, one tunnel, 1 GiB each way" if not args.quick else
        "## 1. Bulk throughput, one tunnel (smoke run: 64 MiB each way)")
    add("")
    add("| path | down MiB/s | up MiB/s | client CPU down/up % | server CPU down/up % | "
        "client CPU s per GiB down/up | down as share of AES-GCM core | cipher |")
    add("|---|---|---|---|---|---|---|---|")
    for tool in tunnel_tools + ["edge alone", "raw TCP"]:
        d, u = m.get(("bulk down", tool)), m.get(("bulk up", tool))
        cc = [extra_median(extras, (f"bulk {w}", tool), "client_cpu") for w in ("down", "up")]
        sc = [extra_median(extras, (f"bulk {w}", tool), "server_cpu") for w in ("down", "up")]
        share = f"{d / aes:.0%}" if d and aes and tool != "raw TCP" else "–"
        cpu_c = "–" if tool in ("raw TCP", "edge alone") else "/".join(fmt(x) for x in cc)
        cpu_s = "–" if tool == "raw TCP" else "/".join(fmt(x) for x in sc)
        cipher = extra_text(extras, ("bulk down", tool), "cipher") if tool == "edge alone" else ""
        # CPU time per GiB moved: what the client side itself costs, which the load from
        # elsewhere on the machine disturbs far less than the wall-clock rate.
        per_gib = [f"{c / 100 * 1024 / r:.2f}" if c and r else "–" for c, r in zip(cc, (d, u))]
        per_gib = "–" if tool in ("raw TCP", "edge alone") else "/".join(per_gib)
        add(f"| {tool} | {fmt(d)} | {fmt(u)} | {cpu_c} | {cpu_s} | {per_gib} | {share} | {cipher} |")
    add("")

    # Latency.
    add("## 2. Interactive latency: ping-pong round trips")
    add("")
    add("Median, 99th percentile and largest round trip in µs over "
        f"{bench.round_trips} round trips per round. The 100-byte message is written in two parts "
        "(1 byte, then 99), so a hop that holds back small segments would show stalls of tens of "
        "milliseconds in the largest figure.")
    add("")
    add("| path | 1 B median | 1 B p99 | 1 B max | 100 B median | 100 B p99 | 100 B max | "
        "stalls ≥ 35 ms |")
    add("|---|---|---|---|---|---|---|---|")
    for tool in tunnel_tools + ["edge alone", "raw TCP"]:
        cells = []
        for size in ("1 B", "100 B"):
            key = (f"rtt {size}", tool)
            cells += [fmt(m.get(key), "rtt"), fmt(extra_median(extras, key, "p99_us"), "rtt"),
                      fmt(max((float(e.split('max_us=')[1].split()[0]) for e in extras.get(key, [])
                               if 'max_us=' in e), default=None), "rtt")]
        stalls = sum(int(float(w.split("=")[1])) for size in ("1 B", "100 B")
                     for e in extras.get((f"rtt {size}", tool), []) for w in e.split()
                     if w.startswith("stalls="))
        add(f"| {tool} | " + " | ".join(cells) + f" | {stalls} |")
    add("")
    add("A stall is a round trip of 35 ms or more: what a hop costs when it holds a small segment "
        "back until the peer's delayed acknowledgement (at least 40 ms on Linux). The column counts "
        "them over all rounds and both sizes.")
    add("")

    # Set-up.
    add("## 3. Set-up")
    add("")
    add("Time from process start to the service's first byte on standard output (ms, median of "
        f"{bench.first_byte_runs} starts per round, the clients taking turns start by start), the way SSH runs a ProxyCommand. "
        "`tamberlode connect` goes through the test edge (TLS, upgrade request, 101); socat and "
        "openssl s_client connect to a stunnel server in front of the same service.")
    add("")
    add("| client | first byte ms | fastest | slowest |")
    add("|---|---|---|---|")
    for tool in setup_tools:
        key = ("first byte", tool)
        runs = values.get(key, [])
        add(f"| {tool} | {fmt(m.get(key), 'first byte')} | "
            f"{fmt(min(runs) if runs else None, 'first byte')} | "
            f"{fmt(max(runs) if runs else None, 'first byte')} |")
    add("")
    add("Tunnels opened per second through each forwarder: each tunnel connects, receives the "
        "service's greeting (so it is open end to end), asks the service to close and goes. One at a time "
        f"({bench.sequential_opens} per round), and 100 at a time ({bench.parallel_opens} per round).")
    add("")
    add("| path | sequential /s | 100 at a time /s |")
    add("|---|---|---|")
    for tool in tunnel_tools + ["edge alone", "raw TCP"]:
        add(f"| {tool} | {fmt(m.get(('opens/s x1', tool)))} | {fmt(m.get(('opens/s x100', tool)))} |")
    add("")

    # Scale.
    add("## 4. Scale")
    add("")
    if kib is not None:
        key = ("KiB per tunnel", "tamberlode")
        add(f"{bench.scale_count} tunnels held open at once through one fresh `tamberlode forward`. "
            "Resident memory (VmRSS) of the forward process before the tunnels (one tunnel already "
            "open, so that once-only costs are not counted per tunnel), after opening them, and after "
            "each carried a byte both ways; the difference divided by the number of tunnels.")
        add("")
        add("| tunnels | carried bytes | RSS before KiB | RSS open KiB | RSS after bytes KiB | "
            "KiB per tunnel (open) | KiB per tunnel (after bytes) |")
        add("|---|---|---|---|---|---|---|")
        add(f"| {bench.scale_count} | {fmt(extra_median(extras, key, 'carried'))} | "
            f"{fmt(extra_median(extras, key, 'rss_before_kib'))} | "
            f"{fmt(extra_median(extras, key, 'rss_open_kib'))} | "
            f"{fmt(extra_median(extras, key, 'rss_after_bytes_kib'))} | {kib_open:.1f} | {kib:.1f} |")
    add("")

    # Database.
    add("## 5. Database: pgbench")
    add("")
    add(f"pgbench against a throwaway PostgreSQL cluster on loopback, scale {bench.db_scale} "
        f"({bench.db_scale * 100000:,} accounts), {bench.pgbench_seconds} s per run, every client "
        "connected once for the whole run; transactions per second without the initial connection "
        "time, as pgbench reports them. *select-only* is one primary-key SELECT per transaction; "
        "*TPC-B-like* is pgbench's default, five statements in a transaction (three UPDATEs, a "
        "SELECT, an INSERT), each its own round trip. Durability is off in the cluster (no fsync, "
        "no synchronous commit), so that each transaction's cost is CPU and round trips, which is "
        "what a hop adds to. Paths: `forward` through the test edge, the stunnel pair, `ssh -L` "
        "through sshd, and *direct* (pgbench straight to the database: the reference). Each pgbench "
        "runs with one thread per client, up to 2.")
    add("")
    add("| load | clients | tamberlode | stunnel | ssh -L | direct | tamberlode / ssh -L |")
    add("|---|---|---|---|---|---|---|")
    for load in DB_LOADS:
        for clients in DB_CLIENTS:
            key = f"pgbench {load} x{clients}"
            cells = [m.get((key, tool)) for tool in DB_TOOLS]
            ratio = f"{cells[0] / cells[2]:.2f}" if cells[0] and cells[2] else "–"
            add(f"| {load} | {clients} | " + " | ".join(fmt(c) for c in cells) + f" | {ratio} |")
    add("")
    add("CPU time of each hop per transaction (µs; user and system time of the process and its "
        "children, divided by the transactions pgbench counted). The client side is what runs on "
        "the user's machine (`forward`, the ssh client, the stunnel client); the server side is the "
        "test edge, sshd (the listener and its session processes) and the stunnel server. The "
        "figures include each client's connection set-up and pgbench's vacuum before the run, "
        "spread over the run's transactions.")
    add("")
    add("| load | clients | forward | test edge | ssh | sshd | stunnel client | stunnel server |")
    add("|---|---|---|---|---|---|---|---|")
    for load in DB_LOADS:
        for clients in DB_CLIENTS:
            cells = []
            for tool in ("tamberlode", "ssh -L", "stunnel"):
                cells += [db_cpu(extras, tool, load, clients, side) for side in ("client", "server")]
            add(f"| {load} | {clients} | " + " | ".join(fmt(c) for c in cells) + " |")
    add("")
    add("Average latency per transaction as pgbench reports it (its `latency average`), ms, median "
        "over the rounds:")
    add("")
    add("| load | clients | tamberlode | stunnel | ssh -L | direct |")
    add("|---|---|---|---|---|---|")
    for load in DB_LOADS:
        for clients in DB_CLIENTS:
            key = f"pgbench {load} x{clients}"
            add(f"| {load} | {clients} | " + " | ".join(
                latency_ms(extra_median(extras, (key, tool), "latency_ms")) for tool in DB_TOOLS) + " |")
    add("")

    # Limits.
    add("## 6. The machine's limits")
    add("")
    add("| limit | value | tamberlode's share |")
    add("|---|---|---|")
    ours_down, ours_up = m.get(("bulk down", "tamberlode")), m.get(("bulk up", "tamberlode"))
    if aes:
        add(f"| AES-256-GCM on one core, 16 KiB blocks (`openssl speed -evp`) | {fmt(aes)} MiB/s | "
            f"down {ours_down / aes:.0%}, up {ours_up / aes:.0%} |" if ours_down and ours_up else
            f"| AES-256-GCM on one core | {fmt(aes)} MiB/s | – |")
    if raw_down:
        raw_up = m.get(("bulk up", "raw TCP"))
        add(f"| raw loopback TCP, one connection | down {fmt(raw_down)}, up {fmt(raw_up)} MiB/s | "
            f"down {ours_down / raw_down:.0%}, up {ours_up / raw_up:.0%} |" if ours_down and ours_up
            and raw_up else f"| raw loopback TCP | {fmt(raw_down)} MiB/s | – |")
    raw_rtt = m.get(("rtt 1 B", "raw TCP"))
    if raw_rtt and m.get(("rtt 1 B", "tamberlode")):
        add(f"| raw loopback TCP round trip, 1 B | {fmt(raw_rtt, 'rtt')} µs | tamberlode's round "
            f"trip is {m[('rtt 1 B', 'tamberlode')] / raw_rtt:.1f}× it (two more hops) |")
    add("")

    # The edge.
    add("## Is the test edge the bottleneck?")
    add("")
    edge_down, edge_up = m.get(("bulk down", "edge alone")), m.get(("bulk up", "edge alone"))
    edge_cpu = [extra_median(extras, (f"bulk {w}", "tamberlode"), "server_cpu") for w in ("down", "up")]
    fwd_cpu = [extra_median(extras, (f"bulk {w}", "tamberlode"), "client_cpu") for w in ("down", "up")]
    # The edge alone is the path's limit when it used most of a core by itself, or when it
    # carries little more than the whole path: then the bulk ratios measure the edge as much
    # as the program.
    alone_cpu = [extra_median(extras, (f"bulk {w}", "edge alone"), "server_cpu")
                 for w in ("down", "up")]
    if edge_down and ours_down:
        saturated = any(c is not None and c >= 90 for c in alone_cpu)
        headroom = min(edge_down / ours_down, (edge_up or 0) / (ours_up or 1))
        add(f"Measured alone (a bare TLS client straight to the edge), the edge carries "
            f"{fmt(edge_down)} MiB/s down and {fmt(edge_up)} MiB/s up using {fmt(alone_cpu[0])} % / "
            f"{fmt(alone_cpu[1])} % of a core, against {fmt(ours_down)} and {fmt(ours_up)} through "
            f"`forward` ({100 * ours_down / edge_down:.0f} % / {100 * ours_up / edge_up:.0f} % of "
            f"the edge alone). During the tamberlode transfers the edge used {fmt(edge_cpu[0])} % / "
            f"{fmt(edge_cpu[1])} % of a core (down/up) and `forward` {fmt(fwd_cpu[0])} % / "
            f"{fmt(fwd_cpu[1])} %. "
            + ("**The edge is the bottleneck on bulk transfers here**: alone it keeps a core busy "
               "and carries little more than the whole path, so the tamberlode path cannot pass it, "
               "while the peers' server sides (socat, stunnel, sshd) are not the test edge. The "
               "bulk ratios therefore understate the program; the share of the edge alone is the "
               "figure that shows what `forward` itself costs." if saturated or headroom < 1.25
               else "The edge alone is clearly faster than the whole path, so it is not what "
               "limits the path; on two cores the processes of a path share the CPU, so each "
               "figure is a figure of the whole path."))
        ours_open, edge_open = m.get(("opens/s x100", "tamberlode")), m.get(("opens/s x100", "edge alone"))
        if ours_open and edge_open:
            add("")
            add(f"Tunnel opening: the edge alone accepts {fmt(edge_open)} tunnels/s 100 at a time, "
                f"`forward` reaches {fmt(ours_open)}/s ({100 * ours_open / edge_open:.0f} % of it)"
                + (": the edge's own handshakes cap this figure, so no client in front of it could "
                   "reach the peers that do not go through it." if ours_open >= 0.75 * edge_open
                   else "."))
    add("")

    loads = values.get(("load average", "machine"))
    if loads:
        add(f"Load average of the machine at the start of each round: {min(loads):.1f} to "
            f"{max(loads):.1f} (this run itself keeps about four processes busy; anything above "
            "that is other work on the machine, which makes every figure noisier).")
        add("")

    failures = [r for r in bench.results if r[0] == "failure"]
    if failures:
        add("## Failures during the run")
        add("")
        for _, what, _, _, text in failures:
            add(f"- {what}: {text}")
        add("")

    add("## Machine")
    add("")
    for line in machine:
        add(f"- {line}")
    add("")
    add("![every family of figures, tool by tool, with the goals](results.png)")
    add("")
    changes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "changes.md")
    if os.path.exists(changes):
        with open(changes) as f:
            add(f.read().rstrip())
        add("")
    add("")
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write("\n".join(lines))
    plot(m, extras, bench, args)


# Colours that stay with a tool in every panel: tamberlode stands out, the peers share one hue,
# the references are hatched grey so that nobody reads them as competitors.
COLOURS = {"tamberlode": "#e6550d", "tamberlode connect": "#e6550d", "socat": "#9ecae1",
           "stunnel": "#4292c6", "ssh -L": "#08519c", "openssl s_client": "#6baed6"}
REFERENCE_STYLE = {"edge alone": 4, "raw TCP": 5, "direct": 5}
# The one legend of the figure, in place of one per panel: a tool keeps its colour throughout.
LEGEND = [("tamberlode", "tamberlode"), ("socat", "socat"), ("stunnel", "stunnel"),
          ("ssh -L", "ssh -L"), ("openssl s_client", "openssl s_client"),
          ("edge alone (ref.)", "edge alone"), ("raw TCP, direct (ref.)", "raw TCP")]
GOOD, BAD = "#1a7f37", "#c62828"


class Panel:
    """One family of figures: groups of bars (one bar per tool), a verdict under each group."""

    def __init__(self, title, tools, references=(), goal=None):
        self.title = title
        self.tools = list(tools)
        self.references = list(references)
        self.groups = []  # (label, {tool: value}, verdict text, verdict good)
        self.goal = goal  # (value, text)

    def add(self, label, values, verdict="", good=None):
        self.groups.append((label, values, verdict, good))


def verdict_against(figure, m, ours_tool, peers, higher):
    ours = m.get((figure, ours_tool))
    found = [(m[(figure, p)], p) for p in peers if m.get((figure, p))]
    if not ours or not found:
        return "", None
    best, who = max(found) if higher else min(found)
    ratio = ours / best if higher else best / ours
    return (f"{'ahead' if ratio > 1 else 'behind'} {ratio:.2f}x vs {who}", ratio > 1)


def panels(m, extras):
    tunnel = ["tamberlode", "socat", "stunnel", "ssh -L"]
    peers = tunnel[1:]
    refs = ["edge alone", "raw TCP"]
    out = []

    p = Panel("Bulk throughput, one tunnel (MiB/s, higher is better)", tunnel, refs)
    for way in ("down", "up"):
        p.add(way, {t: m.get((f"bulk {way}", t)) for t in tunnel + refs},
              *verdict_against(f"bulk {way}", m, "tamberlode", peers, True))
    out.append(p)

    p = Panel("Client side's CPU per GiB moved (s, lower is better)", tunnel,
              goal=(CPU_PER_GIB_GOAL_S, f"goal {CPU_PER_GIB_GOAL_S} s"))
    for way in ("down", "up"):
        ours = per_gib(m, extras, "tamberlode", way)
        p.add(way, {t: per_gib(m, extras, t, way) for t in tunnel},
              "" if ours is None else f"goal {'met' if ours <= CPU_PER_GIB_GOAL_S else 'not met'}",
              None if ours is None else ours <= CPU_PER_GIB_GOAL_S)
    out.append(p)

    p = Panel("Memory per open tunnel, forward (KiB, lower is better)", ["tamberlode"],
              goal=(PER_TUNNEL_GOAL_KIB, f"goal {PER_TUNNEL_GOAL_KIB} KiB"))
    key = ("KiB per tunnel", "tamberlode")
    kib = m.get(key)
    p.add("just opened", {"tamberlode": extra_median(extras, key, "kib_per_tunnel_open")})
    p.add("after bytes", {"tamberlode": kib},
          "" if kib is None else f"goal {'met' if kib <= PER_TUNNEL_GOAL_KIB else 'not met'}",
          None if kib is None else kib <= PER_TUNNEL_GOAL_KIB)
    out.append(p)

    p = Panel("Round trip, median (µs, lower is better)", tunnel, refs)
    for size in ("1 B", "100 B"):
        p.add(size, {t: m.get((f"rtt {size}", t)) for t in tunnel + refs},
              *verdict_against(f"rtt {size}", m, "tamberlode", peers, False))
    out.append(p)

    setup = ["tamberlode connect", "socat", "openssl s_client"]
    p = Panel("Set-up: first byte (ms, lower is better)", setup)
    p.add("first byte", {t: m.get(("first byte", t)) for t in setup},
          *verdict_against("first byte", m, "tamberlode connect", setup[1:], False))
    out.append(p)

    p = Panel("Tunnels opened per second (higher is better)", tunnel, refs)
    for label, figure in (("one at a time", "opens/s x1"), ("100 at a time", "opens/s x100")):
        p.add(label, {t: m.get((figure, t)) for t in tunnel + refs},
              *verdict_against(figure, m, "tamberlode", peers, True))
    out.append(p)

    # pgbench: a row per load (their scales differ tenfold), transactions beside CPU.
    db = ["tamberlode", "stunnel", "ssh -L"]
    for load in DB_LOADS:
        p = Panel(f"pgbench {load}: transactions per second (higher is better)", db, ["direct"])
        for clients in DB_CLIENTS:
            figure = f"pgbench {load} x{clients}"
            ours, ssh = m.get((figure, "tamberlode")), m.get((figure, "ssh -L"))
            ratio = ours / ssh if ours and ssh else None
            p.add(f"{clients} client{'s' if clients > 1 else ''}",
                  {t: m.get((figure, t)) for t in db + ["direct"]},
                  "" if ratio is None else
                  f"{'ahead' if ratio > 1 else 'level' if ratio >= LEVEL_SHARE else 'behind'} "
                  f"{ratio:.2f}x vs ssh -L",
                  None if ratio is None else ratio >= LEVEL_SHARE)
        out.append(p)

        p = Panel(f"pgbench {load}: client side's CPU per transaction (µs, lower is better)", db)
        for clients in DB_CLIENTS:
            values = {t: db_cpu(extras, t, load, clients, "client") for t in db}
            ours, ssh = values["tamberlode"], values["ssh -L"]
            p.add(f"{clients} client{'s' if clients > 1 else ''}", values,
                  "" if not ours or not ssh else
                  f"{'below' if ours < ssh else 'above'} ssh's {ssh:.0f} µs",
                  None if not ours or not ssh else ours < ssh)
        out.append(p)
    return out


def q(text):
    """A gnuplot string in single quotes, where a quote is written twice."""
    return "'" + text.replace("'", "''") + "'"


def label_number(v):
    return f"{v:.0f}" if v >= 100 else f"{v:.1f}" if v >= 10 else f"{v:.2f}"


def bar_style(tool):
    if tool in REFERENCE_STYLE:
        return f"fs pattern {REFERENCE_STYLE[tool]} border lc rgb '#525252' lc rgb '#737373'"
    return f"fs solid 0.9 border lc rgb '#333333' lc rgb '{COLOURS.get(tool, '#999999')}'"


def panel_script(p, number, origin, size, width_px):
    """gnuplot commands for one panel, its data inline."""
    lines = []
    # Bar positions: the tools of a group side by side, the references after a small gap.
    bars = []  # (tool, x, value)
    ticks = []
    x = 0.0
    for label, values, _, _ in p.groups:
        start = x
        for tool in p.tools:
            bars.append((tool, x, values.get(tool)))
            x += 1
        if p.references:
            x += 0.5
            for tool in p.references:
                bars.append((tool, x, values.get(tool)))
                x += 1
        ticks.append((label, (start + x - 1) / 2))
        x += 1.2
    right = x - 1.2
    shown = [v for t, _, v in bars if v and t not in p.references]
    top = max(shown + ([p.goal[0]] if p.goal else []), default=1)
    # A reference far above the peers would squash them: it is cut at the top and its label
    # says so, since what matters here is how the tools compare with each other.
    near = [v for t, _, v in bars if v and t in p.references and v <= 1.6 * top]
    top = max([top] + near)
    cap = top * 1.28
    # Value labels lie flat when they fit over their bar (about 6 px a character), else upright.
    longest = max((len(label_number(v)) + 1 for _, _, v in bars if v), default=1)
    rotate = 0.8 * width_px / max(right + 1.6, 1) < 5.5 * longest

    lines.append(f"set origin {origin[0]:.4f},{origin[1]:.4f}")
    lines.append(f"set size {size[0]:.4f},{size[1]:.4f}")
    lines.append(f"set title {q(p.title)} font ',12'")
    # A panel of few bars keeps bars of the usual width, centred.
    pad = 0.8 + max(0.0, 6 - right) / 2
    lines.append(f"set xrange [{-pad:.2f}:{right + pad:.2f}]")
    lines.append(f"set yrange [0:{cap:.6g}]")
    lines.append("set xtics (" + ", ".join(f"{q(label)} {pos:.2f}" for label, pos in ticks) + ")")
    lines.append("unset arrow")
    for (label, _, verdict, good), (_, pos) in zip(p.groups, ticks):
        if verdict:
            colour = GOOD if good else BAD
            lines.append(f"set label {q(verdict)} at {pos:.2f}, graph 0 center offset 0,-2.3 "
                         f"textcolor rgb '{colour}' font ',10'")
    if p.goal:
        value, text = p.goal
        lines.append(f"set arrow from graph 0, first {value} to graph 1, first {value} nohead "
                     f"dt 2 lw 2 lc rgb '{BAD}' front")
        lines.append(f"set label {q(text)} at graph 0.99, first {value} right offset 0,0.7 "
                     f"textcolor rgb '{BAD}' font ',9' front")
    plots = []
    for tool in p.tools + p.references:
        name = f"$panel{number}_{len(plots)}"
        points = [(bx, v) for t, bx, v in bars if t == tool and v]
        if not points:
            continue
        # A value over its bar; a cut bar's value upright inside its top, on white (cut bars are
        # the tall references, often side by side, whose flat labels would run together). Each kind has a
        # block of its own, and a block only when it has points: gnuplot 5.4 can crash on a
        # plot whose every point is undefined.
        over = "rotate by 90 left offset 0,0.3" if rotate else "center offset 0,0.6"
        inside = "rotate by 90 right offset 0,-0.3 boxed"
        whole = [(bx, v, label_number(v)) for bx, v in points if v <= cap * 0.97]
        cut = [(bx, cap * 0.97, label_number(v) + " ^") for bx, v in points if v > cap * 0.97]
        lines.append(f"{name} << EOD")
        lines += [f"{bx:.2f} {min(v, cap * 0.97):.6g}" for bx, v in points]
        lines.append("EOD")
        plots.append(f"{name} using 1:2 with boxes {bar_style(tool)} notitle")
        for kind, rows, style in (("whole", whole, over), ("cut", cut, inside)):
            if rows:
                lines.append(f"{name}_{kind} << EOD")
                lines += [f'{bx:.2f} {v:.6g} "{text}"' for bx, v, text in rows]
                lines.append("EOD")
                plots.append(f"{name}_{kind} using 1:2:3 with labels {style} font ',8' notitle")
    if plots:
        lines.append("plot " + ", \\\n     ".join(plots))
    return lines


def plot(m, extras, bench, args):
    rounds = max((r for _, _, r, _, _ in bench.results), default=0)
    width, height = 1800, 1950
    ps = panels(m, extras)
    caption = (f"tamberlode against socat, stunnel and ssh -L: loopback on one machine, "
               f"{os.cpu_count()} cores, tamberlode through the test edge; medians of {rounds} "
               f"round{'s' if rounds != 1 else ''}, {datetime.date.today()}"
               + (" (smoke run: noisy)" if args.quick else ""))
    legend = ("ref. = reference, not a peer: edge alone is a bare TLS client straight to the test edge, "
              "raw TCP and direct have no hop. Under each group, green: tamberlode ahead or its goal "
              "met; red: behind or not met. A value with ^ is cut at the top of its panel.")
    # Four rows: tunnel costs, tunnel speed, then the database, a row per load.
    top_title = 140 / height
    row_h = (1 - top_title) / 4
    layout = [
        (0, 0, 0.36), (0, 0.36, 0.34), (0, 0.70, 0.30),
        (1, 0, 0.36), (1, 0.36, 0.28), (1, 0.64, 0.36),
        (2, 0, 0.55), (2, 0.55, 0.45),
        (3, 0, 0.55), (3, 0.55, 0.45),
    ]
    lines = [
        f"set terminal pngcairo size {width},{height} font 'DejaVu Sans,10' noenhanced",
        f"set output '{os.path.join(args.out, 'results.png')}'",
        "set encoding utf8",
        "set multiplot",
        f"set label 901 {q(caption)} at screen 0.5, screen {1 - 22 / height:.4f} center font ',14'",
        f"set label 902 {q(legend)} at screen 0.5, screen {1 - 100 / height:.4f} center font ',10'",
        "set style fill solid 0.9 border -1",
        "set boxwidth 0.85",
        "set grid ytics lc rgb '#dddddd'",
        "set tmargin 2.5",
        "set bmargin 4",
        "set lmargin 8",
        "set rmargin 2",
        "set xtics scale 0 font ',10'",
        "set ytics font ',9'",
        "set border 3",
        "set style textbox opaque noborder",
    ]
    # The legend: an empty plot that draws only its key, under the caption.
    lines += [f"set origin 0,{1 - 80 / height:.4f}", f"set size 1,{40 / height:.4f}", "unset border", "unset tics", "unset grid",
              "set key center center horizontal maxrows 1 font ',10' samplen 2 width 1",
              "set xrange [0:1]", "set yrange [0:1]", "set lmargin 0", "set rmargin 0",
              "set tmargin 0", "set bmargin 0",
              "plot " + ", ".join(f"NaN with boxes {bar_style(tool)} title {q(text)}"
                                  for text, tool in LEGEND),
              "unset key", "set border 3", "set xtics nomirror scale 0 font ',10'",
              "set ytics nomirror", "unset x2tics", "unset y2tics",
              "set ytics font ',9'", "set grid ytics lc rgb '#dddddd'", "set tmargin 2.5",
              "set bmargin 4", "set lmargin 8", "set rmargin 2"]
    # The caption is drawn with the legend; every panel starts without labels.
    for number, (p, (row, x0, w)) in enumerate(zip(ps, layout)):
        lines.append("unset label")
        origin = (x0, 1 - top_title - (row + 1) * row_h)
        lines += panel_script(p, number, origin, (w, row_h), w * width)
    lines.append("unset multiplot")
    script = "\n".join(lines) + "\n"
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "plot.gp"), "w") as f:
            f.write(script)
        try:
            subprocess.run(["gnuplot", os.path.join(tmp, "plot.gp")], check=True)
        except (OSError, subprocess.CalledProcessError) as e:
            print("bench: no plot:", e)
