#!/usr/bin/python3
"""Renders a batch of audio files through one effect on a Dask cluster.

    examples/dask_batch.py EFFECT INPUT... -o OUTDIR [--preset NAME]
        [--set NAME=VALUE ...] [--seed N] [--raw] [-y] [--scheduler ADDRESS] [--workers N] [--progress]

INPUT is a file or a folder (its audio files, not its subfolders). Each
file is one task: a worker renders it with the dmfx module exactly as
``dmfx EFFECT INPUT OUTDIR/NAME`` would, writing a temporary file beside the
output and renaming it into place once complete. An output that exists is
replaced only with -y (--overwrite); otherwise the batch stops before any
task, as the tool does. A file that fails is reported with its name and the
others go on; so is a file whose worker died while rendering it, and the
hidden partial file such a worker leaves (``.NAME.dmfx-XXXXXX``) is removed
once the batch's tasks have settled, as are any that an earlier, killed run
left for these outputs when the batch starts. The tasks' keys are unique to
the batch, so batches sent to one scheduler at the same time never share
results. The summary counts the workers that rendered files, and the
workers lost meanwhile. With --scheduler the tasks go to that cluster,
whose workers need the dmfx module and must see the inputs and OUTDIR at
the same paths (a shared filesystem); without it, a local cluster of
--workers processes (one thread each) runs them. Each file's line ends
with the count of files settled so far ("[3/10]"); with --progress, Dask's
own progress bar (distributed's TextProgressBar) shows the batch instead.
The summary names the workers alive at the end.
Exit status: 0 all files done, 1 bad command line, 2 some file failed.
"""
import argparse
import logging
import os
import sys
import threading
import time
import uuid
import warnings

AUDIO_EXTENSIONS = (".wav", ".aif", ".aiff", ".aifc", ".flac", ".ogg", ".oga", ".au", ".caf", ".w64", ".rf64")
OUTPUT_EXTENSIONS = (".wav", ".aif", ".aiff", ".flac", ".ogg")


def render_one(effect, preset, seed, settings, raw, overwrite, source, destination):
    """Runs on a worker: one file. Returns the output's path, the worker's
    address and the tool's warnings; raises with the tool's words."""
    import dmfx
    from dask.distributed import get_worker

    # The worker keeps its effect (and so its instance and buffers) for the
    # batch's next file: a batch of short files costs little more than their
    # processing. The batch's key tells its settings from another's.
    worker = get_worker()
    key = (effect, preset, seed, tuple(sorted(settings.items())))
    kept = getattr(worker, "_dmfx_effect", None)
    if kept is None or kept[0] != key:
        kept = (key, dmfx.effect(effect, preset=preset, seed=seed, **settings))
        worker._dmfx_effect = kept
    fx = kept[1]
    # The warnings come back as lines and are printed by the client; the
    # filter keeps them out of the worker's log (its state is the process's:
    # at worst one is logged there too).
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", dmfx.DmfxWarning)
        lines = fx.render_file(source, destination, raw=raw, overwrite=overwrite)
    return {"output": destination, "worker": worker.address, "warnings": lines}


def remove_partials(destinations):
    """Removes the hidden partial files that renders of these outputs left
    when their process was killed; returns how many."""
    import dmfx

    removed = 0
    for destination in destinations:
        for path in dmfx.partial_files(destination):
            try:
                os.remove(path)
                removed += 1
            except FileNotFoundError:
                pass
    return removed


def failure_text(source, error):
    """One line for a file that failed: its name, then what happened."""
    from dask.distributed import KilledWorker

    if isinstance(error, KilledWorker):
        return f"{source}: its worker died before it was rendered ({error})"
    text = str(error) or type(error).__name__
    return text if source in text else f"{source}: {text}"


def list_inputs(paths):
    files = []
    for path in paths:
        if os.path.isdir(path):
            files += sorted(os.path.join(path, name) for name in os.listdir(path)
                            if name.lower().endswith(AUDIO_EXTENSIONS) and os.path.isfile(os.path.join(path, name)))
        else:
            files.append(path)
    return [os.path.abspath(f) for f in files]


def output_for(source, folder):
    """The tool's batch naming: the input's name, as .wav when its own format cannot be written."""
    name = os.path.basename(source)
    stem, extension = os.path.splitext(name)
    return os.path.join(folder, name if extension.lower() in OUTPUT_EXTENSIONS else stem + ".wav")


