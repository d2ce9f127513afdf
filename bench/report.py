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
PER_TUNNEL_GOAL_KIB = 64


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
    return ours / best if figure in HIGHER_IS_BETTER else best / ours


def best_peer(figure, medians, peers):
    found = [(medians[(figure, p)], p) for p in peers if (figure, p) in medians]
    if not found:
        return None, None
    pick = max(found) if figure in HIGHER_IS_BETTER else min(found)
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
        "directly, and *raw TCP* goes straight to the service: they are references, not peers. CPU "
        "columns are the share of one core used by the client side and the server side during the "
        "transfer (100 % = one core busy). The machine is shared with other engineers' builds, so "
        "single rounds can be noisy; the medians are what to compare.")
    add("")

    # Summary.
    add("## Summary")
    add("")
    add("| figure | tamberlode | best peer | ratio | goal |")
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
    kib = m.get(("KiB per tunnel", "tamberlode"))
    kib_open = extra_median(extras, ("KiB per tunnel", "tamberlode"), "kib_per_tunnel_open")
    if kib is not None:
        add(f"| memory per open tunnel (KiB) | {kib:.1f} (just opened: {kib_open:.1f}) | – | – | "
            f"{'within' if kib <= PER_TUNNEL_GOAL_KIB else '**over**'} {PER_TUNNEL_GOAL_KIB} KiB |")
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

    # Limits.
    add("## 5. The machine's limits")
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
    add("![throughput and latency per tool](results.png)")
    add("")
    changes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "changes.md")
    if os.path.exists(changes):
        with open(changes) as f:
            add(f.read().rstrip())
        add("")
    add("")
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write("\n".join(lines))
    plot(m, args.out, tunnel_tools + ["edge alone", "raw TCP"])


def plot(m, out, tools):
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data")
        with open(data, "w") as f:
            for tool in tools:
                row = [m.get((fig, tool)) or 0 for fig in ("bulk down", "bulk up", "rtt 1 B", "rtt 100 B")]
                f.write(f'"{tool}" ' + " ".join(f"{v:.2f}" for v in row) + "\n")
        script = f"""
set terminal pngcairo size 1200,520 font 'DejaVu Sans,10' noenhanced
set output '{os.path.join(out, "results.png")}'
set multiplot layout 1,2
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set xtics rotate by -25
set key top left
set title 'Bulk throughput, one tunnel (MiB/s, higher is better)'
set yrange [0:*]
plot '{data}' using 2:xtic(1) title 'down' lc rgb '#3366aa', '' using 3 title 'up' lc rgb '#88aadd'
set title 'Round trip, median (µs, lower is better)'
plot '{data}' using 4:xtic(1) title '1 byte' lc rgb '#aa5533', '' using 5 title '100 bytes' lc rgb '#ddaa88'
unset multiplot
"""
        try:
            subprocess.run(["gnuplot"], input=script, text=True, check=True)
        except (OSError, subprocess.CalledProcessError) as e:
            print("bench: no plot:", e)
