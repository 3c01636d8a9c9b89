# Test hooks for the Dask example's workers, installed by the tests as a
# worker plugin (on every worker, restarted ones too). They change
# dmfx.Effect.render_file for inputs named on purpose, and leave every
# other file to the real render:
#   hold-*   waits until INPUT.go exists (INPUT.started tells it is waiting):
#            a task that stays running while another batch comes
#   doomed-* starts the real render and kills its own worker process
#            (SIGKILL, no cleanup) as soon as the render's temporary file
#            exists: a worker lost mid-file; doomed-once-* only the first
#            time (INPUT.killed marks it), so a retry renders it
import os
import signal
import threading
import time

from distributed.diagnostics.plugin import WorkerPlugin


class RenderHooks(WorkerPlugin):
    name = "dmfx-render-hooks"

    def setup(self, worker):
        import dmfx

        real = getattr(dmfx.Effect.render_file, "real_render_file", dmfx.Effect.render_file)

        def render_file(fx, input, output, **options):
            name = os.path.basename(os.fspath(input))
            if name.startswith("hold-"):
                open(os.fspath(input) + ".started", "w").close()
                deadline = time.monotonic() + 120
                while not os.path.exists(os.fspath(input) + ".go") and time.monotonic() < deadline:
                    time.sleep(0.02)
            elif name.startswith("doomed-") and not os.path.exists(os.fspath(input) + ".killed"):
                if name.startswith("doomed-once-"):
                    open(os.fspath(input) + ".killed", "w").close()
                render = threading.Thread(target=real, args=(fx, input, output), kwargs=options, daemon=True)
                render.start()
                while not dmfx.partial_files(output):
                    if not render.is_alive():
                        raise RuntimeError(f"{input} was rendered before its worker could be killed")
                os.kill(os.getpid(), signal.SIGKILL)
                time.sleep(60)
            return real(fx, input, output, **options)

        render_file.real_render_file = real
        dmfx.Effect.render_file = render_file