def parse(argv):
    parser = argparse.ArgumentParser(description="Render audio files through a dmfx effect on a Dask cluster.")
    parser.add_argument("effect")
    parser.add_argument("inputs", nargs="+", help="audio files or folders of them")
    parser.add_argument("-o", "--output-dir", required=True)
    parser.add_argument("-p", "--preset")
    parser.add_argument("-s", "--set", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--seed", type=int, help="random modes start from this seed in every file (as dmfx --seed)")
    parser.add_argument("--raw", action="store_true", help="no latency compensation, no tail (as dmfx --raw)")
    parser.add_argument("-y", "--overwrite", action="store_true", help="replace outputs that exist (as dmfx -y)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="local cluster size")
    parser.add_argument("--progress", action="store_true",
                        help="Dask's own progress bar in place of a line per file (failures and warnings still print)")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse(argv)
    settings = {}
    for text in args.set:
        name, equals, value = text.partition("=")
        if not equals:
            print(f'dask_batch: --set needs NAME=VALUE, got "{text}"', file=sys.stderr)
            return 1
        settings[name.strip()] = value

    # Settings are checked here, once, before any task is sent.
    import dmfx

    try:
        dmfx.effect(args.effect, preset=args.preset, seed=args.seed, **settings)
    except ValueError as e:
        print(f"dask_batch: {e}", file=sys.stderr)
        return 1
    if not os.path.isdir(args.output_dir):
        print(f"dask_batch: the output folder {args.output_dir} does not exist", file=sys.stderr)
        return 1
    outdir = os.path.abspath(args.output_dir)
    sources = list_inputs(args.inputs)
    if not sources:
        print("dask_batch: no input files", file=sys.stderr)
        return 1
    jobs = {}
    for source in sources:
        destination = output_for(source, outdir)
        if destination in jobs.values():
            other = next(s for s, d in jobs.items() if d == destination)
            print(f"dask_batch: {other} and {source} would both be written to {destination}", file=sys.stderr)
            return 1
        if os.path.exists(destination) and os.path.samefile(source, destination):
            print(f"dask_batch: the output {destination} is the input file", file=sys.stderr)
            return 1
        if os.path.lexists(destination) and not args.overwrite:
            print(f"dask_batch: {destination} already exists; use -y (--overwrite) to replace it", file=sys.stderr)
            return 1
        jobs[source] = destination

    from dask.distributed import Client, LocalCluster, as_completed

    started = time.perf_counter()
    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=max(1, args.workers), threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.ERROR)
        client = Client(cluster)
    failed = 0
    rendered_on = set()  # the workers that rendered files
    lost = 0
    live = []
    batch = uuid.uuid4().hex  # keys of this batch alone: another batch's never stand in for them
    try:
        client.wait_for_workers(1 if args.scheduler else max(1, args.workers), timeout=120)
        present = set(client.scheduler_info()["workers"])
        remove_partials(jobs.values())  # what an earlier, killed run left
        futures = {client.submit(render_one, args.effect, args.preset, args.seed, settings, args.raw, args.overwrite,
                                 source, destination, pure=False, key=f"dmfx-{batch}-{i}"): source
                   for i, (source, destination) in enumerate(jobs.items())}
        bar = None
        if args.progress:
            from distributed.diagnostics.progressbar import TextProgressBar

            # It draws from a thread of its own until every task has settled.
            keys = list(futures)
            bar = threading.Thread(target=lambda: TextProgressBar(keys, scheduler=client.scheduler.address),
                                   daemon=True)
            bar.start()
        for settled, future in enumerate(as_completed(futures), 1):
            source = futures[future]
            count = f"[{settled}/{len(futures)}]"
            try:
                result = future.result()
            except Exception as e:  # the worker's error, with the tool's words, or its death
                failed += 1
                print(f"dask_batch: {failure_text(source, e)} {count}", file=sys.stderr)
                continue
            rendered_on.add(result["worker"])
            for line in result["warnings"]:
                print(f"dask_batch: warning: {line}", file=sys.stderr)
            if bar is None:
                print(f"{source} -> {result['output']} {count}", flush=True)
        if bar is not None:
            bar.join(timeout=10)
            print(flush=True)
            # The scheduler feeds the bar every 0.1 s and notices it has gone
            # at its next feed; a local scheduler closed before that logs
            # the feed's cancellation as an error.
            time.sleep(0.3)
        live = sorted(client.scheduler_info()["workers"])
        lost = len(present - set(live))
    finally:
        # Every task has settled (or the batch was interrupted): a worker that
        # died mid-file left its partial output behind.
        remove_partials(jobs.values())
        client.close()
        if cluster is not None:
            cluster.close()
    elapsed = time.perf_counter() - started
    workers = len(rendered_on)
    summary = (f"{len(jobs) - failed} of {len(jobs)} files done, {failed} failed, "
               f"on {workers} worker{'' if workers == 1 else 's'}")
    if lost:
        summary += f", {lost} worker{'' if lost == 1 else 's'} lost"
    print(f"{summary} in {elapsed:.2f} s; live workers: {', '.join(live) or 'none'}")
    return 2 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
